/*
 * Tests parseNumberLiteral, which reads a number from the start of a C string and sets the end
 * pointer past what it consumed. Without allowFloat it reads only integers, which saturate at the
 * int range. A table pins down exact forms, then 200000 random texts per mode are compared with
 * std::strtod and with std::strtol clamped to int.
 */
#include "quadrel/client/params.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>

namespace quadrel {
namespace {

TEST(NumberReader, ReadsTheDocumentedForms) {
  struct Case {
    const char* text;
    bool allowFloat;
    double expected;
    int consumed;
  };
  // With allowFloat false, "1e3" stops after the 1, while "-inf" still reads and gives INT_MIN.
  // "-INFINITY" consumes only four characters, and text with no number gives 0 with nothing
  // consumed.
  const Case cases[] = {
      {"0x10", false, 16, 4},
      {"1e3", true, 1000, 3},
      {"1e3", false, 1, 1},
      {"0x1p4", true, 16, 5},
      {"3000000000", false, 2147483647.0, 10},
      {"-3000000000", false, -2147483648.0, 11},
      {" \t\n\f\r-0x1F", false, -31, 10},
      {"\v5", false, 0, 0}, // a vertical tab is not a blank
      {"12abc", false, 12, 2},
      {"abc", true, 0, 0},
      {"1.5e2", true, 150, 5},
      {"-0x1.8p1", true, -3, 8},
      {"1e", true, 1, 2},    // a marker without digits is consumed
      {"2E+", true, 2, 3},
      {"0e400", true, 0, 5}, // zero stays zero, not NaN
      {"1e-400", true, 0, 6},
      {"1e400", true, HUGE_VAL, 5},
      {"inf", true, HUGE_VAL, 3},
      {"-inf", true, -HUGE_VAL, 4},
      {"+InF", true, HUGE_VAL, 4},
      {"-INFINITY", true, -HUGE_VAL, 4},
      {"-inf", false, -2147483648.0, 4},
      {"in", true, 0, 0},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    const double v = parseNumberLiteral(c.text, &end, c.allowFloat);
    EXPECT_EQ(v, c.expected) << c.text;
    EXPECT_EQ(end - c.text, c.consumed) << c.text;
  }
}

// Random texts from pieces that both readers treat alike (no vertical tab,
// no "nan"); the C library is the reference.
std::string randomNumberText(std::mt19937& rng, bool withFloatPieces) {
  // Pieces mix blanks, signs, both hex prefixes, hex letters and digit runs that overflow int, so
  // the generated texts reach saturation and early stops.
  static const char* const common[] = {" ", "\t", "+", "-", "0", "1", "7", "9", "0x", "0X",
                                      "a", "F", "f", "00000", "123456789", "4294967296",
                                      "99999999999999999999999", "z", "#"};
  // Float pieces add decimal and binary exponents, overflow as in 1e308 followed by e400,
  // underflow toward subnormals, and infinity spellings.
  static const char* const floating[] = {".", "e", "E", "p", "P", "-", "+", "e-", "p+",
                                        "inf", "INF", "1e308", "e400", "3.25", ".5",
                                        "0.000000000000000000000001", "e-320"};
  std::string s;
  const int pieces = 1 + int(rng() % 7);
  for (int i = 0; i < pieces; ++i) {
    if (withFloatPieces && rng() % 3 == 0)
      s += floating[rng() % std::size(floating)];
    else
      s += common[rng() % std::size(common)];
  }
  return s;
}

TEST(NumberReader, AgreesWithStrtodOnGeneratedTexts) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 200000; ++i) {
    const std::string text = randomNumberText(rng, true);
    const double ours = parseNumberLiteral(text.c_str(), nullptr, true);
    const double reference = std::strtod(text.c_str(), nullptr);
    // Infinities cannot go through the relative tolerance below, so they must match exactly.
    if (std::isinf(reference) || std::isinf(ours)) {
      ASSERT_EQ(ours, reference) << "'" << text << "'";
      continue;
    }
    ASSERT_FALSE(std::isnan(ours)) << "'" << text << "'";
    // Allows a relative error of 1e-13, plus 1e-300 so that zero and tiny results still compare.
    ASSERT_NEAR(ours, reference, 1e-13 * std::fabs(reference) + 1e-300) << "'" << text << "'";
  }
}

TEST(NumberReader, AgreesWithStrtolOnGeneratedTexts) {
  std::mt19937 rng(777);
  for (int i = 0; i < 200000; ++i) {
    const std::string text = randomNumberText(rng, false);
    const double ours = parseNumberLiteral(text.c_str(), nullptr, false);
    // strtol with base 0 would read a leading 0 as octal; pick the base the
    // way the reader does.
    size_t k = text.find_first_not_of(" \t");
    // Only spaces and tabs are skipped, the blanks the common pieces contain, then one sign.
    if (k != std::string::npos && (text[k] == '+' || text[k] == '-'))
      ++k;
    // OR-ing 0x20 lowercases an ASCII letter, so "0X" counts as hex too.
    const bool hex = k + 1 < text.size() && text[k] == '0' && (text[k + 1] | 0x20) == 'x';
    long reference = std::strtol(text.c_str(), nullptr, hex ? 16 : 10);
    // The reader saturates at int, so the long from strtol is clamped to match; "4294967296" gives
    // INT_MAX.
    if (reference > INT_MAX)
      reference = INT_MAX;
    if (reference < INT_MIN)
      reference = INT_MIN;
    ASSERT_EQ(ours, double(reference)) << "'" << text << "'";
  }
}

} // namespace
} // namespace quadrel
