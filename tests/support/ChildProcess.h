// Runs test code in a forked child, for crashes that must end a process and for
// writers that must be separate processes.
#pragma once

#include <sys/types.h>

#include <functional>

namespace quelbar::test {

// Forks; the child runs body and leaves with _exit(its result), so that nothing of
// the parent (test framework, buffered output) runs twice. -1 when fork fails.
pid_t StartChild(const std::function<int()>& body);
// Waits for the child: its exit code, or -1 when it was ended by a signal.
int WaitChild(pid_t pid);
// StartChild and WaitChild in one.
int RunInChild(const std::function<int()>& body);

}  // namespace quelbar::test
