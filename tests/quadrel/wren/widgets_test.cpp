// The bridge over the editor's real widgets: their registered properties
// (names, storage types and order, which the generated indices depend on),
// the "widgets" text the machine compiles from them, and scripts styling
// them through `$`. Each test runs as the editor runs the machine and
// collecting at every allocation.
#include "bridge_fixture.h"
#include "editor_registry.h"
#include "widget_tree.h"

#include <algorithm>
#include <map>

namespace zorvane {
namespace {

using quadrel::ScriptPropertyType;
using quadrel::test::editorClass;
using quadrel::test::editorProperties;
using quadrel::test::logOf;
using Lines = std::vector<std::string>;

constexpr ScriptPropertyType kRGBA = ScriptPropertyType::rgba;

// The script class name of a widget: its class name without namespaces.
std::string shortName(quadrel::UIElement* e) {
  char* full = quadrel::scriptFullClassName(typeid(*e));
  const std::string name = full;
  std::free(full);
  return name.substr(name.rfind('.') + 1);
}

class RealWidgets : public testing::TestWithParam<bool> {
protected:
  RealWidgets() : tree(GetParam()) {}

  Lines run(const std::string& source) {
    return logOf([&] { tree.host().interpret("main", source.c_str()); });
  }

  ScriptWidgetTree tree;
};

// Each registered class lists the editor's properties for it: names,
// storage types and order.
TEST_P(RealWidgets, TheRegistryListsEachClassesPropertiesInOrder) {
  quadrel::WrenSupport& host = tree.host();
  const char* classes[] = {"UIEQView", "UIPingPongPictoControl", "UITapTempo"};
  ASSERT_EQ(host.exportedClasses.length(), std::size(classes));
  for (size_t c = 0; c < std::size(classes); ++c) {
    quadrel::ScriptExportClass* entry = host.exportedClasses[c];
    SCOPED_TRACE(entry->fullClassName());
    EXPECT_STREQ(entry->wrenClassNameZ(), classes[c]);
    const auto expected = editorProperties(*editorClass(classes[c]));
    const auto properties = entry->properties();
    ASSERT_EQ(properties.size(), expected.size());
    for (size_t p = 0; p < properties.size(); ++p) {
      EXPECT_EQ(properties[p].name, expected[p].first);
      EXPECT_EQ(properties[p].type, expected[p].second) << properties[p].name;
    }
  }
}

// The whole generated module compiles, every property answers its getter
// with the widget's own default, and the text is the same every time.
TEST_P(RealWidgets, TheWidgetsModuleCompilesAndReadsEveryProperty) {
  std::string script = "import \"widgets\" for UIEQView, UIPingPongPictoControl, UITapTempo\n";
  size_t count = 0;
  for (quadrel::UIElement* widget : tree.root().children) {
    const std::string w = std::string("w") + widget->id;
    script += "var " + w + " = $(\"" + widget->id + "\")\n";
    for (const auto& [name, type] : editorProperties(*editorClass(shortName(widget).c_str()))) {
      const std::string get = w + "." + name;
      script += type == kRGBA ? "System.write(\"%(" + get + ".r) %(" + get + ".g) %(" + get +
                                    ".b) %(" + get + ".a)\")\n"
                              : "System.write(" + get + ")\n";
      ++count;
    }
  }
  const Lines log = run(script);
  // The first lines: the EQ view's first defaults, read through the script.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "171 75 95 128");
  EXPECT_EQ(log[1], "171 75 95 255");
  EXPECT_EQ(log[2], "0.30000001192093");
  EXPECT_EQ(log.size(), count);
  for (const std::string& line : log)
    EXPECT_TRUE(line.find("Error") == line.npos && line.find("crash") == line.npos) << line;

  const std::string text = tree.host().widgetModuleSource();
  EXPECT_EQ(tree.host().widgetModuleSource(), text);
  EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::ptrdiff_t(3 + count * 3));
}

TEST_P(RealWidgets, ScriptsStyleAndPlaceTheWidgets) {
  EXPECT_EQ(run("import \"ui\" for Rectangle, RGBA\n"
                "import \"widgets\" for UIEQView, UITapTempo\n"
                "var eq = $(\"_eqView\")\n"
                "var tap = $(\"_tapTempo\")\n"
                "System.write(eq is UIEQView && tap is UITapTempo)\n"
                "eq.colorEQLine(RGBA.new(300, -2, 10.5, 255)).eqLineWidth(0.03)\n"
                "tap.position = Rectangle.new(20, 30, 40, 50)\n"
                "tap.borderWidth = \"wide\"\n"),
            Lines{"true"});
  EXPECT_EQ(tree._eqView->colorEQLine, (quadrel::RGBA{255, 0, 10, 255}));
  EXPECT_EQ(tree._eqView->eqLineWidth, 0.03f);
  EXPECT_EQ(tree._tapTempo->position, quadrel::box2i(20, 30, 60, 80));
  EXPECT_EQ(tree._tapTempo->borderWidth, 0.1f);

  // A change marks the widget, an equal write does not.
  tree.takeDirty();
  run("eq.eqLineWidth = 0.03\neq.colorEQLine = RGBA.new(255, 0, 10, 255)\n");
  EXPECT_TRUE(tree.takeDirty().empty());
  run("eq.sensivity = 2\n");
  const quadrel::Vec<quadrel::box2i> dirty = tree.takeDirty();
  ASSERT_EQ(dirty.length(), 1u);
  EXPECT_EQ(dirty[0], tree._eqView->position);
}

INSTANTIATE_TEST_SUITE_P(Machine, RealWidgets, testing::Values(false, true),
                         quadrel::test::machineName);

} // namespace
} // namespace zorvane
