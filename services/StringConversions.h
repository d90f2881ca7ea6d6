// Conversions between byte strings and numbers, used to read numbers out of key/value
// texts and to write them back. Integers have 32 bits as in the stored files; parsing
// and formatting ignore the process's locale.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>

namespace quelbar {

// The characters every trim removes: blank, tab, CR, LF.
const std::string& BlankChars();

std::string TrimBlanksRight(const std::string& text);
std::string TrimBlanks(const std::string& text);

// Strict conversions: ok is true only when the whole text (blanks around it allowed) is
// one decimal number within range. An overflow gives the type's limit with ok false.
std::int32_t StrToLong(const std::string& text, bool& ok);
// A leading minus is taken modulo 2^32: "-1" gives 4294967295 with ok true.
std::uint32_t StrToULong(const std::string& text, bool& ok);
// Decimal only: no hexadecimal, "inf" or "nan". An underflow keeps the tiny value, ok true.
double StrToDouble(const std::string& text, bool& ok);

// Throw TQWError "Can't convert '<text>' to integer!" / "... to double!".
std::int32_t StrToLongChecked(const std::string& text);
std::int32_t StrToIntChecked(const std::string& text);
double StrToDoubleChecked(const std::string& text);

// Lenient conversions, as the C library's strtol and strtod read: leading white space
// is skipped and the longest leading decimal number is taken; the rest is ignored and
// a text without one gives 0. Integers saturate to 32 bits (12abc gives 12).
std::int32_t StrToLongLeading(const std::string& text);
// Decimal only, as the strict form: no hexadecimal, "inf" or "nan" (those give 0.0).
double StrToDoubleLeading(const std::string& text);

std::uint32_t StrToULongDef(const std::string& text, std::uint32_t defaultValue);
std::uint16_t StrToUShortDef(const std::string& text, std::uint16_t defaultValue);
double StrToDoubleDef(const std::string& text, double defaultValue);

// Replaces the first (all false) or every occurrence of what; occurrences do not overlap.
std::string Replace(const std::string& source, const std::string& what, const std::string& with, bool all);

// Replaces the extension of the last path component ("/" separates components),
// or appends extension when that component has no dot.
std::string ChangeExt(const std::string& path, const std::string& extension);

std::string IntegerToString(long long value);
std::string IntegerToString(unsigned long long value);

template <std::integral T>
std::string ToString(T value) {
  if constexpr (std::is_signed_v<T>)
    return IntegerToString(static_cast<long long>(value));
  else
    return IntegerToString(static_cast<unsigned long long>(value));
}

// The general format with six significant digits where that text reads back to the
// same double, else the fewest digits (7 to 17) that do: a value survives a round trip.
std::string ToString(double value);
inline std::string ToString(float value) { return ToString(static_cast<double>(value)); }

}  // namespace quelbar
