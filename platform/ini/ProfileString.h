// The profile-string stand-in: looks a key up in an ini file by the rules of the
// platform's profile-string reader.
//
// "[section]" lines open sections; "key=value" lines inside them hold the values.
// Sections and keys are compared without regard to case, the first match wins (a
// section that appears twice is searched in both places), blanks around section
// names, keys and values are dropped, and a value enclosed in a pair of matching
// quotes loses them. Lines whose first non-blank character is ";" are comments.
#pragma once

#include <string>
#include <string_view>

namespace quelbar::platform {

// Ini files hold at most this many bytes; a longer one is unreadable.
constexpr std::size_t kMaxProfileFileSize = 1 << 20;

// Looks key up in section of the ini text; true and its value when present.
bool FindProfileString(std::string_view text, std::string_view section, std::string_view key, std::string& value);

// The same for the file at path; false when it cannot be read or has no such key.
bool ReadProfileString(const std::string& path, std::string_view section, std::string_view key, std::string& value);

}  // namespace quelbar::platform
