#include "tests/support/Unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "tests/support/ChildProcess.h"

namespace quelbar::test {

namespace {

// The child's exit code when it could not become the unprivileged user.
constexpr int kCouldNotSwitch = 77;

bool BecomeNobody() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwnam_r("nobody", &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  if (found->pw_uid == 0) return false;
  // Groups first: once the user is changed, the right to change them is gone.
  return ::setgroups(0, nullptr) == 0 && ::setgid(found->pw_gid) == 0 && ::setuid(found->pw_uid) == 0 &&
         ::geteuid() != 0;
}

}  // namespace

bool RunningAsRoot() { return ::geteuid() == 0; }

int RunUnprivileged(const std::function<int()>& body) {
  const int result = RunInChild([&] {
    if (RunningAsRoot() && !BecomeNobody()) return kCouldNotSwitch;
    return body();
  });
  return result == kCouldNotSwitch ? kNoUnprivilegedUser : result;
}

void OpenToEveryone(const std::string& folder) { ::chmod(folder.c_str(), 0755); }

}  // namespace quelbar::test
