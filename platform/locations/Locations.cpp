/*
 * Works out the host folder, the system configuration file and the key-store roots. Defaults come
 * from /proc/self/exe, the environment and the user database. SetLocations can install a fixed set
 * under a mutex, and the Current functions check that set first. The program and library folders
 * are computed once and cached in function statics, while the environment-based parts are read
 * again on each DefaultLocations call.
 */
#include "platform/locations/Locations.h"

#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#ifndef QUELBAR_SYSTEM_CONFIG_FILE
// A build may define QUELBAR_SYSTEM_CONFIG_FILE to replace this path.
#define QUELBAR_SYSTEM_CONFIG_FILE "/etc/ZYR.CFG"
#endif

namespace quelbar::platform {
namespace {

// Guards only installed; the cached folder statics rely on the language's thread-safe static
// initialisation.
std::mutex guard;
std::optional<Locations> installed;

const char kKeyStoreFolder[] = "/quelbar/registry";

// "" for a path without a folder.
std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  // For example, "/a/b" gives "/a", "/a" gives "/", and "a" gives "".
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string ExecutableFolder() {
  std::string buffer(256, '\0');
  while (true) {
    // readlink neither NUL-terminates nor reports truncation, so a result that fills the buffer
    // may be cut. The buffer doubles until the result fits, and the function gives up at 65536
    // bytes.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      break;
    }
    if (buffer.size() >= 65536) return "";
    buffer.resize(buffer.size() * 2);
  }
  return FolderOf(buffer);
}

std::string HomeFolder() {
  // HOME is used only when it is absolute; otherwise the user database entry for the effective
  // user is read.
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return "";
  return found->pw_dir;
}

// XDG base folders must be absolute; anything else in the variables is ignored.
std::string UserConfigHome() {
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value && *value == '/') return value;
  std::string home = HomeFolder();
  return home.empty() ? "" : home + "/.config";
}

std::vector<std::string> MachineConfigFolders() {
  std::vector<std::string> folders;
  const char* value = std::getenv("XDG_CONFIG_DIRS");
  std::string list = value && *value ? value : "/etc/xdg";
  std::size_t start = 0;
  // Using <= also visits the last item. With "/etc/xdg:rel:/opt", the result is "/etc/xdg" and
  // "/opt", because relative and empty items are dropped.
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    if (!item.empty() && item[0] == '/') folders.push_back(item);
    start = end + 1;
  }
  return folders;
}

// The program's file does not move while it runs.
const std::string& ProgramFolder() {
  static const std::string folder = ExecutableFolder();
  return folder;
}

// The object (program or library) that holds this very function.
std::string FolderOfThisObject() {
  Dl_info info{};
  // dladdr on this function's own address names the object that contains it. A relative name is
  // rejected because it would depend on the current folder.
  if (!::dladdr(reinterpret_cast<void*>(&FolderOfThisObject), &info) || !info.dli_fname || info.dli_fname[0] != '/')
    return "";
  char resolved[PATH_MAX];
  if (!::realpath(info.dli_fname, resolved)) return "";
  return FolderOf(resolved);
}

}  // namespace

Locations DefaultLocations() {
  Locations result;
  result.hostFolder = ProgramFolder();
  result.systemConfigFile = QUELBAR_SYSTEM_CONFIG_FILE;
  std::string userHome = UserConfigHome();
  if (!userHome.empty()) result.userKeyStore = userHome + kKeyStoreFolder;
  for (const std::string& folder : MachineConfigFolders()) result.machineKeyStores.push_back(folder + kKeyStoreFolder);
  return result;
}

Locations CurrentLocations() {
  {
    std::lock_guard<std::mutex> lock(guard);
    // The lock is released before DefaultLocations runs, so the environment and user database are
    // read outside the mutex.
    if (installed) return *installed;
  }
  return DefaultLocations();
}

std::string CurrentHostFolder() {
  {
    std::lock_guard<std::mutex> lock(guard);
    if (installed) return installed->hostFolder;
  }
  return ProgramFolder();
}

std::vector<std::string> CurrentKeyStoreRoots(bool currentUser) {
  auto roots = [currentUser](const Locations& from) {
    if (!currentUser) return from.machineKeyStores;
    std::vector<std::string> user;
    // Copied once (a list from braces would copy it twice).
    if (!from.userKeyStore.empty()) user.emplace_back(from.userKeyStore);
    return user;
  };
  {
    std::lock_guard<std::mutex> lock(guard);
    if (installed) return roots(*installed);
  }
  return roots(DefaultLocations());
}

void SetLocations(const Locations& locations) {
  std::lock_guard<std::mutex> lock(guard);
  installed = locations;
}

std::string LibraryFolder() {
  // The library's file does not move while it is loaded.
  static const std::string folder = FolderOfThisObject();
  return folder;
}

void ResetLocations() {
  std::lock_guard<std::mutex> lock(guard);
  installed.reset();
}

}  // namespace quelbar::platform
