/*
 * Parses and formats number texts without regard to the process's locale. The strict integer
 * parsers share ParseWholeDecimal, which bounds the text with NumberSpan and reads sign and digits
 * with ParseDecimal, then check the unsigned magnitude against the target range. Doubles are
 * screened by hand so that strtod_l, always given the C locale, sees only decimal text. The
 * Checked, Def and Leading forms build on these, and ToString(double) searches for the shortest
 * precision that round-trips.
 */
#include "services/StringConversions.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "services/TQWError.h"

namespace quelbar {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the number may start, and where it must end, as strtol sees the text.
struct Span {
  std::size_t begin;  // after leading white space
  std::size_t end;    // behind the last character that is not a blank
};

Span NumberSpan(const std::string& text) {
  // The end comes from TrimBlanksRight, which keeps \v and \f: "12\f" has end 3, the digits stop
  // at 2, and the text is not whole.
  Span s{0, TrimBlanksRight(text).size()};
  while (s.begin < text.size() && IsSpace(text[s.begin])) ++s.begin;
  return s;
}

// Parses [sign] digits from text at pos. Returns false when no digit follows; sets
// magnitude (saturated) and overflow beyond 2^64.
bool ParseDecimal(const std::string& text, std::size_t& pos, bool& negative, unsigned long long& magnitude,
                  bool& overflow) {
  negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  if (pos >= text.size() || !IsDigit(text[pos])) return false;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  const char* stop = first;
  while (stop < last && IsDigit(*stop)) ++stop;
  // Only the digit run is given to from_chars, and pos moves behind all of it, even on overflow.
  auto r = std::from_chars(first, stop, magnitude);
  overflow = r.ec == std::errc::result_out_of_range;
  if (overflow) magnitude = std::numeric_limits<unsigned long long>::max();
  pos = static_cast<std::size_t>(stop - text.data());
  return true;
}

// A decimal integer as strtol reads it: blanks, sign, digits; whole when only blanks follow.
struct Decimal {
  bool valid = false;  // at least one digit
  bool negative = false;
  bool overflow = false;  // beyond 2^64
  bool whole = false;
  unsigned long long magnitude = 0;
};

Decimal ParseWholeDecimal(const std::string& text) {
  Decimal d;
  Span s = NumberSpan(text);
  std::size_t pos = s.begin;
  d.valid = ParseDecimal(text, pos, d.negative, d.magnitude, d.overflow);
  // "  42  " gives begin 2, end 4 and pos 4, so whole.
  d.whole = d.valid && pos == s.end;
  return d;
}

locale_t ClassicLocale() {
  // Created once; every strtod_l call uses it, so the decimal point is always '.'.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

[[noreturn]] void ThrowCannotConvert(const std::string& text, const char* what) {
  throw TQWError("Can't convert '" + text + "' to " + what + "!");
}

}  // namespace

const std::string& BlankChars() {
  static const std::string blanks = " \t\r\n";
  return blanks;
}

std::string TrimBlanksRight(const std::string& text) {
  std::size_t last = text.find_last_not_of(BlankChars());
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string TrimBlanks(const std::string& text) {
  std::size_t first = text.find_first_not_of(BlankChars());
  if (first == std::string::npos) return std::string();
  std::size_t last = text.find_last_not_of(BlankChars());
  return text.substr(first, last - first + 1);
}

std::int32_t StrToLong(const std::string& text, bool& ok) {
  Decimal d = ParseWholeDecimal(text);
  ok = false;
  if (!d.valid) return 0;
  // The bound depends on the sign: "-2147483648" fits, while "2147483648" gives INT32_MAX with ok
  // false.
  bool overflow = d.overflow || d.magnitude > (d.negative ? 2147483648ULL : 2147483647ULL);
  std::int32_t value;
  if (overflow)
    value = d.negative ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
  else
    value = static_cast<std::int32_t>(d.negative ? -static_cast<long long>(d.magnitude) : static_cast<long long>(d.magnitude));
  // The value comes back even when not whole: "12abc" gives 12 with ok false.
  ok = !overflow && d.whole;
  return value;
}

std::uint32_t StrToULong(const std::string& text, bool& ok) {
  Decimal d = ParseWholeDecimal(text);
  ok = false;
  if (!d.valid) return 0;
  bool overflow = d.overflow || d.magnitude > 0xFFFFFFFFULL;
  std::uint32_t value = overflow ? 0xFFFFFFFFu : static_cast<std::uint32_t>(d.magnitude);
  // "-1" gives magnitude 1 and 0 - 1 wraps to 4294967295.
  if (d.negative && !overflow) value = static_cast<std::uint32_t>(0u - value);
  ok = !overflow && d.whole;
  return value;
}

double StrToDouble(const std::string& text, bool& ok) {
  Span s = NumberSpan(text);
  ok = false;
  std::size_t p = s.begin;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  // Decimal numbers only: a digit, or a point followed by a digit; never 0x, inf or nan.
  bool decimal = p < text.size() && (IsDigit(text[p]) || (text[p] == '.' && p + 1 < text.size() && IsDigit(text[p + 1])));
  // Hexadecimal, "inf" and "nan" are refused before strtod_l sees them.
  if (!decimal || (text[p] == '0' && p + 1 < text.size() && (text[p + 1] == 'x' || text[p + 1] == 'X'))) return 0.0;
  const char* start = text.c_str() + s.begin;
  char* stop = nullptr;
  errno = 0;
  double value = strtod_l(start, &stop, ClassicLocale());
  // Only an overflow to infinity fails; an underflow reported by ERANGE keeps its tiny value.
  bool overflowed = errno == ERANGE && std::isinf(value);
  // strtod_l must stop exactly at the span's end: "1.5 " passes, "1.5x" does not.
  ok = stop != start && !overflowed && static_cast<std::size_t>(stop - text.c_str()) == s.end;
  return value;
}

std::int32_t StrToLongChecked(const std::string& text) {
  bool ok = false;
  std::int32_t value = StrToLong(text, ok);
  if (!ok) ThrowCannotConvert(text, "integer");
  return value;
}

std::int32_t StrToIntChecked(const std::string& text) { return StrToLongChecked(text); }

double StrToDoubleChecked(const std::string& text) {
  bool ok = false;
  double value = StrToDouble(text, ok);
  if (!ok) ThrowCannotConvert(text, "double");
  return value;
}

std::int32_t StrToLongLeading(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  bool negative = false, overflow = false;
  unsigned long long magnitude = 0;
  if (!ParseDecimal(text, pos, negative, magnitude, overflow)) return 0;
  if (negative)
    return magnitude >= 2147483648ULL ? std::numeric_limits<std::int32_t>::min()
                                      : static_cast<std::int32_t>(-static_cast<long long>(magnitude));
  // Texts beyond the range saturate without any flag.
  return magnitude >= 2147483647ULL ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(magnitude);
}

double StrToDoubleLeading(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size() && IsSpace(text[begin])) ++begin;
  // Measures the decimal number by hand so that strtod never sees "0x", "inf" or "nan".
  std::size_t p = begin;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  std::size_t digits = 0;
  while (p < text.size() && IsDigit(text[p])) ++p, ++digits;
  if (p < text.size() && text[p] == '.') {
    ++p;
    while (p < text.size() && IsDigit(text[p])) ++p, ++digits;
  }
  if (digits == 0) return 0.0;
  // The exponent is taken only when digits follow: for "1e+" p stays at 'e' and strtod_l reads
  // "1".
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    std::size_t e = p + 1;
    if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
    if (e < text.size() && IsDigit(text[e])) {
      while (e < text.size() && IsDigit(text[e])) ++e;
      p = e;
    }
  }
  // Only the measured text is parsed: "0x1A" measures as "0" and gives 0.0.
  const std::string number = text.substr(begin, p - begin);
  return strtod_l(number.c_str(), nullptr, ClassicLocale());
}

