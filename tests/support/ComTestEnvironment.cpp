/*
 * Sets up and tears down ComTestEnvironment. The constructor points the XDG folders and the fake
 * server's log and pid files into the temporary root, and makes this process use the same
 * locations. The destructor releases the access objects, then ends the fake server found through
 * its pid file.
 */
#include "tests/support/ComTestEnvironment.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/locations/Locations.h"
#include "platform/process/Process.h"
#include "services/OLEAccessModules.h"

namespace quelbar::test {

namespace {

// True when the process is gone, or when kill(pid, 0) is refused; otherwise the answer comes from
// the state in its stat file.
bool Ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  // A child of an init that does not reap stays a zombie: ended all the same.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t paren = line.rfind(')');
  // An unreadable stat leaves the line empty and counts as ended; "Z" after the last ')' marks a
  // zombie.
  return paren == std::string::npos || line.compare(paren, 3, ") Z") == 0;
}

}  // namespace

ComTestEnvironment::ComTestEnvironment() {
  std::string root = where_.root();
  std::filesystem::create_directories(root + "/runtime");
  // Only the owner may use the runtime folder.
  std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all);
  where_.SetEnv("XDG_CONFIG_HOME", root + "/config");
  where_.SetEnv("XDG_CONFIG_DIRS", root + "/machine-config");
  where_.SetEnv("XDG_RUNTIME_DIR", root + "/runtime");
  where_.SetEnv("FAKEVOSK_LOG", root + "/fakevosk.log");
  where_.SetEnv("FAKEVOSK_PIDFILE", root + "/fakevosk.pid");
  // The key stores of this process are the ones started programs derive from the
  // environment.
  platform::Locations locations = platform::DefaultLocations();
  // Started programs find the key stores through the environment set above; this process gets the
  // same host folder and system config file directly.
  locations.hostFolder = where_.hostFolder();
  locations.systemConfigFile = where_.systemConfigFile();
  platform::SetLocations(locations);
}

ComTestEnvironment::~ComTestEnvironment() {
  // The access objects are released before the server is killed.
  ReleaseOLEAccessObjects();
  KillServer();
}

std::vector<std::string> ComTestEnvironment::ServerLog() const {
  std::vector<std::string> lines;
  std::ifstream log(where_.root() + "/fakevosk.log");
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

pid_t ComTestEnvironment::ServerPid() const {
  std::ifstream file(where_.root() + "/fakevosk.pid");
  // pid stays 0 when the file is missing or holds no number.
  pid_t pid = 0;
  file >> pid;
  return pid;
}

void ComTestEnvironment::KillServer() {
  pid_t pid = ServerPid();
  if (pid <= 0 || Ended(pid)) return;
  ::kill(pid, SIGKILL);
  // Waits at most 1000 rounds of 5 ms, about five seconds, for the process to end or become a
  // zombie, then returns either way.
  for (int i = 0; i < 1000 && !Ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool RunAndWait(const std::vector<std::string>& argv) {
  platform::ProcessResult result;
  // True only if the process started, exited normally and returned status 0; an end by signal
  // gives false.
  return platform::StartProcess(argv, "", true, -1, result) && result.exited && result.exitCode == 0;
}

}  // namespace quelbar::test
