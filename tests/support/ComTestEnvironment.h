// A private world for COM tests: temporary locations whose key stores are also the
// ones that started programs find through their environment, a private socket
// folder, and the fake VOSK server's log and process-id files. On destruction the
// library's access objects are released and a fake server still running is ended.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/TempLocations.h"

namespace quelbar::test {

class ComTestEnvironment {
 public:
  ComTestEnvironment();
  ~ComTestEnvironment();
  ComTestEnvironment(const ComTestEnvironment&) = delete;
  ComTestEnvironment& operator=(const ComTestEnvironment&) = delete;

  TempLocations& where() { return where_; }
  // The lines the fake server has logged.
  std::vector<std::string> ServerLog() const;
  // The process id of the last fake local server started; 0 when none was.
  pid_t ServerPid() const;
  // Kills the fake local server and waits until it has ended.
  void KillServer();

 private:
  TempLocations where_;
};

// Runs a program and waits for it; true when it ended with status 0.
bool RunAndWait(const std::vector<std::string>& argv);

}  // namespace quelbar::test
