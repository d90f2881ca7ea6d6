// Starting programs: an argument list handed to execve, never a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quelbar::platform {

struct ProcessResult {
  int error = 0;          // errno of a refused start (ENOENT for a program not found)
  pid_t pid = -1;         // the program waited for; -1 for a start without waiting
  bool exited = false;    // waited for and ended
  int exitCode = -1;      // exit status, or 128 + signal number; -1 when unknown (the
                          // host reaped the program, so its status never reached us)
  bool timedOut = false;  // the wait limit passed; the program runs on and is reaped later
};

// Starts argv[0] (searched on PATH when it holds no "/") with argv as its arguments.
// workingDirectory empty: the caller's. With wait, blocks until the program ends or
// waitLimitMs passes (negative: no limit). Without wait it returns once the program
// runs; it is started through an intermediate child, so it is never left a zombie
// and the host's SIGCHLD handling is not touched. True when the program was started;
// a waited-for program that a host ignoring SIGCHLD, or reaping children itself, has
// taken away counts as ended, with exit code -1.
bool StartProcess(const std::vector<std::string>& argv, const std::string& workingDirectory, bool wait,
                  int waitLimitMs, ProcessResult& result);

// The file StartProcess would run for program name: name itself when it holds a "/",
// else the first executable file of that name in a folder of PATH. False when there
// is none.
bool FindProgram(const std::string& name, std::string& path);

// Splits a command line into arguments by the Windows rules: the program name ends at
// the first blank unless quoted (no escapes in it); later arguments honour quotes and
// backslashes before quotes.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Quotes one argument so that SplitCommandLine gives it back unchanged.
std::string QuoteArgument(const std::string& argument);

// Quotes a program name (the first item of a command line). False when the name
// cannot stand first on a command line: it contains a double quote.
bool QuoteProgramName(const std::string& program, std::string& quoted);

}  // namespace quelbar::platform
