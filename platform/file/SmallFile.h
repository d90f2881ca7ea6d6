// Reading a small file whole, for configuration and key files.
#pragma once

#include <cstddef>
#include <string>

namespace quelbar::platform {

// Reads the regular file at path into contents. False when it is missing, not a
// regular file (a pipe or device is never opened), unreadable, or longer than limit
// bytes, which is checked while reading, so a file that grows meanwhile is refused too.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& contents);

}  // namespace quelbar::platform