std::uint32_t StrToULongDef(const std::string& text, std::uint32_t defaultValue) {
  bool ok = false;
  std::uint32_t value = StrToULong(text, ok);
  return ok ? value : defaultValue;
}

std::uint16_t StrToUShortDef(const std::string& text, std::uint16_t defaultValue) {
  // Values above 65535 keep their low 16 bits: "65537" gives 1.
  return static_cast<std::uint16_t>(StrToULongDef(text, defaultValue) & 0xFFFFu);
}

double StrToDoubleDef(const std::string& text, double defaultValue) {
  bool ok = false;
  double value = StrToDouble(text, ok);
  return ok ? value : defaultValue;
}

std::string Replace(const std::string& source, const std::string& what, const std::string& with, bool all) {
  // An empty pattern would match everywhere; the source comes back unchanged.
  if (what.empty()) return source;
  std::string result;
  std::size_t p = 0;
  while (p < source.size()) {
    std::size_t found = source.find(what, p);
    if (found == std::string::npos) break;
    result.append(source, p, found - p);
    result += with;
    // The search resumes behind the match: replacing every "aa" in "aaa" with "b" gives "ba".
    p = found + what.size();
    if (!all) break;
  }
  if (p < source.size()) result.append(source, p, std::string::npos);
  return result;
}

std::string ChangeExt(const std::string& path, const std::string& extension) {
  std::size_t mark = path.find_last_of("./");
  // A dot counts only after the last slash: "dir.v/file" appends. The extension is used as given,
  // so ("a.txt", ".bak") gives "a.bak".
  if (mark != std::string::npos && path[mark] == '.') return path.substr(0, mark) + extension;
  return path + extension;
}

std::string IntegerToString(long long value) { return std::to_string(value); }
std::string IntegerToString(unsigned long long value) { return std::to_string(value); }

std::string ToString(double value) {
  char buffer[64];
  // 0.1 reads back at 6 digits as "0.1"; 1.0/3 needs more.
  for (int digits = 6; digits <= 17; ++digits) {
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    std::string text(buffer, r.ptr);
    // Infinities and NaN are returned at once, since NaN never compares equal on read-back.
    if (!std::isfinite(value)) return text;
    if (strtod_l(text.c_str(), nullptr, ClassicLocale()) == value) return text;
  }
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
  return std::string(buffer, r.ptr);
}

}  // namespace quelbar
