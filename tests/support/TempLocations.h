// Points every location the configuration reads (host program folder, system
// configuration file, user and machine key stores) into a fresh temporary folder,
// hides the "@ZYR..." environment variables, and gives the configuration object its
// initial field values; everything is put back on destruction.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tests/support/TempDir.h"

namespace quelbar::test {

class TempLocations {
 public:
  TempLocations();
  ~TempLocations();
  TempLocations(const TempLocations&) = delete;
  TempLocations& operator=(const TempLocations&) = delete;

  const std::string& root() const { return dir.path(); }
  // <root>/host/bin, created; the replacement file goes here.
  std::string hostFolder() const { return dir.File("host/bin"); }
  // <root>/ZYR.CFG, not created.
  std::string systemConfigFile() const { return dir.File("ZYR.CFG"); }
  std::string userKeyStore() const { return dir.File("user"); }
  std::string machineKeyStore() const { return dir.File("machine"); }

  // Sets (or with nullopt removes) an environment variable until destruction.
  void SetEnv(const std::string& name, const std::optional<std::string>& value);

 private:
  TempDir dir;
  std::map<std::string, std::optional<std::string>> savedEnv;
};

}  // namespace quelbar::test
