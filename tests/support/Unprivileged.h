// Runs test code as a user without special rights: root passes every permission check,
// so the refusals an ordinary user meets (a folder it may not write, another user's
// file in a shared folder) need a process that has given its rights up.
#pragma once

#include <functional>
#include <string>

namespace quelbar::test {

// RunUnprivileged's result when the machine has no such user to become.
constexpr int kNoUnprivilegedUser = -3;

// Runs body in a forked child and gives its exit code (-1 when a signal ended it). As
// root the child first becomes the user "nobody" (its group, no others); any other user
// runs body as itself. kNoUnprivilegedUser when root could not switch: the caller skips.
// The folders body works in must be open to that user (OpenToEveryone).
int RunUnprivileged(const std::function<int()>& body);
// Whether this process runs as root, so that RunUnprivileged drops rights and files may
// belong to a user other than the one that runs body.
bool RunningAsRoot();
// Lets every user enter and read the folder (mode 0755), for the folders above the ones
// an unprivileged child works in.
void OpenToEveryone(const std::string& folder);

}  // namespace quelbar::test
