// The library keeps its texts as Windows-1252 bytes; mail leaves the process as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quelbar::platform {

// Every byte maps to one character; the five bytes the code page leaves unassigned
// become the C1 control characters of the same value.
std::string Windows1252ToUtf8(std::string_view text);

// Whether a byte stands for a control character (C0, DEL, or an unassigned byte).
bool IsWindows1252Control(char byte);

}  // namespace quelbar::platform
