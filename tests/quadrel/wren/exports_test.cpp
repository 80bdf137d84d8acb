// The export registry and the generated "widgets" module: registration
// order and repeats, the merge of inherited properties, the text itself,
// and that the machine compiles it.
#include "bridge_fixture.h"
#include "editor_registry.h"

#include <cstring>
#include <deque>

namespace quadrel::test {
namespace {

struct Editor {
  AllTypes* first;
  Bare* bare;
  AllTypes* second; // a repeat: no new entry
  Shadowing* shadow;
};

} // namespace
} // namespace quadrel::test

QUADREL_SCRIPT_WIDGETS(quadrel::test::Editor, first, bare, second, shadow)

namespace quadrel::test {
namespace {

std::vector<std::string> namesOf(ScriptExportClass* entry) {
  std::vector<std::string> names;
  for (const ScriptPropertyDesc& p : entry->properties())
    names.push_back(p.name);
  return names;
}

TEST(Exports, RegistrationFollowsTheEditorsFieldsOnce) {
  BridgeRoot tree;
  WrenSupport host(tree.uiContext);
  host.registerScriptExports<Editor>();
  ASSERT_EQ(host.exportedClasses.length(), 3u);
  const char* order[] = {"AllTypes", "Bare", "Shadowing"};
  for (size_t i = 0; i < 3; ++i)
    EXPECT_STREQ(host.exportedClasses[i]->wrenClassNameZ(), order[i]);
  EXPECT_STREQ(host.exportedClasses[0]->fullClassName(), "quadrel.test.AllTypes");
  EXPECT_EQ(host.exportedClasses[2]->concreteClassInfo(), typeid(Shadowing));

  // Repeats do nothing, and the later class indices stay.
  host.registerUIElementClass<Bare>();
  host.registerUIElementClass<AllTypes>();
  EXPECT_EQ(host.exportedClasses.length(), 3u);
  EXPECT_STREQ(host.exportedClasses[2]->wrenClassNameZ(), "Shadowing");
}

TEST(Exports, OwnFieldsFirstThenTheBasesWithoutHiddenNames) {
  BridgeRoot tree;
  WrenSupport host(tree.uiContext);
  host.registerUIElementClass<Shadowing>();
  ScriptExportClass* entry = host.exportedClasses[0];
  EXPECT_EQ(namesOf(entry), (std::vector<std::string>{"ubyte", "extra", "flag", "sbyte", "s16",
                                                      "u16", "i32", "u32", "f32", "f64", "color"}));
  const std::span<const ScriptPropertyDesc> p = entry->properties();
  for (size_t i = 0; i < p.size(); ++i)
    EXPECT_EQ(p[i].index, int32_t(i));
  // Offsets are from the start of the registered class's object.
  Shadowing probe(tree.uiContext);
  auto at = [&](const ScriptPropertyDesc& d) {
    return reinterpret_cast<const unsigned char*>(&probe) + d.offset;
  };
  EXPECT_EQ(at(p[0]), reinterpret_cast<const unsigned char*>(&probe.ubyte));
  EXPECT_EQ(at(p[6]), reinterpret_cast<const unsigned char*>(&probe.i32));
  EXPECT_EQ(at(p[10]), reinterpret_cast<const unsigned char*>(&probe.color));
  EXPECT_EQ(p[10].type, ScriptPropertyType::rgba);
  EXPECT_EQ(p[1].type, ScriptPropertyType::float32);
}

// The filter only shortens the common case: a new class whose hash bits
// are all set already is still added after the names are compared.
TEST(Exports, ASaturatedFilterStillAddsNewClasses) {
  BridgeRoot tree;
  WrenSupport host(tree.uiContext);
  host.registerUIElementClass<AllTypes>();
  host.exportedClassFilter = ~uint64_t(0);
  host.registerUIElementClass<Bare>();
  host.registerUIElementClass<AllTypes>();
  ASSERT_EQ(host.exportedClasses.length(), 2u);
  EXPECT_STREQ(host.exportedClasses[1]->wrenClassNameZ(), "Bare");
  EXPECT_EQ(fnv1Hash64(""), 14695981039346656037ull);
  // FNV-1: multiply, then XOR ("a": 0xaf63bd4c8601b7be, where FNV-1a differs).
  EXPECT_EQ(fnv1Hash64("a"), 0xaf63bd4c8601b7beull);
}

const char kExpectedText[] = R"(import "ui" for UIElement, RGBA
class Bare is UIElement {

}

class AllTypes is UIElement {
  flag{
    return e.getProp_(1,0)
  }
  flag=(x){
    e.setProp_(1,0,x)
  }
  flag(x){
    e.setProp_(1,0,x)
    return this
  }
)";

const char kExpectedColor[] = R"(  color{
    return RGBA.new( e.getPropRGBA_(1,9,0),e.getPropRGBA_(1,9,1),e.getPropRGBA_(1,9,2),e.getPropRGBA_(1,9,3))
  }
  color=(c){
    e.setPropRGBA_(1,9,c.r, c.g, c.b, c.a)
  }
  color(c){
    e.setPropRGBA_(1,9,c.r, c.g, c.b, c.a)
    return this
  }

}

)";

