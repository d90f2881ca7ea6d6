/*
 * Starts programs with fork and execve. The PATH search is done in the parent beforehand, and a
 * failed exec is reported back through a close-on-exec pipe. A waited start either blocks or polls
 * until its limit. A child whose limit passes goes on a pending list, which each later start reaps
 * without blocking. A start without waiting forks through an intermediate child that exits at
 * once, so only that short-lived child is waited for.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/process/Process.h"

extern char** environ;

namespace quelbar::platform {
namespace {

// Children whose wait limit passed; reaped without blocking on later starts.
std::mutex pendingLock;
// Guarded by pendingLock.
std::vector<pid_t> pending;

void ReapPending() {
  std::lock_guard<std::mutex> guard(pendingLock);
  for (auto it = pending.begin(); it != pending.end();) {
    int status = 0;
    pid_t r = ::waitpid(*it, &status, WNOHANG);
    // Dropped once reaped, or on ECHILD when another part of the host took it. A child still
    // running (r == 0) stays on the list.
    if (r == *it || (r < 0 && errno == ECHILD))
      it = pending.erase(it);
    else
      ++it;
  }
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The PATH search happens here, before forking, so the child only calls execve.
int ResolveProgram(const std::string& name, std::string& path) {
  if (name.empty()) return ENOENT;
  if (name.find('/') != std::string::npos) {
    path = name;
    return 0;
  }
  const char* env = std::getenv("PATH");
  // An unset or empty PATH falls back to a fixed list.
  std::string dirs = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  int error = ENOENT;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry means the current folder.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (IsExecutableFile(candidate)) {
      path = candidate;
      return 0;
    }
    // A file that is there but not runnable makes the result EACCES instead of ENOENT, unless a
    // later folder holds a runnable one.
    if (::access(candidate.c_str(), F_OK) == 0) error = EACCES;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return error;
}

// Runs in a forked child: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* path, char* const* args, const char* dir, int reportFd) {
  // The folder changes in the child only, and a chdir failure reaches the parent like a failed
  // exec.
  if (dir && ::chdir(dir) != 0) {
    int e = errno;
    (void)!::write(reportFd, &e, sizeof e);
    ::_exit(127);
  }
  ::execve(path, args, environ);
  int e = errno;
  (void)!::write(reportFd, &e, sizeof e);
  ::_exit(127);
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A started child that is no longer there to wait for has ended: a host that
// ignores SIGCHLD, or reaps children in its own handler, took its status first.
void EndedUnseen(ProcessResult& result) {
  result.exited = true;
  result.exitCode = -1;
}

bool WaitFor(pid_t pid, int limitMs, ProcessResult& result) {
  int status = 0;
  if (limitMs < 0) {
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno == ECHILD) {
        EndedUnseen(result);
        return true;
      }
      if (errno != EINTR) return false;
    }
    result.exited = true;
    result.exitCode = DecodeStatus(status);
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result.exited = true;
      result.exitCode = DecodeStatus(status);
      return true;
    }
    if (r < 0 && errno == ECHILD) {
      EndedUnseen(result);
      return true;
    }
    // EINTR retries. Other errors give false, with errno left for the caller.
    if (r < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The program is not killed. It goes on the pending list and runs on.
  result.timedOut = true;
  std::lock_guard<std::mutex> guard(pendingLock);
  pending.push_back(pid);
  return true;
}

}  // namespace

bool FindProgram(const std::string& name, std::string& path) { return ResolveProgram(name, path) == 0; }

bool StartProcess(const std::vector<std::string>& argv, const std::string& workingDirectory, bool wait,
                  int waitLimitMs, ProcessResult& result) {
  result = ProcessResult{};
  // Done first so children that ran past their limit do not stay zombies.
  ReapPending();
  if (argv.empty()) {
    result.error = EINVAL;
    return false;
  }
  std::string path;
  if (int e = ResolveProgram(argv[0], path)) {
    result.error = e;
    return false;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // Built before the fork, so the child only reads pointers into argv's strings and allocates
  // nothing.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* dir = workingDirectory.empty() ? nullptr : workingDirectory.c_str();

  // The child reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  // The write end closes on a successful execve, so the read below ends with 0 bytes. A failure
  // writes its errno instead.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.error = errno;
    return false;
  }
  pid_t child = ::fork();
  if (child < 0) {
    result.error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::close(report[0]);
    if (!wait) {
      pid_t grandchild = ::fork();
      if (grandchild < 0) {
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(1);
      }
      if (grandchild > 0) ::_exit(0);  // the program is left to init, which reaps it
    }
    ExecChild(path.c_str(), args.data(), dir, report[1]);
  }
  ::close(report[1]);

  // Waits only for the intermediate child, which exits right after its fork, not for the program.
  if (!wait) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  int childError = 0;
  ssize_t n;
  do {
    // Blocks until the exec succeeds or fails, since the child holds the write end until then.
    n = ::read(report[0], &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  // A whole int means the child reported an errno. In the waited case that child exits with 127,
  // so it is reaped here.
  if (n == static_cast<ssize_t>(sizeof childError)) {
    if (wait) {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }
    result.error = childError;
    return false;
  }
  // Without wait the pid stays -1: the program is the grandchild.
  if (!wait) return true;
  result.pid = child;
  if (!WaitFor(child, waitLimitMs, result)) {
    result.error = errno;
    return false;
  }
  return true;
}

}  // namespace quelbar::platform
