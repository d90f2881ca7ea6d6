/*
 * Runs test bodies in forked children and waits for them, with or without a deadline. It also
 * lists this process's children from /proc and sets SIGCHLD handling to imitate host programs.
 * StartChild and WaitChild are the pieces that RunInChild and RunInChildWithin combine.
 */
#include "tests/support/ChildProcess.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace quelbar::test {

pid_t StartChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // In the child, body's result becomes the exit status; _exit skips the parent's atexit handlers
  // and stream flushing.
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
  // waitpid is retried when a signal interrupts it; any other error gives -1.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunInChild(const std::function<int()>& body) { return WaitChild(StartChild(body)); }

std::set<pid_t> OwnChildren() {
  std::set<pid_t> children;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only entries whose names are all digits are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;  // ended meanwhile
    // pid (comm) state ppid ...; comm may hold blanks and parentheses.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    // The fields after the last ')' are the state, then the parent pid; a process whose stat
    // cannot be parsed is skipped.
    if (rest >> state >> parent && parent == self) children.insert(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

int RunInChildWithin(int limitMs, const std::function<int()>& body) {
  const pid_t pid = StartChild(body);
  if (pid < 0) return -1;
  // Polls every 10 ms without blocking, so a limit of 500 ms allows about 50 polls; waitpid
  // returns 0 while the child still runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  // After SIGKILL the child is reaped so it does not stay a zombie. kTimedOut (-2) differs from
  // the -1 given for a signal or an error.
  WaitChild(pid);
  return kTimedOut;
}

namespace {

void ReapEveryChild(int) {
  // errno is saved and restored because the handler can run between a call and its caller's errno
  // check.
  const int saved = errno;
  // Loops until no ended child is left, since several exits can arrive as one SIGCHLD.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

}  // namespace

void HandleSigchldAs(ChildReaping kind) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes system calls the handler interrupted. With SIG_IGN for SIGCHLD, ended
  // children are reaped by the system and never become waitable.
  action.sa_flags = SA_RESTART;
  action.sa_handler = kind == ChildReaping::IgnoresSigchld ? SIG_IGN : ReapEveryChild;
  ::sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace quelbar::test
