/*
 * Tests for TqwRunProgram: how it turns a command line into a started program, what it returns and
 * puts in errorText when that fails, how it traces, and how it behaves without waiting, with a
 * wait limit and under different SIGCHLD handling. The fixture gives each test a temporary root,
 * writes small shell scripts there and can switch tracing on, so the trace lands in root/TRACE.
 * Each test calls Run or Execute, then checks the result, errorText, processInfo and the files the
 * scripts leave.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "services/TQWError.h"
#include "services/TZYRVariables.h"
#include "services/TqwRunProgram.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempLocations.h"

using namespace quelbar;
using quelbar::test::OwnChildren;
using quelbar::test::ReadWholeFile;
using quelbar::test::TempLocations;
using quelbar::test::WriteWholeFile;

namespace fs = std::filesystem;

namespace {

class RunProgramTest : public ::testing::Test {
 protected:
  TempLocations where;
  // Where the tests expect the trace once TraceOn has pointed ZYRSCR at the root.
  std::string traceFile = where.root() + "/TRACE";

  void TraceOn() {
    // The overrides belong to the shared TZYRVariables instance, not to the fixture.
    auto& overrides = TZYRVariables::Instance()->overrides;
    overrides["ZYRTRC"] = "ON";
    overrides["ZYRSCR"] = where.root() + "/";
  }
  // A program that writes its arguments, one a line, to out.
  std::string ArgumentWriter(const std::string& folder, const std::string& out) {
    // The blank in the file name forces the command line to quote the program path.
    std::string path = folder + "/write args";
    // Each argument goes on its own line, so the output file shows exactly how the command line
    // was split.
    WriteWholeFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out + "'\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  // A program that creates done after a pause.
  std::string SlowProgram(const std::string& pause, const std::string& done) {
    std::string program = where.root() + "/slow";
    WriteWholeFile(program, "#!/bin/sh\nsleep " + pause + "\n: > '" + done + "'\n");
    ::chmod(program.c_str(), 0755);
    return program;
  }
  bool WaitForFile(const std::string& path) {
    // Polls up to 1000 times at 5 ms, about five seconds, before giving up.
    for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return fs::exists(path);
  }
};

}  // namespace

TEST_F(RunProgramTest, EmptyCommandLineThrowsBeforeAnythingElse) {
  TraceOn();
  TqwRunProgram run("start");
  run.errorText = "kept";
  try {
    run.Execute();
    FAIL() << "no error";
  } catch (const TqwRunProgramError& error) {
    EXPECT_EQ(error.what(), "Command line not given.");
  }
  // An empty command line is refused before errorText is touched and before any trace line is
  // written.
  EXPECT_THROW(run.Run(""), TqwRunProgramError);
  EXPECT_EQ(run.errorText, "kept");
  EXPECT_FALSE(fs::exists(traceFile));
}

TEST_F(RunProgramTest, RefusedStartGivesFalseAndTheErrorText) {
  TqwRunProgram run("start");
  EXPECT_FALSE(run.Run("/no/such/program --flag"));
  EXPECT_EQ(run.errorText,
            "Program failed to execute properly. Command line: \"/no/such/program --flag\". "
            "Error message: No such file or directory");
  // Blanks alone are not treated as an empty command line: the start is tried, fails and quotes
  // the line as given.
  EXPECT_FALSE(run.Run("   "));
  EXPECT_NE(run.errorText.find("Command line: \"   \""), std::string::npos);
}

TEST_F(RunProgramTest, ArgumentsArriveWholeAndShellCharactersAsText) {
  std::string folder = where.root() + "/dir with blanks";
  fs::create_directories(folder);
  std::string out = where.root() + "/args";
  std::string program = ArgumentWriter(folder, out);
  std::string marker = where.root() + "/pwned";
  TqwRunProgram run("start");
  // Quoted words, escaped quotes and shell syntax mixed into one command line.
  ASSERT_TRUE(run.Run("\"" + program + "\" \"two words\" \"say \\\"hi\\\"\" ; touch " + marker + " $(touch " + marker +
                      ") `id` |"))
      << run.errorText;
  EXPECT_TRUE(run.errorText.empty());
  EXPECT_TRUE(run.processInfo.exited);
  // Every token, including ;, $( and |, arrives as a literal argument, so no shell interprets the
  // line.
  EXPECT_EQ(ReadWholeFile(out),
            "two words\nsay \"hi\"\n;\ntouch\n" + marker + "\n$(touch\n" + marker + ")\n`id`\n|\n");
  // touch never ran, by either the ; or the $( ) route.
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RunProgramTest, TraceLineCarriesCategoryAndCommandLine) {
  TraceOn();
  std::string program = "\"" + ArgumentWriter(where.root(), where.root() + "/args") + "\"";
  TqwRunProgram run("Starter");
  // With trace off nothing is written, even though ZYRTRC is ON.
  run.trace = false;
  ASSERT_TRUE(run.Run(program + " quiet"));
  EXPECT_FALSE(fs::exists(traceFile));
  run.trace = true;
  ASSERT_TRUE(run.Run(program + " loud"));
  std::string log = ReadWholeFile(traceFile);
  // The trace line holds the category, then " :", then the command line exactly as passed.
  EXPECT_NE(log.find(" Starter :" + program + " loud\n"), std::string::npos) << log;
}

TEST_F(RunProgramTest, StartWithoutWaitingLeavesNoChildBehind) {
  std::string done = where.root() + "/done";
  std::string program = SlowProgram("0.2", done);
  // Only the children this run adds count: another test's may still be about.
  const std::set<pid_t> before = OwnChildren();
  TqwRunProgram run("start");
  run.wait = false;
  ASSERT_TRUE(run.Run(program));
  // The script sleeps 0.2 s, so done cannot exist yet if Run did not wait.
  EXPECT_FALSE(fs::exists(done));  // returned while the program runs
  ASSERT_TRUE(WaitForFile(done));
  // The program is no child of ours, so nothing is left to reap or to become a zombie.
  for (pid_t child : OwnChildren()) EXPECT_EQ(before.count(child), 1u) << child;
}

TEST_F(RunProgramTest, WaitLimitEndsTheWaitNotTheProgram) {
  std::string done = where.root() + "/done";
  std::string program = SlowProgram("0.5", done);
  TqwRunProgram run("start");
  // The 50 ms limit is far shorter than the script's 0.5 s sleep.
  run.waitLimitMs = 50;
  EXPECT_FALSE(run.Run(program));
  EXPECT_EQ(run.errorText, "Program did not end within 50 ms. Command line: \"" + program + "\".");
  EXPECT_TRUE(run.processInfo.timedOut);
  // The script still finishes after the wait was abandoned.
  EXPECT_TRUE(WaitForFile(done));
}

TEST_F(RunProgramTest, AProgramThatRanIsASuccessWhateverTheHostDoesWithChildren) {
  using test::ChildReaping;
  for (ChildReaping host : {ChildReaping::IgnoresSigchld, ChildReaping::ReapsInHandler}) {
    for (int limitMs : {-1, 10000}) {
      // Runs in a separate process so that changing SIGCHLD handling does not touch the test
      // runner; 1 and 2 tell which check failed.
      const int result = test::RunInChild([host, limitMs] {
        test::HandleSigchldAs(host);
        TqwRunProgram run("start");
        run.waitLimitMs = limitMs;
        if (!run.Run("/bin/sh -c \"sleep 0.1; exit 0\"")) return 1;
        return run.errorText.empty() ? 0 : 2;
      });
      EXPECT_EQ(result, 0) << "host " << int(host) << ", limit " << limitMs;
    }
  }
}
