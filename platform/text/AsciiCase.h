// Letter case of names the platform compares without regard to case (key, value,
// section and variable names). Only ASCII letters fold: texts are byte strings in a
// Windows code page, and no locale may change how a name matches.
#pragma once

#include <string_view>

namespace quelbar::platform {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace quelbar::platform
