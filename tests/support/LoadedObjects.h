// The shared objects loaded in this process, and whether one of them is part of the
// GUI: a test of what a program loads reads this instead of /proc.
#pragma once

#include <link.h>

#include <string>
#include <vector>

namespace quelbar::test {

// The file names the loader gives them (the program itself as "").
inline std::vector<std::string> LoadedObjects() {
  std::vector<std::string> names;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name ? info->dlpi_name : "");
        return 0;
      },
      &names);
  return names;
}

// A library of the widget toolkit or the library's dialog module.
inline bool IsGuiObject(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  return name.rfind("libQt", 0) == 0 || name.rfind("libquelbar-gui", 0) == 0;
}

}  // namespace quelbar::test
