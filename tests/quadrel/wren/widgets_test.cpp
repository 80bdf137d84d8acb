// The bridge over the editor's real widgets: their registered properties
// (names, storage types and order, which the generated indices depend on),
// the "widgets" text the machine compiles from them, and scripts styling
// them through `$`. Each test runs as the editor runs the machine and
// collecting at every allocation.
#include "bridge_fixture.h"
#include "widget_tree.h"

#include <algorithm>
#include <map>

namespace zorvane {
namespace {

using quadrel::ScriptPropertyType;
using quadrel::test::logOf;
using Lines = std::vector<std::string>;

struct ExpectedClass {
  const char* name;
  std::vector<std::pair<const char*, ScriptPropertyType>> properties;
};

constexpr ScriptPropertyType kRGBA = ScriptPropertyType::rgba;
constexpr ScriptPropertyType kFloat = ScriptPropertyType::float32;

const ExpectedClass kRegistry[] = {
    {"UIEQView",
     {{"colorSpectrumPeaks", kRGBA}, {"colorSpectrumRMS", kRGBA}, {"rmsDecayTime", kFloat},
      {"peakDecayTime", kFloat}, {"dataValidity", kFloat}, {"minimumAnimationDelta", kFloat},
      {"colorEQPoint", kRGBA}, {"colorEQPointHovered", kRGBA}, {"colorEQPointDragged", kRGBA},
      {"colorEQPointDisabled", kRGBA}, {"colorEQLine", kRGBA}, {"colorEQLineHovered", kRGBA},
      {"colorEQLineDragged", kRGBA}, {"colorEQLineDisabled", kRGBA}, {"eqLineWidth", kFloat},
      {"eqPointRadius", kFloat}, {"sensivity", kFloat}, {"disabledAreaColor", kRGBA}}},
    {"UIPingPongPictoControl",
     {{"colorOn", kRGBA}, {"colorOff", kRGBA}, {"colorDragged", kRGBA}, {"colorHovered", kRGBA},
      {"animationDuration", kFloat}}},
    {"UITapTempo",
     {{"linesColor", kRGBA}, {"linesColorDragged", kRGBA}, {"color", kRGBA},
      {"colorDragged", kRGBA}, {"colorDisabled", kRGBA}, {"colorHovered", kRGBA},
      {"borderWidth", kFloat}}},
};

class RealWidgets : public testing::TestWithParam<bool> {
protected:
  RealWidgets() : tree(GetParam()) {}

  Lines run(const std::string& source) {
    return logOf([&] { tree.host().interpret("main", source.c_str()); });
  }

  ScriptWidgetTree tree;
};

TEST_P(RealWidgets, TheRegistryListsEachClassesPropertiesInOrder) {
  quadrel::WrenSupport& host = tree.host();
  ASSERT_EQ(host.exportedClasses.length(), std::size(kRegistry));
  for (size_t c = 0; c < std::size(kRegistry); ++c) {
    quadrel::ScriptExportClass* entry = host.exportedClasses[c];
    SCOPED_TRACE(entry->fullClassName());
    EXPECT_STREQ(entry->wrenClassNameZ(), kRegistry[c].name);
    const auto properties = entry->properties();
    ASSERT_EQ(properties.size(), kRegistry[c].properties.size());
    for (size_t p = 0; p < properties.size(); ++p) {
      EXPECT_STREQ(properties[p].name, kRegistry[c].properties[p].first);
      EXPECT_EQ(properties[p].type, kRegistry[c].properties[p].second) << properties[p].name;
    }
  }
}

// The whole generated module compiles, every property answers its getter
// with the widget's own default, and the text is the same every time.
TEST_P(RealWidgets, TheWidgetsModuleCompilesAndReadsEveryProperty) {
  std::string script = "import \"widgets\" for UIEQView, UIPingPongPictoControl, UITapTempo\n";
  Lines expected;
  const std::map<std::string, quadrel::UIElement*> byClass = {
      {"UIEQView", tree._eqView},
      {"UIPingPongPictoControl", tree._pingpongControl},
      {"UITapTempo", tree._tapTempo}};
  for (const ExpectedClass& c : kRegistry) {
    quadrel::UIElement* widget = byClass.at(c.name);
    script += std::string("var w") + c.name + " = $(\"" + widget->id + "\")\n";
    for (const auto& [name, type] : c.properties) {
      const std::string get = std::string("w") + c.name + "." + name;
      script += type == kRGBA ? "System.write(\"%(" + get + ".r) %(" + get + ".g) %(" + get +
                                    ".b) %(" + get + ".a)\")\n"
                              : "System.write(" + get + ")\n";
    }
  }
  const Lines log = run(script);
  // The first lines: the EQ view's first defaults, read through the script.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "171 75 95 128");
  EXPECT_EQ(log[1], "171 75 95 255");
  EXPECT_EQ(log[2], "0.30000001192093");
  size_t count = 0;
  for (const ExpectedClass& c : kRegistry)
    count += c.properties.size();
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
