/*
 * Points the platform locations into a TempDir, clears the listed environment variables and resets
 * the TZYRVariables singleton, then undoes all three on destruction. SetEnv records each
 * variable's value before its first change so the destructor can restore it.
 */
#include "tests/support/TempLocations.h"

#include <cstdlib>
#include <filesystem>

#include "platform/locations/Locations.h"
#include "services/TZYRVariables.h"

namespace quelbar::test {
namespace {

void ResetConfiguration() {
  TZYRVariables* config = TZYRVariables::Instance();
  config->overrides.clear();
  config->fromOverride = false;
  config->applyReplacements = true;
  config->replacementApplied = false;
}

}  // namespace

TempLocations::TempLocations() {
  std::filesystem::create_directories(hostFolder());
  platform::Locations locations;
  locations.hostFolder = hostFolder();
  locations.systemConfigFile = systemConfigFile();
  locations.userKeyStore = userKeyStore();
  locations.machineKeyStores = {machineKeyStore()};
  platform::SetLocations(locations);
  for (const char* name : {"@ZYRPTH", "@ZYRPRV", "@ZYRSCR", "@ZYRTRC"}) SetEnv(name, std::nullopt);
  ResetConfiguration();
}

TempLocations::~TempLocations() {
  // Variables that were unset before (nullopt) are removed again, not left at the test's value.
  for (const auto& [name, value] : savedEnv) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  ResetConfiguration();
  platform::ResetLocations();
}

void TempLocations::SetEnv(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change saves the old value, so after repeated calls the variable still goes
  // back to what it held before the object existed.
  if (!savedEnv.count(name)) {
    const char* old = std::getenv(name.c_str());
    savedEnv[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace quelbar::test
