// The "ui" module's host side on a tree of elements: property writes and
// reads for every storage type with their conversions and dirty marking,
// position, visibility and z-order, and the calls that must do nothing.
// Every test runs twice: as the editor runs the machine, and collecting at
// every allocation (the results must not change).
#include "bridge_fixture.h"

#include <cmath>
#include <cstring>

namespace quadrel::test {
namespace {

using BridgeUI = Bridge;

struct PropertyCase {
  const char* property;
  const char* value;    // script expression
  const char* readBack; // what the script getter then gives
  bool dirty;           // the write marked the element
};

// Each case writes on the fields as the previous ones left them.
const PropertyCase kPropertyCases[] = {
    {"flag", "true", "true", true},
    {"flag", "true", "true", false}, // equal write
    {"flag", "0", "true", false},    // a number is not a bool
    {"flag", "false", "false", true},
    {"sbyte", "300", "44", true}, // low 8 bits of 300
    {"sbyte", "-1", "-1", true},
    {"sbyte", "127.9", "127", true}, // truncation
    {"sbyte", "-128.9", "-128", true},
    {"ubyte", "300", "44", true},
    {"ubyte", "-1", "255", true},
    {"ubyte", "255", "255", false},
    {"ubyte", "\"7\"", "255", false}, // a string does nothing
    {"s16", "70000", "4464", true},
    {"s16", "-32769", "32767", true},
    {"u16", "-1", "65535", true},
    {"u16", "65536", "0", true},
    {"i32", "-3.7", "-3", true},
    {"i32", "1e10", "2147483647", true}, // saturates
    {"i32", "-1e10", "-2147483648", true},
    {"i32", "0/0", "0", true}, // NaN
    {"i32", "null", "0", false},
    {"u32", "-1", "4294967295", true},
    {"u32", "4294967296", "0", true},
    {"u32", "4294967297.5", "1", true},
    {"f32", "0.1", "0.10000000149012", true},
    {"f32", "0.1", "0.10000000149012", false},
    {"f32", "\"x\"", "0.10000000149012", false},
    {"f32", "1e300", "infinity", true},
    {"f32", "-0", "-0", true},
    {"f32", "0", "-0", false}, // -0 and 0 compare equal: nothing changes
    {"f32", "0/0", "nan", true},
    {"f32", "0/0", "nan", true}, // NaN never equals the old value
    {"f64", "0.1", "0.1", true},
    {"f64", "0.1", "0.1", false},
    {"f64", "true", "0.1", false},
    {"f64", "-2.5e10", "-25000000000", true},
    {"color", "RGBA.new(300, -5, 127.9, 255)", "255 0 127 255", true},
    {"color", "RGBA.new(255, 0, 127.2, 255)", "255 0 127 255", false},
    {"color", "RGBA.new(0/0, 1, 2, 3)", "0 1 2 3", true},
    {"color", "RGBA.new(9, 9, \"9\", 9)", "0 1 2 3", false}, // one component not a number
};

TEST_P(BridgeUI, PropertyWritesConvertAndMarkOnlyChanges) {
  run("var all = $(\"all\")\n");
  root.takeDirty();
  for (const PropertyCase& c : kPropertyCases) {
    SCOPED_TRACE(std::string(c.property) + " = " + c.value);
    const std::vector<std::string> log =
        run(std::string("($(\"all\")).") + c.property + " = " + c.value + "\n");
    EXPECT_TRUE(log.empty()) << log[0];
    const std::vector<box2i> dirty = root.takeDirty();
    if (c.dirty) {
      ASSERT_EQ(dirty.size(), 1u);
      EXPECT_EQ(dirty[0], root.all->position);
    } else {
      EXPECT_TRUE(dirty.empty());
    }
    const std::string get = std::string("($(\"all\")).") + c.property;
    const std::string read =
        std::strcmp(c.property, "color") == 0
            ? eval("\"%(" + get + ".r) %(" + get + ".g) %(" + get + ".b) %(" + get + ".a)\"")
            : eval(get);
    EXPECT_EQ(read, c.readBack);
  }
  // The stored bytes, as the widget's C++ code sees them.
  EXPECT_FALSE(root.all->flag);
  EXPECT_EQ(root.all->sbyte, -128);
  EXPECT_EQ(root.all->ubyte, 255);
  EXPECT_EQ(root.all->s16, 32767);
  EXPECT_EQ(root.all->u16, 0);
  EXPECT_EQ(root.all->i32, 0);
  EXPECT_EQ(root.all->u32, 1u);
  EXPECT_TRUE(std::isnan(root.all->f32));
  EXPECT_EQ(root.all->f64, -2.5e10);
  EXPECT_EQ(root.all->color, (RGBA{0, 1, 2, 3}));
}

TEST_P(BridgeUI, ChainingSettersReturnTheWidget) {
  EXPECT_EQ(eval("($(\"all\")).i32(5).f64(2.5).color(RGBA.grey(9)).ubyte"), "0");
  EXPECT_EQ(root.all->i32, 5);
  EXPECT_EQ(root.all->f64, 2.5);
  EXPECT_EQ(root.all->color, (RGBA{9, 9, 9, 255}));
}

// Properties of a class whose registered part does not start the object,
// with a field that hides its base's.
TEST_P(BridgeUI, InheritedAndHiddenFieldsReachTheirOwnStorage) {
  run("var s = $(\"shadow\")\n"
      "s.ubyte = 200\n"
      "s.extra = 4\n"
      "s.i32 = -7\n"
      "s.color = RGBA.new(10, 20, 30, 40)\n");
  EXPECT_EQ(root.shadow->ubyte, 200);
  EXPECT_EQ(static_cast<AllTypes*>(root.shadow)->ubyte, 0);
  EXPECT_EQ(root.shadow->extra, 4.0f);
  EXPECT_EQ(root.shadow->i32, -7);
  EXPECT_EQ(root.shadow->color, (RGBA{10, 20, 30, 40}));
  EXPECT_EQ(root.shadow->padding, 0);
  EXPECT_EQ(eval("($(\"shadow\")).ubyte"), "200");
}

// Raw accessor calls that must leave everything as it is and raise nothing.
TEST_P(BridgeUI, OutOfRangeIndicesAndWrongElementsDoNothing) {
  run("var all = ($(\"all\")).e\n"
      "var plain = ($(\"plain\")).e\n"
      "var none = Element.new(\"no such id\")\n");
  root.takeDirty();
  const struct {
    const char* call;
    const char* result;
  } cases[] = {
      {"all.getProp_(0, 5)", "0"},     // i32
      {"all.getProp_(0.9, 5.5)", "0"}, // indices truncate
      {"all.getProp_(-0.5, 5)", "0"},
      {"all.getProp_(-1, 5)", "null"},
      {"all.getProp_(3, 0)", "null"},  // three classes registered
      {"all.getProp_(0, 10)", "null"}, // ten properties
      {"all.getProp_(0/0, 0)", "null"},
      {"all.getProp_(\"0\", 0)", "null"},
      {"all.getProp_(0, 9)", "null"}, // the colour, through the number getter
      {"all.getPropRGBA_(0, 9, 3)", "4"},
      {"all.getPropRGBA_(0, 9, 3.99)", "4"},
      {"all.getPropRGBA_(0, 9, 4)", "null"},
      {"all.getPropRGBA_(0, 9, -1)", "null"},
      {"all.getPropRGBA_(0, 0, 0)", "null"}, // a bool through the colour getter
      {"plain.getProp_(0, 5)", "null"},      // not an AllTypes
      {"none.getProp_(0, 5)", "null"},       // wraps nothing
      {"all.getProp_(1, 0)", "null"},        // an AllTypes is no Shadowing
      {"all.setProp_(0, 5, 9)", "Element"},  // setters leave the receiver
      {"all.setProp_(0, 9, 9)", "Element"},  // a colour through setProp_
      {"all.setPropRGBA_(0, 5, 1, 2, 3, 4)", "Element"},
      {"plain.setProp_(0, 5, 1)", "Element"},
      {"none.setPropRGBA_(0, 9, 1, 2, 3, 4)", "Element"},
      {"none.width", "0"},
      {"none.height", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    std::string got = eval(c.call);
    if (got.rfind("instance of ", 0) == 0)
      got = got.substr(12);
    EXPECT_EQ(got, c.result);
  }
  EXPECT_EQ(root.all->i32, 9);
  EXPECT_EQ(root.all->color, (RGBA{1, 2, 3, 4}));
  root.takeDirty(); // the one real write above
  run("none.setPosition_(1, 2, 3, 4)\nnone.zOrder = 3\nnone.visibility = false\n");
  EXPECT_TRUE(root.takeDirty().empty());
}

TEST_P(BridgeUI, PositionMarksOldAndNewAreasAndReflowsOnce) {
  run("var all = $(\"all\")\n");
  root.takeDirty();
  const box2i before = root.all->position;
  run("all.position = Rectangle.new(10, 20, 30, 40)\n"); // the current box
  EXPECT_TRUE(root.takeDirty().empty());
  EXPECT_EQ(root.all->reflows, 0);

  run("all.position = Rectangle.new(5.9, 6, 7, 8.5)\n");
  EXPECT_EQ(root.all->position, box2i(5, 6, 12, 14));
  EXPECT_EQ(root.all->reflows, 1);
  const std::vector<box2i> dirty = root.takeDirty();
  box2i covered = dirty.empty() ? box2i() : dirty[0];
  for (const box2i& r : dirty)
    covered = covered.expand(r);
  EXPECT_EQ(covered, before.expand(root.all->position));

  const struct {
    const char* call;
    box2i expected;
  } cases[] = {
      {"all.e.setPosition_(1, 2, \"3\", 4)", box2i(5, 6, 12, 14)}, // not all numbers
      {"all.e.setPosition_(1, 2, -3, 4)", box2i(1, 2, 1, 6)},      // negative size: empty
      {"all.e.setPosition_(2147483000, 0, 5000, 1)", box2i(2147483000, 0, 2147483647, 1)},
      {"all.e.setPosition_(1e20, 0/0, 1, 1)", box2i(2147483647, 0, 2147483647, 1)},
      {"all.position(Rectangle.new(1, 1, 2, 2)).zOrder(0)", box2i(1, 1, 3, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(run(std::string(c.call) + "\n").empty());
    EXPECT_EQ(root.all->position, c.expected);
  }
  EXPECT_EQ(eval("all.width"), "2");
  EXPECT_EQ(eval("all.height"), "2");
}

TEST_P(BridgeUI, VisibilityTakesOnlyBools) {
  run("var all = $(\"all\")\n");
  root.takeDirty();
  run("all.visibility = 1\nall.visibility = true\n");
  EXPECT_TRUE(root.takeDirty().empty());
  EXPECT_TRUE(root.all->visible);
  run("all.visibility = false\n");
  EXPECT_FALSE(root.all->visible);
  EXPECT_FALSE(root.sub->visibilityStatus); // the child follows
  EXPECT_FALSE(root.takeDirty().empty());
  run("($(\"sub\")).visibility(false).visibility(true)\n");
  EXPECT_FALSE(root.sub->visibilityStatus); // its parent is still hidden
  EXPECT_TRUE(root.takeDirty().empty());
}

TEST_P(BridgeUI, ZOrderTakesNumbersInRange) {
  run("var all = $(\"all\")\n");
  root.takeDirty();
  const struct {
    const char* value;
    int32_t expected;
    bool dirty;
  } cases[] = {
      {"-3.7", -3, true},
      {"-3", -3, false},
      {"2147483648", -3, false},
      {"2147483647", 2147483647, true},
      {"-2147483648", -2147483648, true},
      {"-2147483649", -2147483648, false},
      {"0/0", -2147483648, false},
      {"\"1\"", -2147483648, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    run(std::string("all.zOrder = ") + c.value + "\n");
    EXPECT_EQ(root.all->zOrder, c.expected);
    EXPECT_EQ(root.takeDirty().size(), c.dirty ? 1u : 0u);
  }
}

TEST_P(BridgeUI, UISizesAndRoot) {
  root.userSize = vec2i(640, 480);
  root.position = box2i(0, 0, 600, 400);
  EXPECT_EQ(eval("\"%(UI.width) %(UI.height) %(UI.defaultWidth) %(UI.defaultHeight)\""),
            "640 480 576 414");
  EXPECT_EQ(eval("UI.root.width"), "600");
  EXPECT_EQ(eval("UI.root is UIElement"), "true");
  EXPECT_EQ(eval("UI.getElementById(\"bare\") is Bare"), "true");
  EXPECT_EQ(eval("Element.new(\"all\").width"), "30");
  EXPECT_EQ(eval("Element.new(42).width"), "0");
}

TEST_P(BridgeUI, ValueClasses) {
  const struct {
    const char* expression;
    const char* result;
  } cases[] = {
      {"Rectangle.new(10, 20, 30, 40).scaleByFactor(1.5)", "15 30 45 60"},
      {"Rectangle.new(1, 1, 1, 1).scaleByFactor(1.5)", "2 2 1 1"},
      {"Rectangle.new(Point.new(1, 2), Size.new(3, 4))", "1 2 3 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(eval(std::string("Fn.new {|r| \"%(r.origin.x) %(r.origin.y) %(r.size.width) "
                               "%(r.size.height)\" }.call(") +
                   c.expression + ")"),
              c.result);
  }
  const char* colour = "Fn.new {|c| \"%(c.r) %(c.g) %(c.b) %(c.a)\" }.call(";
  EXPECT_EQ(eval(std::string(colour) + "RGBA.new(100, 0, 200, 50).whiten(0.5))"),
            "177.5 127.5 227.5 50");
  EXPECT_EQ(eval(std::string(colour) + "RGBA.new(100, 0, 200, 50).blacken(0.25))"), "75 0 150 50");
  EXPECT_EQ(eval(std::string(colour) + "RGBA.new(1, 2, 3, 4).withAlpha(9))"), "1 2 3 9");
  EXPECT_EQ(eval(std::string(colour) + "RGBA.grey(7, 8))"), "7 7 7 8");
  EXPECT_EQ(eval("Fn.new {|p| p.x(5) + p.x }.call(Point.new(1, 2))"), "10");
}

INSTANTIATE_TEST_SUITE_P(Machine, BridgeUI, testing::Values(false, true),
                         quadrel::test::machineName);

} // namespace
} // namespace quadrel::test
