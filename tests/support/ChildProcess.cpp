#include "tests/support/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quelbar::test {

pid_t StartChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int result = 120;  // an escaping exception is a failure of its own
    try {
      result = body();
    } catch (...) {
    }
    ::_exit(result);
  }
  return pid;
}

int WaitChild(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunInChild(const std::function<int()>& body) { return WaitChild(StartChild(body)); }

namespace {

void ReapEveryChild(int) {
  const int saved = errno;
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

}  // namespace

void HandleSigchldAs(ChildReaping kind) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = kind == ChildReaping::IgnoresSigchld ? SIG_IGN : ReapEveryChild;
  ::sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace quelbar::test
