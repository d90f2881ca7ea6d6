/*
 * Table-driven checks of the strict, checked, defaulted and lenient conversions between text and
 * numbers, and of the text helpers. Strict parsers allow surrounding blanks but nothing else, and
 * report through the ok flag; out-of-range input fails instead of being clamped silently. Doubles
 * are parsed and printed the same under a decimal-comma locale, and printed doubles read back
 * exactly.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "services/StringConversions.h"
#include "services/TQWError.h"

using namespace quelbar;

TEST(StringConversions, StrictIntegers) {
  struct Case {
    const char* text;
    std::int32_t value;
    bool ok;
  };
  // The value is checked even on failure: overflow yields the nearest limit, and trailing text
  // yields what was read so far, e.g. "1.5" gives 1.
  const Case longs[] = {
      {" 42\r\n", 42, true}, {"42 a", 42, false},  {"4 2", 4, false},
      {"", 0, false},        {"  \t", 0, false},   {"0x1A", 0, false},
      {"-17", -17, true},    {"+5", 5, true},      {"2147483647", 2147483647, true},
      {"-2147483648", std::numeric_limits<std::int32_t>::min(), true},
      {"2147483648", 2147483647, false},  // outside 32 bits: a failure, never a silent limit
      {"-99999999999999999999999", std::numeric_limits<std::int32_t>::min(), false},
      {"--1", 0, false},     {"1.5", 1, false},
  };
  for (const Case& c : longs) {
    // ok starts as the opposite of the expected result, so a parser that never writes ok fails the
    // check.
    bool ok = !c.ok;
    EXPECT_EQ(StrToLong(c.text, ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  struct UCase {
    const char* text;
    std::uint32_t value;
    bool ok;
  };
  // A leading minus wraps for unsigned input: "-1" gives 4294967295 and "-4294967295" gives 1,
  // both accepted, while 4294967296 fails.
  const UCase ulongs[] = {
      {"-1", 4294967295u, true}, {"4294967295", 4294967295u, true}, {"4294967296", 4294967295u, false},
      {" 7 ", 7, true},          {"-4294967295", 1, true},          {"x", 0, false},
  };
  for (const UCase& c : ulongs) {
    bool ok = !c.ok;
    EXPECT_EQ(StrToULong(c.text, ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

TEST(StringConversions, StrictDoublesIgnoreTheLocale) {
  // The name is copied at once because setlocale may overwrite the string it returned.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous ? previous : "C";
  // A decimal-comma locale must change nothing. The set-up script installs one; a
  // machine without it skips the test rather than pass it without checking anything.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  struct Case {
    const char* text;
    double value;
    bool ok;
  };
  // Hex, inf and nan are refused, 1e999 fails as overflow, and the subnormal 1e-320 is accepted;
  // values are compared only for successful cases.
  const Case cases[] = {
      {"1.5e3 ", 1500.0, true}, {"1,5", 1.0, false}, {".5", 0.5, true},   {"-2.25", -2.25, true},
      {"0x10", 0.0, false},     {"inf", 0.0, false}, {"nan", 0.0, false}, {"1e999", HUGE_VAL, false},
      {"1e-320", 1e-320, true}, {"", 0.0, false},    {"1.5x", 1.5, false},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    double v = StrToDouble(c.text, ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_EQ(ToString(1.5), "1.5");
  EXPECT_EQ(std::strtod("1,5", nullptr), 1.5);  // the locale really was in force
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(StringConversions, CheckedAndDefaultVariants) {
  try {
    StrToLongChecked("abc");
    FAIL();
  } catch (const TQWError& e) {
    // The message quotes the input as given, blanks included.
    EXPECT_EQ(e.what(), "Can't convert 'abc' to integer!");
  }
  try {
    StrToDoubleChecked(" x ");
    FAIL();
  } catch (const TQWError& e) {
    EXPECT_EQ(e.what(), "Can't convert ' x ' to double!");
  }
  EXPECT_THROW(StrToIntChecked("3000000000"), TQWError);
  EXPECT_EQ(StrToIntChecked(" 12 "), 12);
  EXPECT_EQ(StrToUShortDef("no", 7), 7);
  // 65537 is not rejected for the default but wraps modulo 65536 to 1.
  EXPECT_EQ(StrToUShortDef("65537", 7), 1);
  EXPECT_EQ(StrToDoubleDef("", 2.5), 2.5);
  EXPECT_EQ(StrToULongDef("12", 1000000), 12u);
}

TEST(StringConversions, TextHelpers) {
  EXPECT_EQ(TrimBlanks(" \t \t"), "");
  EXPECT_EQ(TrimBlanks("\r\n a b \n"), "a b");
  EXPECT_EQ(TrimBlanksRight(" a \r\n"), " a");
  // The last argument chooses between replacing every match and only the first.
  EXPECT_EQ(Replace("a\r\nb\r\nc", "\r\n", "\x1f", true), "a\x1f" "b\x1f" "c");
  EXPECT_EQ(Replace("a\r\nb\r\nc", "\r\n", "\x1f", false), "a\x1f" "b\r\nc");
  // Matches are taken left to right without overlap, so "aaa" gives "ba"; an empty pattern leaves
  // the text alone, and a replacement that contains the pattern is not scanned again: "xx" becomes
  // "xxxx".
  EXPECT_EQ(Replace("aaa", "aa", "b", true), "ba");
  EXPECT_EQ(Replace("abc", "", "x", true), "abc");
  EXPECT_EQ(Replace("xx", "x", "xx", true), "xxxx");
  // Only a dot after the last '/' starts an extension, so a dot in a folder name is ignored and a
  // trailing dot is replaced.
  EXPECT_EQ(ChangeExt("/data/Parameter.zyr", ".sav"), "/data/Parameter.sav");
  EXPECT_EQ(ChangeExt("/da.ta/Parameter", ".sav"), "/da.ta/Parameter.sav");
  EXPECT_EQ(ChangeExt("/data/name.", ".sav"), "/data/name.sav");
  EXPECT_EQ(ChangeExt("C:\\dir.x\\file", ".sav"), "C:\\dir.sav");  // "\" is an ordinary character here
}

TEST(StringConversions, NumbersToTextReadBackExactly) {
  struct Case {
    double value;
    const char* text;
  };
  // The shortest text that reads back is expected, and exponents get at least two digits, e.g.
  // 1e-05.
  const Case cases[] = {
      {0.1, "0.1"},          {100000.0, "100000"},          {0.0001, "0.0001"},
      {1.5, "1.5"},          {1e-5, "1e-05"},               {123456789.0, "123456789"},
      {1234567.0, "1234567"}, {1.0 / 3.0, "0.3333333333333333"}, {-2.0, "-2"},
      {1e300, "1e+300"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToString(c.value), c.text);
  // The round trip covers the smallest subnormal and the most negative finite double.
  for (double v : {1e-300, 0.1 + 0.2, 6.02214076e23, -1.7976931348623157e308, 5e-324, 2.0 / 7.0}) {
    bool ok = false;
    EXPECT_EQ(StrToDouble(ToString(v), ok), v) << ToString(v);
    EXPECT_TRUE(ok);
  }
  EXPECT_EQ(ToString(std::int32_t{-5}), "-5");
  EXPECT_EQ(ToString(std::uint32_t{4294967295u}), "4294967295");
  EXPECT_EQ(ToString(std::uint16_t{65535}), "65535");
  EXPECT_EQ(ToString(std::int16_t{-32768}), "-32768");
}

TEST(StringConversions, LeadingNumbersReadLeniently) {
  struct LongCase {
    const char* text;
    std::int32_t value;
  };
  // The lenient reader takes the leading integer, clamps overflow to the 32-bit limits and gives 0
  // when no digits come first.
  const LongCase longs[] = {
      {"7732-18-5", 7732}, {" \t-12abc", -12}, {"abc", 0},  {"", 0}, {"+", 0},
      {"99999999999", 2147483647}, {"-99999999999", std::numeric_limits<std::int32_t>::min()},
  };
  for (const LongCase& c : longs) EXPECT_EQ(StrToLongLeading(c.text), c.value) << c.text;
  struct DoubleCase {
    const char* text;
    double value;
  };
  // An incomplete exponent is dropped: "-.5e" gives -0.5; reading stops at a comma, so "1,5" gives
  // 1.
  const DoubleCase doubles[] = {
      {" 0.25xyz", 0.25}, {"3", 3.0},     {"abc", 0.0}, {"true", 0.0}, {"", 0.0},  {"-.5e", -0.5},
      {"1e-3e", 1e-3},    {"2.e+1", 20.0}, {"0x10", 0.0}, {"inf", 0.0},  {"nan", 0.0}, {".", 0.0},
      {"1,5", 1.0},       {"-1e-300", -1e-300},
  };
  for (const DoubleCase& c : doubles) EXPECT_EQ(StrToDoubleLeading(c.text), c.value) << c.text;
}
