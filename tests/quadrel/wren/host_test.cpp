// The script host: `$` and the classes it wraps elements in, module
// sources, the debug log's formats, the editor's calls that must survive
// failing scripts, and reloading script files. Every test runs as the
// editor runs the machine and collecting at every allocation.
#include "bridge_fixture.h"
#include "quadrel/wren/uimodule.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace quadrel::test {
namespace {

using BridgeHost = Bridge;
using Lines = std::vector<std::string>;

class TempFile {
public:
  TempFile() {
    char name[] = "/tmp/scripthost_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    path = name;
  }
  ~TempFile() { std::remove(path.c_str()); }
  void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::string path;
};

TEST_P(BridgeHost, DollarFindsElementsByIdInTheirScriptClass) {
  const struct {
    const char* expression;
    const char* result;
  } cases[] = {
      {"$(\"all\") is AllTypes", "true"},
      {"($(\"all\")).width", "30"},
      {"$(\"shadow\") is Shadowing", "true"},
      {"$(\"shadow\") is AllTypes", "false"}, // its own generated class
      {"$(\"bare\") is Bare", "true"},
      {"$(\"sub\") is AllTypes", "false"}, // derived, but not registered itself
      {"$(\"sub\") is UIElement", "true"},
      {"($(\"plain\")).type == UIElement", "true"},
      {"($(\"__ROOT__\")).type == UIElement", "true"},
      {"$(\"no such id\")", "null"},
      {"$(\"\")", "instance of UIElement"}, // the root has no id
      {"($(\"all\")).e is Element", "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(eval(c.expression), c.result);
  }
  // Each use wraps anew; the class comes from the element's cache.
  EXPECT_EQ(root.all->wrenClassCacheGeneration, int64_t(host.scriptGeneration));
  EXPECT_EQ(eval("$(\"all\") == $(\"all\")"), "false");
}

TEST_P(BridgeHost, DollarAnswersNullForAReceiverThatIsNotAString) {
  host.startWrenVM();
  Value slot = NUM_VAL(3);
  EXPECT_TRUE(host.dollarOperator(host.vm, &slot));
  EXPECT_EQ(slot, NULL_VAL);
  slot = TRUE_VAL;
  EXPECT_TRUE(host.dollarOperator(host.vm, &slot));
  EXPECT_EQ(slot, NULL_VAL);
}

TEST_P(BridgeHost, DollarBeforeTheModulesAreImportedIsARuntimeError) {
  EXPECT_EQ(logOf([&] { host.interpret("early", "var a = $(\"all\")"); }),
            (Lines{"wren crash: module \"ui\" is not imported", "", "  early.(script):1", ""}));
  EXPECT_EQ(
      logOf([&] { host.interpret("early", "import \"ui\" for UI\n$(\"all\")"); }),
      (Lines{"wren crash: module \"widgets\" is not imported", "", "  early.(script):2", ""}));
  // An id that matches nothing never needs the modules.
  EXPECT_EQ(logOf([&] { host.interpret("early", "System.write($(\"none\"))"); }), Lines{"null"});
  EXPECT_EQ(eval("$(\"all\") is AllTypes"), "true");
}

// A class registered after the machine generated "widgets" has no script
// class there: `$` on its element is an error, not a wrapper of the wrong
// class.
TEST_P(BridgeHost, DollarWithoutAScriptClassIsARuntimeError) {
  BridgeRoot tree;
  WrenSupport late(tree.uiContext);
  late.setCollectAtEveryAllocation(GetParam());
  late.registerUIElementClass<AllTypes>();
  logOf([&] { late.interpret("main", "import \"widgets\" for AllTypes\n"); });
  late.registerUIElementClass<Bare>();
  EXPECT_EQ(logOf([&] { late.interpret("main", "var b = $(\"bare\")"); }),
            (Lines{"wren crash: cannot create a IUElement from operator $", "", "  main.(script):1",
                   ""}));
  EXPECT_EQ(logOf([&] { late.interpret("main", "System.write($(\"all\") is AllTypes)"); }),
            Lines{"true"});
}

TEST_P(BridgeHost, TheLogFormats) {
  EXPECT_EQ(logOf([&] { host.interpret("styles", "var x = 1\nvar y = )\n"); }),
            (Lines{"styles(2): Error: Error at ')': Expected expression.", ""}));
  EXPECT_EQ(logOf([&] {
              host.interpret("styles", "class A {\n  static f() { g() }\n  static g() {\n"
                                       "    Fiber.abort(\"broken\")\n  }\n}\nA.f()\n");
            }),
            (Lines{"wren crash: broken", "", "  styles.g():4", "", "  styles.f():2", "",
                   "  styles.(script):7", ""}));
  // Printing hands over the value and the line feed as two pieces.
  EXPECT_EQ(logOf([&] { host.interpret("styles", "System.print(\"hi\")"); }),
            (Lines{"hi", "", ""}));
}

// The editor's sequence with a layout script that is missing, fails to
// compile, fails at run time, or is fine: each reports and goes on.
TEST_P(BridgeHost, FailingScriptsDoNotStopTheEditor) {
  const struct {
    const char* name;
    const char* plugin; // null: no "plugin" module
    Lines createUI;
  } cases[] = {
      {"missing",
       nullptr,
       {"wren crash: Could not load module 'plugin'.", "", "  .(script):3", ""}},
      {"compile error",
       "class Plugin {\n  static createUI() {\n    }}}\n  }\n}\n",
       {"plugin(3): Error: Error at '}': Expect end of file.", "",
        "wren crash: Could not compile module 'plugin'.", "", "  .(script):3", ""}},
      {"runtime error",
       "import \"ui\" for UI\nimport \"widgets\" for AllTypes\n"
       "class Plugin {\n  static createUI() {\n    ($(\"all\")).i32 = 5\n    ($(\"no\")).i32 = 6\n"
       "    ($(\"all\")).i32 = 7\n  }\n  static reflow() { ($(\"all\")).u32 = 8 }\n}\n",
       {"wren crash: Null does not implement 'i32=(_)'.", "", "  plugin.createUI():6", "",
        "  .(script):4", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRoot tree;
    WrenSupport editor(tree.uiContext);
    editor.setCollectAtEveryAllocation(GetParam());
    tree.uiContext->setUserPointer(0, &editor);
    if (c.plugin)
      editor.addModuleSource("plugin", c.plugin);
    editor.registerUIElementClass<AllTypes>();
    EXPECT_FALSE(editor.reloadScriptsThatChanged());
    EXPECT_EQ(logOf([&] { editor.callPluginMethod("createUI"); }), c.createUI);
    logOf([&] {
      editor.reloadScriptsThatChanged();
      editor.callPluginMethod("reflow");
    });
    EXPECT_NE(editor.vm, nullptr);
    if (c.plugin && std::string(c.name) == "runtime error") {
      EXPECT_EQ(tree.all->i32, 5); // what ran before the error stays done
      EXPECT_EQ(tree.all->u32, 8u);
    }
  }
}

// A name the call text cannot hold is reported as a compile error of the
// unnamed calling module.
TEST_P(BridgeHost, PluginMethodCalls) {
  host.addModuleSource("plugin", "class Plugin {\n  static reflow() { System.write(\"ok\") }\n}\n");
  const std::string cut(150, 'm');
  const struct {
    std::string name;
    std::string firstLine;
  } cases[] = {
      {"reflow", "ok"},
      {"absent", "wren crash: Plugin metaclass does not implement 'absent()'."},
      {cut, "(4): Error: Error at '" + cut.substr(0, 64) +
                "...': Method names cannot be longer than 64 characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Lines log = logOf([&] { host.callPluginMethod(c.name.c_str()); });
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], c.firstLine);
  }
}

// The editor root's reflow runs the layout script; a script that moves the
// root would start that script inside itself. The machine is not
// reentrant: the inner run (and a reload that would destroy the running
// machine) is refused, and the outer run goes on.
TEST_P(BridgeHost, AScriptThatReflowsTheEditorDoesNotReenterTheMachine) {
  host.addModuleSource("plugin", "import \"ui\" for Rectangle\n"
                                 "import \"widgets\" for AllTypes\n"
                                 "class Plugin {\n"
                                 "  static reflow() {\n"
                                 "    var all = $(\"all\")\n"
                                 "    all.position = Rectangle.new(0, 0, all.width + 1, 1)\n"
                                 "    System.write(\"moved to %(all.width)\")\n"
                                 "  }\n"
                                 "}\n");
  TempFile file;
  file.write("class Changed {}\n");
  host.addScriptFile("other", file.path.c_str());
  int inner = 0;
  root.all->onReflow = [&] {
    file.write("class Changed {}\n// " + std::to_string(++inner) + "\n");
    EXPECT_FALSE(host.reloadScriptsThatChanged());
    host.callPluginMethod("reflow");
    EXPECT_EQ(host.interpret("main", "System.write(\"inner\")"), WREN_RESULT_RUNTIME_ERROR);
  };
  host.reloadScriptsThatChanged();
  WrenVM* machine = host.vm;
  EXPECT_EQ(logOf([&] { host.callPluginMethod("reflow"); }), Lines{"moved to 31"});
  EXPECT_EQ(inner, 1);
  EXPECT_EQ(host.vm, machine);
  EXPECT_EQ(logOf([&] { host.callPluginMethod("reflow"); }), Lines{"moved to 32"});
  root.all->onReflow = nullptr;
  EXPECT_TRUE(host.reloadScriptsThatChanged()); // the file changed meanwhile
}

TEST_P(BridgeHost, ModuleSources) {
  char first[] = "class Plugin {\n  static createUI() { System.write(\"first\") }\n}\n";
  host.addModuleSource("plugin", first);
  host.addModuleSource("plugin",
                       "class Plugin {\n  static createUI() { System.write(\"second\") }\n}\n");
  first[0] = 'X'; // the host keeps its own copy
  EXPECT_EQ(logOf([&] { host.callPluginMethod("createUI"); }), Lines{"first"});
  host.startWrenVM();
  EXPECT_EQ(host.loadModule(host.vm, "UI").source, nullptr); // names are exact
  EXPECT_EQ(host.loadModule(host.vm, "nothing").source, nullptr);
  EXPECT_STREQ(host.loadModule(host.vm, "ui").source, uiModuleSource());
  EXPECT_EQ(logOf([&] { host.interpret("m", "import \"nothing\"\n"); }),
            (Lines{"wren crash: Could not load module 'nothing'.", "", "  m.(script):1", ""}));
}

std::string pluginPrinting(const char* word) {
  return std::string("import \"ui\" for UI\nimport \"widgets\" for AllTypes\n"
                     "class Plugin {\n  static createUI() {\n    System.write(\"") +
         word + "\")\n    ($(\"all\")).i32 = " + std::to_string(word[0]) + "\n  }\n}\n";
}

TEST_P(BridgeHost, ReloadingAChangedFileRestartsAndRerunsIt) {
  TempFile file;
  file.write(pluginPrinting("one"));
  host.addModuleSource("plugin", "class Plugin {}"); // a file of the same name comes first
  host.addScriptFile("plugin", file.path.c_str());

  EXPECT_TRUE(host.reloadScriptsThatChanged()); // first read
  EXPECT_EQ(host.scriptGeneration, 1u);
  EXPECT_EQ(logOf([&] { host.callPluginMethod("createUI"); }), Lines{"one"});
  EXPECT_EQ(root.all->i32, 'o');
  WrenVM* first = host.vm;
  EXPECT_FALSE(host.reloadScriptsThatChanged()); // unchanged
  EXPECT_EQ(host.vm, first);

  file.write(pluginPrinting("two"));
  EXPECT_TRUE(host.reloadScriptsThatChanged());
  EXPECT_EQ(host.scriptGeneration, 2u);
  EXPECT_EQ(logOf([&] { host.callPluginMethod("createUI"); }), Lines{"two"});
  EXPECT_EQ(root.all->i32, 't');
  // The element's class came from the new machine.
  EXPECT_EQ(root.all->wrenClassCacheGeneration, 2);

  std::remove(file.path.c_str()); // unreadable: the old text stays
  EXPECT_FALSE(host.reloadScriptsThatChanged());
  EXPECT_EQ(logOf([&] { host.callPluginMethod("createUI"); }), Lines{"two"});
  file.write(pluginPrinting("two"));
  EXPECT_FALSE(host.reloadScriptsThatChanged());
}

TEST_P(BridgeHost, ReloadWithoutFilesOnlyMakesSureAMachineRuns) {
  EXPECT_EQ(host.vm, nullptr);
  EXPECT_FALSE(host.reloadScriptsThatChanged());
  WrenVM* running = host.vm;
  ASSERT_NE(running, nullptr);
  EXPECT_FALSE(host.reloadScriptsThatChanged());
  EXPECT_EQ(host.vm, running);
  EXPECT_EQ(host.scriptGeneration, 1u);
}

INSTANTIATE_TEST_SUITE_P(Machine, BridgeHost, testing::Values(false, true),
                         quadrel::test::machineName);

} // namespace
} // namespace quadrel::test
