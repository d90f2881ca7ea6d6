// Where the stand-ins find what the library was written to find on Windows: the
// folder of the running program, the system configuration file and the roots of the
// key store. Tests point every location at a temporary folder with SetLocations.
#pragma once

#include <string>
#include <vector>

namespace quelbar::platform {

struct Locations {
  std::string hostFolder;                     // folder of the running program, no trailing "/"; "" when unknown
  std::string systemConfigFile;               // the system-wide configuration file
  std::string userKeyStore;                   // root of the current user's keys; "" when there is no home
  std::vector<std::string> machineKeyStores;  // roots of the machine-wide keys, searched in order
};

// From the process and its environment (the environment read anew on each call):
// hostFolder from /proc/self/exe, systemConfigFile as configured at build time,
// userKeyStore ${XDG_CONFIG_HOME:-~/.config}/quelbar/registry and
// machineKeyStores <each of ${XDG_CONFIG_DIRS:-/etc/xdg}>/quelbar/registry.
Locations DefaultLocations();

// The locations installed by SetLocations, else the defaults.
Locations CurrentLocations();

// CurrentLocations().hostFolder, without copies of the other locations.
std::string CurrentHostFolder();

// CurrentLocations' roots of the current user's keys (none without a home) or of the
// machine's keys, without copies of the other locations (every key lookup asks).
std::vector<std::string> CurrentKeyStoreRoots(bool currentUser);

// The folder of the shared library this code is part of (the class library), links
// resolved, no trailing "/"; "" when the loader named the library by a relative path.
// The library's companions (its registration tool, its dialog module) are looked up
// there, never relative to the current folder.
std::string LibraryFolder();

// Installs fixed locations for every later call (a test's temporary folder).
void SetLocations(const Locations& locations);
// Returns to the defaults.
void ResetLocations();

}  // namespace quelbar::platform
