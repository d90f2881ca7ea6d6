/*
 * Tests the process helpers. SplitCommandLine is checked against a table of command lines, and the
 * quoting functions are checked as its exact inverse. StartProcess runs small shell scripts that
 * Script writes into a TempDir. Those runs cover waiting for an exit code, refused starts with
 * their errno, starting without waiting, and a wait limit. A last test covers hosts that reap
 * children themselves; each such host runs in a forked child through RunInChild, so its SIGCHLD
 * handling stays out of the other tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process/Process.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

using namespace quelbar::platform;
using quelbar::test::ReadWholeFile;
using quelbar::test::TempDir;
using quelbar::test::WriteWholeFile;

namespace {
// Puts body under a /bin/sh first line and makes it executable (0755), so StartProcess can run the
// returned path directly as the program.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
  std::string path = dir.File(name);
  WriteWholeFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}
}  // namespace

TEST(CommandLine, SplitsByWindowsRules) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"\"C:/Program Files/x.exe\" a b", {"C:/Program Files/x.exe", "a", "b"}},
      {"pr\\\"og a", {"pr\\og a"}},  // no escapes in the program name: the quote opens a group
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\b \\\"x\\\"", {"p", "a\\\\b", "\"x\""}},
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},
      {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},
      {"p \"\"", {"p", ""}},
      {"p ; rm -rf / | $(x)", {"p", ";", "rm", "-rf", "/", "|", "$(x)"}},
  };
  // The input line goes into the failure message, so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

// Quoting each argument and splitting the line back must give it unchanged. Neighbours on both
// sides show that a quoted argument, even one ending in backslashes or quotes, does not spill into
// the next.
TEST(CommandLine, QuotingIsTheInverseOfSplitting) {
  const std::string args[] = {"", "plain", "two words", "tab\there", "q\"uote", "trail\\", "a\\\"b",
                              "\\\\server\\share dir\\", "\"", "x \\\\\""};
  for (const std::string& a : args) {
    std::string line = "prog " + QuoteArgument(a) + " /regserver";
    EXPECT_EQ(SplitCommandLine(line), (std::vector<std::string>{"prog", a, "/regserver"})) << a;
  }
  // QuoteProgramName reports through its bool and writes the quoted text into the out parameter.
  std::string quoted;
  ASSERT_TRUE(QuoteProgramName("/opt/my tools/server", quoted));
  EXPECT_EQ(SplitCommandLine(quoted + " x")[0], "/opt/my tools/server");
  // A name holding a double quote is refused, since quotes in the program name cannot be escaped
  // (see the program-name case in the table above).
  EXPECT_FALSE(QuoteProgramName("bad\"name", quoted));
}

// The script prints each argument it got on its own line and exits 3. Arguments carrying blanks,
// $( ) and ; | & must arrive byte for byte.
TEST(StartProcess, PassesArgumentsExactlyAndWaits) {
  TempDir dir;
  std::string out = dir.File("args.txt");
  std::string prog = Script(dir, "echo args", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\nexit 3\n");
  ProcessResult r;
  // The arguments are dir as working directory, true to wait, and -1 for no limit (against 50 in
  // the wait-limit test).
  ASSERT_TRUE(StartProcess({prog, "a b", "$(touch pwned)", ";|&"}, dir.path(), true, -1, r));
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(ReadWholeFile(out), "a b\n$(touch pwned)\n;|&\n");
  // pwned is looked for in dir, the working directory, where a relative touch run by a shell would
  // have made it.
  EXPECT_NE(::access(dir.File("pwned").c_str(), F_OK), 0);
}

// A missing absolute path and a name not found on PATH both give ENOENT in r.error. A file without
// execute permission gives EACCES, and an empty argument list is refused.
TEST(StartProcess, RefusedStartsReportTheError) {
  ProcessResult r;
  EXPECT_FALSE(StartProcess({"/nonexistent/program"}, "", true, -1, r));
  EXPECT_EQ(r.error, ENOENT);
  EXPECT_FALSE(StartProcess({"no-such-program-on-path-xyz"}, "", false, -1, r));
  EXPECT_EQ(r.error, ENOENT);
  TempDir dir;
  std::string notExec = dir.File("plain");
  WriteWholeFile(notExec, "data");
  EXPECT_FALSE(StartProcess({notExec}, "", false, -1, r));
  EXPECT_EQ(r.error, EACCES);
  EXPECT_FALSE(StartProcess({}, "", true, -1, r));
}

TEST(StartProcess, NoWaitReturnsAtOnceAndLeavesNoZombie) {
  TempDir dir;
  std::string marker = dir.File("done");
  std::string prog = Script(dir, "slow", "sleep 0.2\ntouch '" + marker + "'\n");
  // Other tests may have left children of their own (a program past its wait limit):
  // only the children this start adds count.
  const std::set<pid_t> before = quelbar::test::OwnChildren();
  ProcessResult r;
  ASSERT_TRUE(StartProcess({prog}, "", false, -1, r));
  EXPECT_FALSE(r.exited);
  // Polls up to 200 × 20 ms = 4 s for the marker that the script touches after its 0.2 s sleep.
  for (int i = 0; i < 200 && ::access(marker.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
  // The program was never our child: nothing is left to wait for, nor a zombie.
  for (pid_t child : quelbar::test::OwnChildren()) EXPECT_EQ(before.count(child), 1u) << child;
}

// The script sleeps 0.5 s against a 50 ms limit. The start still succeeds, with timedOut set and
// exited clear.
TEST(StartProcess, WaitLimitLeavesTheProgramRunning) {
  TempDir dir;
  std::string prog = Script(dir, "hang", "sleep 0.5\n");
  ProcessResult r;
  ASSERT_TRUE(StartProcess({prog}, "", true, 50, r));
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.exited);
}

// Each pair of host SIGCHLD handling and wait limit (none, or 10 s) runs in its own forked child.
// The child returns 0 on a pass, 2 if not reported as exited, 3 for a wrong code, or 10 plus the
// errno mod 100 if the start failed (an errno of 2 gives 12).
TEST(StartProcess, AChildTheHostReapedHasEndedWithAnUnknownExitCode) {
  using quelbar::test::ChildReaping;
  for (ChildReaping host : {ChildReaping::IgnoresSigchld, ChildReaping::ReapsInHandler}) {
    for (int limitMs : {-1, 10000}) {
      const int result = quelbar::test::RunInChild([host, limitMs] {
        quelbar::test::HandleSigchldAs(host);
        ProcessResult r;
        if (!StartProcess({"/bin/sh", "-c", "sleep 0.1; exit 3"}, "", true, limitMs, r)) return 10 + r.error % 100;
        if (!r.exited || r.timedOut) return 2;
        // The host may have taken the status first; a status we did get is right.
        return r.exitCode == 3 || r.exitCode == -1 ? 0 : 3;
      });
      EXPECT_EQ(result, 0) << "host " << int(host) << ", limit " << limitMs;
    }
  }
}