TEST(Exports, TheWidgetsTextIsExactAndDeterministic) {
  BridgeRoot tree;
  WrenSupport host(tree.uiContext);
  host.registerUIElementClass<Bare>();
  host.registerUIElementClass<AllTypes>();
  const std::string text = host.widgetModuleSource();
  EXPECT_EQ(text.substr(0, std::strlen(kExpectedText)), kExpectedText);
  ASSERT_GE(text.size(), std::strlen(kExpectedColor));
  EXPECT_EQ(text.substr(text.size() - std::strlen(kExpectedColor)), kExpectedColor);
  EXPECT_EQ(host.widgetsSource.length(), text.size() + 1); // the NUL is stored
  EXPECT_EQ(host.widgetModuleSource(), text);
  // Every property has its three methods.
  for (const ScriptPropertyDesc& p : host.exportedClasses[1]->properties()) {
    const std::string n = p.name;
    const std::string arg = p.type == ScriptPropertyType::rgba ? "(c){\n" : "(x){\n";
    for (const std::string& head : {"  " + n + "{\n", "  " + n + "=" + arg, "  " + n + arg})
      EXPECT_NE(text.find(head), std::string::npos) << head;
  }
}

// The editor's whole registry, entered by hand: the generated text has the
// editor's length, writes two-digit indices plainly, and compiles.
TEST(Exports, TheEditorsRegistryGivesItsWidgetsText) {
  std::deque<std::string> names; // the entries keep pointers to them
  BridgeRoot tree;
  WrenSupport host(tree.uiContext);
  std::string imports;
  for (const EditorClass& c : kEditorRegistry) {
    auto* entry =
        mallocNew<ScriptExportClass>(typeid(UIElement), (std::string("editor.") + c.name).c_str(),
                                     [](UIElement*) -> void* { return nullptr; });
    for (const auto& [name, type] : editorProperties(c))
      entry->addProperty(ScriptPropertyDesc{type, 0, 0, names.emplace_back(name).c_str()});
    host.exportedClasses.append(entry);
    imports += (imports.empty() ? "" : ", ") + std::string(c.name);
  }
  const std::string text = host.widgetModuleSource();
  EXPECT_EQ(text.size(), 45459u);
  EXPECT_NE(text.find("  colorEQPointHovered{\n    return RGBA.new( e.getPropRGBA_(10,7,0),"),
            std::string::npos);
  EXPECT_NE(text.find("class UIRawLayer is UIElement {\n\n}\n\nclass UIPingPong"),
            std::string::npos);
  const std::vector<std::string> log = logOf([&] {
    host.interpret("main",
                   ("import \"widgets\" for " + imports + "\nSystem.write(UILogo)\n").c_str());
  });
  EXPECT_EQ(log, std::vector<std::string>{"instance of UILogo metaclass"});
}

TEST(Exports, TheMachineCompilesTheWidgetsModule) {
  BridgeRoot tree;
  WrenSupport host(tree.uiContext);
  host.registerScriptExports<Editor>();
  const std::vector<std::string> log = logOf([&] {
    EXPECT_EQ(host.interpret("main", "import \"widgets\" for AllTypes, Bare, Shadowing, UIElement\n"
                                     "var s = $(\"shadow\")\n"
                                     "System.write(s is Shadowing && s is UIElement)\n"),
              WREN_RESULT_SUCCESS);
  });
  EXPECT_EQ(log, std::vector<std::string>{"true"});
}

} // namespace
} // namespace quadrel::test
