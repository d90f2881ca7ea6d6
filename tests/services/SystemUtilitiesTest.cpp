/*
 * Checks the system helpers: the fixed layout of a trace line, when and how Trace appends to the
 * TRACE file in the scratch folder, the user name, error texts, temporary folder and file names,
 * and the folder browser callback. TraceTest gives each test a fresh temporary root with a scratch
 * folder, and sets the trace switch and folder through the shared TZYRVariables overrides, so
 * Configure must run before Trace. Several cases put a link, FIFO, folder or loosely permitted
 * file at the trace name and check that Trace writes nothing through it and never blocks.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "services/SystemUtilities.h"
#include "services/TZYRVariables.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempLocations.h"

using namespace quelbar;
using quelbar::test::ReadWholeFile;
using quelbar::test::TempLocations;
using quelbar::test::WriteWholeFile;

namespace fs = std::filesystem;

namespace {

// Converts calendar numbers to the bases of std::tm: the year counts from 1900 and the month from
// 0, so At(2026, 3, 5, 7, 8, 9) gives tm_year 126 and tm_mon 2; every other field stays zero from
// the value-initialisation.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

class TraceTest : public ::testing::Test {
 protected:
  TempLocations where;
  // These initialisers read where, so where must stay declared above them: members are built in
  // declaration order, and moving it below would call root() on an object not yet built.
  std::string scratch = where.root() + "/scratch";
  std::string traceFile = scratch + "/TRACE";

  // The scratch folder must exist before any Trace, because Trace does not create a missing
  // folder, as the last trace case shows.
  void SetUp() override { fs::create_directories(scratch); }
  void Configure(const std::string& traceSwitch, const std::string& folder) {
    auto& overrides = TZYRVariables::Instance()->overrides;
    overrides["ZYRTRC"] = traceSwitch;
    overrides["ZYRSCR"] = folder + "/";  // folders are configured with their separator
  }
};

}  // namespace

// The day is right-aligned in three characters, followed by a two-digit month, a four-digit year
// and a 24-hour time. The category is padded with blanks to eight characters but never cut, so
// "abc" gets five blanks and "TENLETTERS" stays whole. A null category or message is written as
// nothing.
TEST(TraceLine, FollowsTheFixedLayout) {
  struct Case {
    std::tm time;
    const char* category;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {At(2026, 3, 5, 7, 8, 9), "abc", "started", "  5.03.2026 07:08:09 abc     :started\n"},
      {At(1999, 12, 31, 23, 59, 59), "TENLETTERS", "x", " 31.12.1999 23:59:59 TENLETTERS:x\n"},
      {At(2026, 1, 10, 0, 0, 0), "EIGHTCHR", "", " 10.01.2026 00:00:00 EIGHTCHR:\n"},
      // The message is text, never a format.
      {At(2026, 6, 1, 12, 0, 0), "run", "100% %s %n", "  1.06.2026 12:00:00 run     :100% %s %n\n"},
      {At(2026, 6, 1, 12, 0, 0), nullptr, nullptr, "  1.06.2026 12:00:00         :\n"},
  };
  // Streaming the expected line names the failing row in the report.
  for (const Case& c : cases) EXPECT_EQ(FormatTraceLine(c.time, c.category, c.message), c.line) << c.line;
}

TEST_F(TraceTest, AppendsLinesOnlyWhenSwitchedOn) {
  Configure("OFF", scratch);
  EXPECT_FALSE(IsTracing());
  Trace("cat", "not written");
  EXPECT_FALSE(fs::exists(traceFile));

  Configure("ON", scratch);
  EXPECT_TRUE(IsTracing());
  Trace("cat", "first");
  Trace("category10", "second");
  std::string log = ReadWholeFile(traceFile);
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  EXPECT_NE(log.find(" cat     :first\n"), std::string::npos);
  // A ten-character category overruns the eight-character field, so the colon follows it directly.
  EXPECT_NE(log.find(" category10:second\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(traceFile.c_str(), &st), 0);
  // A new trace file is readable and writable by its owner only; masking with 0777 drops the
  // file-type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceTest, KeepsWhatIsThereAndFollowsNoPlantedLink) {
  Configure("ON", scratch);
  // The mode is narrowed right after writing because Trace adds nothing to a file that group or
  // others may read or write, as a later case checks; otherwise the written file's mode would
  // depend on the umask.
  WriteWholeFile(traceFile, "earlier line\n");
  ::chmod(traceFile.c_str(), 0600);
  Trace("cat", "more");
  // rfind starting at 0 can only match at offset 0, so this checks that the old text still begins
  // the file after the append.
  EXPECT_EQ(ReadWholeFile(traceFile).rfind("earlier line\n", 0), 0u);

  fs::remove(traceFile);
  std::string victim = where.root() + "/victim";
  WriteWholeFile(victim, "precious");
  // The trace name now links to another of the user's files, and Trace must not write through the
  // link, so that file keeps its text.
  fs::create_symlink(victim, traceFile);
  Trace("cat", "through the link");
  EXPECT_EQ(ReadWholeFile(victim), "precious");
}

// Each Trace runs in a child process bounded by RunInChildWithin, so an open that waits for a FIFO
// reader fails the expectation instead of hanging the whole run.
TEST_F(TraceTest, APlantedFifoNeitherBlocksNorReadsTheLines) {
  Configure("ON", scratch);
  ASSERT_EQ(::mkfifo(traceFile.c_str(), 0666), 0);
  // No reader: opening for writing would wait for one for ever.
  EXPECT_EQ(test::RunInChildWithin(5000, [] {
              Trace("cat", "secret");
              return 0;
            }),
            0);
  // A reader waiting: it must get nothing.
  const int reader = ::open(traceFile.c_str(), O_RDONLY | O_NONBLOCK);
  // The reader is opened non-blocking first, so the child's open for writing would find a reader
  // and could succeed; Trace must still send nothing.
  ASSERT_GE(reader, 0);
  EXPECT_EQ(test::RunInChildWithin(5000, [] {
              Trace("cat", "secret");
              return 0;
            }),
            0);
  char buffer[256];
  // read gives 0 once no writer is left, or -1 on a non-blocking descriptor when no one wrote;
  // either way no byte arrived, so anything above 0 fails.
  EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
  ::close(reader);
}

TEST_F(TraceTest, AFileOthersMayReadOrThatIsNotTheUsersGetsNothing) {
  Configure("ON", scratch);
  // Each mode adds group or other permissions to the owner's read and write: 0640 and 0604 let
  // them read, 0620 and 0602 let them write, and 0666 allows both. Any such bit makes Trace leave
  // the file empty.
  for (mode_t mode : {0666, 0640, 0604, 0620, 0602}) {
    WriteWholeFile(traceFile, "");
    ASSERT_EQ(::chmod(traceFile.c_str(), mode), 0);
    Trace("cat", "command line with a password");
    EXPECT_EQ(ReadWholeFile(traceFile), "") << std::oct << mode;
  }
  // Handing the file to another owner needs root, so this part runs only as root. A 0600 file that
  // belongs to someone else must get nothing either.
  if (::geteuid() == 0) {  // only root can give a file away
    WriteWholeFile(traceFile, "");
    ASSERT_EQ(::chmod(traceFile.c_str(), 0600), 0);
    ASSERT_EQ(::chown(traceFile.c_str(), 65534, 65534), 0);
    Trace("cat", "command line with a password");
    EXPECT_EQ(ReadWholeFile(traceFile), "");
  }
  // A second name of a file of the user's own.
  fs::remove(traceFile);
  const std::string other = where.root() + "/private";
  WriteWholeFile(other, "mine\n");
  ASSERT_EQ(::chmod(other.c_str(), 0600), 0);
  // The trace name becomes a second hard link to an owner-only file of the user's own, so owner
  // and mode both pass, and still the file must get no line.
  fs::create_hard_link(other, traceFile);
  Trace("cat", "command line with a password");
  EXPECT_EQ(ReadWholeFile(other), "mine\n");
  fs::remove(traceFile);
  fs::create_directory(traceFile);
  // A folder at the trace name cannot be opened as a file; Trace must lose the line without
  // throwing.
  EXPECT_NO_THROW(Trace("cat", "into a folder"));
}

TEST_F(TraceTest, ALineBreakInATextCannotForgeALine) {
  Configure("ON", scratch);
  // Carriage returns and line feeds in the message are written as the two characters backslash-r
  // and backslash-n, so one call always yields exactly one physical line.
  Trace("cat", "first\n 1.01.2026 00:00:00 admin   :forged\r\nlast");
  // The category is escaped the same way. Escaped, it is ten characters long, so it gets no
  // padding.
  Trace("two\nlines", "x");
  const std::string log = ReadWholeFile(traceFile);
  ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\r'), 0) << log;
  EXPECT_NE(log.find(" cat     :first\\n 1.01.2026 00:00:00 admin   :forged\\r\\nlast\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" two\\nlines:x\n"), std::string::npos) << log;
}

TEST_F(TraceTest, MissingScratchFolderLosesTheLineQuietly) {
  // The folder named here does not exist, and Trace must create neither it nor any folder above
  // it.
  Configure("ON", where.root() + "/no/such/folder");
  Trace("cat", "lost");
  EXPECT_FALSE(fs::exists(where.root() + "/no"));
  // Nothing of the lost line is held back for a later one.
  Configure("ON", scratch);
  // Only one line may appear after switching to a real folder, which shows the lost text was
  // dropped rather than kept for the next write.
  Trace("cat", "kept");
  const std::string log = ReadWholeFile(traceFile);
  EXPECT_EQ(log.find("lost"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST(SystemUtilities, CurrentUserNameIsTheEffectiveUser) {
  // getpwuid returns null for a user id without an entry, and then CurrentUserName must give
  // "unknown".
  struct passwd* entry = ::getpwuid(::geteuid());
  EXPECT_EQ(CurrentUserName(), entry ? entry->pw_name : "unknown");
}

TEST(SystemUtilities, ErrorTexts) {
  // The texts are the C library's messages for these error numbers. A number the library does not
  // know gives an empty text, not a generic message.
  EXPECT_EQ(ErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(ErrorText(987654), "");
  errno = EACCES;
  EXPECT_EQ(LastErrorText(), "Permission denied");
}

TEST(SystemUtilities, TempPathAndFileNames) {
  TempLocations where;
  where.SetEnv("TMPDIR", where.root());
  // An absolute TMPDIR comes back with a separator added. A relative one gives an empty path, and
  // an unset one falls back to /tmp/.
  EXPECT_EQ(TempPath(), where.root() + "/");
  where.SetEnv("TMPDIR", "relative/dir");
  EXPECT_EQ(TempPath(), "");
  where.SetEnv("TMPDIR", std::nullopt);
  EXPECT_EQ(TempPath(), "/tmp/");

  // The folder may be given with or without its trailing separator, and two calls must give two
  // different names.
  std::string first = TempFileName(where.root(), "quelbar");
  std::string second = TempFileName(where.root() + "/", "q");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  // Only the first three characters of the prefix go into the name, so "quelbar" starts it with
  // "que", and the name ends in ".TMP".
  EXPECT_EQ(fs::path(first).filename().string().substr(0, 3), "que");
  EXPECT_EQ(fs::path(first).extension(), ".TMP");
  EXPECT_EQ(fs::path(first).parent_path(), fs::path(where.root()));
  // The name is reserved by creating an empty regular file in the folder.
  EXPECT_TRUE(fs::is_regular_file(first));
  EXPECT_EQ(fs::file_size(first), 0u);

  // Counting the entries before and after shows that the failing calls below leave no file behind.
  std::size_t before = std::distance(fs::directory_iterator(where.root()), fs::directory_iterator());
  EXPECT_EQ(TempFileName(where.root(), ""), "");
  EXPECT_EQ(TempFileName("", "pre"), "");
  // An empty prefix, an empty folder, a prefix with a parent reference or a folder that does not
  // exist each give an empty name.
  EXPECT_EQ(TempFileName(where.root(), "../x"), "");
  EXPECT_EQ(TempFileName(where.root() + "/missing", "pre"), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(where.root()), fs::directory_iterator()), long(before));
}

namespace {

struct RecordingBrowser : gui::FolderBrowserWindow {
  std::vector<std::string> calls;
  void SetSelection(const std::string& folder) override { calls.push_back("select " + folder); }
  void SetStatusText(const std::string& text) override { calls.push_back("status " + text); }
};

}  // namespace

TEST(SystemUtilities, BrowseFolderCallbackPreselectsAndShowsTheSelection) {
  RecordingBrowser browser;
  BrowseInitialFolder = "/data/projects";
  // The initialised message preselects BrowseInitialFolder, and a selection change with a path
  // shows that path as the status text.
  EXPECT_EQ(BrowseFolderCallback(&browser, gui::BFFM_INITIALIZED, nullptr, 0), 0);
  EXPECT_EQ(BrowseFolderCallback(&browser, gui::BFFM_SELCHANGED, "/data/other", 0), 0);
  EXPECT_EQ(BrowseFolderCallback(&browser, gui::BFFM_SELCHANGED, nullptr, 0), 0);  // no folder of the file system
  // A selection without a path and an unknown message number make no call, and every message
  // returns 0.
  EXPECT_EQ(BrowseFolderCallback(&browser, 99, "/ignored", 0), 0);
  EXPECT_EQ(browser.calls, (std::vector<std::string>{"select /data/projects", "status /data/other"}));
  // BrowseInitialFolder is a global, so it is cleared to keep later tests from seeing this folder.
  BrowseInitialFolder.clear();
}
