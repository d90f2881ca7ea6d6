// Runs test code in a forked child, for crashes that must end a process and for
// writers that must be separate processes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <set>

namespace quelbar::test {

// Forks; the child runs body and leaves with _exit(its result), so that nothing of
// the parent (test framework, buffered output) runs twice. -1 when fork fails.
pid_t StartChild(const std::function<int()>& body);
// Waits for the child: its exit code, or -1 when it was ended by a signal.
int WaitChild(pid_t pid);
// StartChild and WaitChild in one.
int RunInChild(const std::function<int()>& body);
// The processes, running or zombie, whose parent is this process. Read from /proc, so
// that a test can ask about the children it made without reaping those of others, as
// waitpid(-1) would.
std::set<pid_t> OwnChildren();
// RunInChild with a deadline, for code that might block for ever: a child still
// running after limitMs is killed and kTimedOut returned.
constexpr int kTimedOut = -2;
int RunInChildWithin(int limitMs, const std::function<int()>& body);

// How a host program may treat its children behind the library's back: for a
// child process that plays such a host.
enum class ChildReaping { IgnoresSigchld, ReapsInHandler };
// Sets the calling process's SIGCHLD handling to that kind, for good.
void HandleSigchldAs(ChildReaping kind);

}  // namespace quelbar::test
