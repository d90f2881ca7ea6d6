#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/file/FileSystem.h"
#include "services/FStream.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/FlockAsOnNfs.h"
#include "tests/support/HeldClock.h"
#include "tests/support/TempDir.h"

using quelbar::FStream;
using quelbar::test::HeldClockFileSystem;
using quelbar::test::LetTheClockPassTheLastChange;
using quelbar::test::ReadWholeFile;
using quelbar::test::RunInChild;
using quelbar::test::ScopedFileSystem;
using quelbar::test::TempDir;
using quelbar::test::WriteWholeFile;

class FStreamTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.File("data.bin");
};

TEST_F(FStreamTest, ClosedStreamIsNotOk) {
  FStream s;
  EXPECT_FALSE(s.IsOk());
  s.Close();
  s.Close();
  EXPECT_FALSE(s.IsOk());
  char b;
  EXPECT_FALSE(s.Read(&b, 1, true));
}

TEST_F(FStreamTest, OpenDispositions) {
  FStream s;
  EXPECT_FALSE(s.Open(path.c_str(), 1, false));
  EXPECT_FALSE(s.Open(path.c_str(), 6, false));
  ASSERT_TRUE(s.Open(path.c_str(), 1, true));
  EXPECT_EQ(s.Size(), 0u);
  s.Close();

  WriteWholeFile(path, "hello world");
  ASSERT_TRUE(s.Open(path.c_str(), 0, false));
  ASSERT_TRUE(s.Write("HE", 2, false));
  s.Close();
  EXPECT_EQ(ReadWholeFile(path), "HEllo world");  // no truncation outside 6 and 7

  ASSERT_TRUE(s.Open(path.c_str(), 6, false));
  EXPECT_EQ(s.Size(), 0u);
  s.Close();
  EXPECT_EQ(ReadWholeFile(path), "");

  EXPECT_FALSE(s.Open(dir.path().c_str(), 1, false));  // a folder
  EXPECT_FALSE(s.Open(path.c_str(), 8, false));
  EXPECT_FALSE(s.Open(path.c_str(), -1, false));
}

TEST_F(FStreamTest, NewFilesFollowTheUmask) {
  mode_t old = ::umask(022);
  FStream s;
  ASSERT_TRUE(s.Open(path.c_str(), 0, true));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FStreamTest, AllOrNothingAndStickyOk) {
  WriteWholeFile(path, "12345");
  FStream s;
  ASSERT_TRUE(s.Open(path.c_str(), 0, false));
  char buf[8];
  EXPECT_FALSE(s.Read(buf, 8, false));
  EXPECT_EQ(s.LastRead(), 5u);
  EXPECT_FALSE(s.IsOk());
  EXPECT_FALSE(s.Write("x", 1, false));  // sticky: nothing written
  EXPECT_EQ(ReadWholeFile(path), "12345");
  EXPECT_FALSE(s.Flush());

  ASSERT_TRUE(s.Seek(0, 0));  // a successful seek ends the failed state
  EXPECT_TRUE(s.Read(buf, 8, true));
  EXPECT_EQ(s.LastRead(), 5u);
  EXPECT_TRUE(s.IsOk());
  EXPECT_TRUE(s.Read(buf, 8, true));  // at the end: succeeds with nothing
  EXPECT_EQ(s.LastRead(), 0u);

  s.Read(buf, 1, false);
  EXPECT_FALSE(s.IsOk());
  s.ResetError();
  EXPECT_TRUE(s.IsOk());
  EXPECT_TRUE(s.Write("6", 1, false));
  EXPECT_TRUE(s.Flush());
  EXPECT_EQ(ReadWholeFile(path), "123456");
}

TEST_F(FStreamTest, SeekBounds) {
  WriteWholeFile(path, "abcdef");
  FStream s;
  ASSERT_TRUE(s.Open(path.c_str(), 1, false));
  EXPECT_TRUE(s.Seek(-2, 2));
  EXPECT_EQ(s.Tell(), 4u);
  EXPECT_FALSE(s.Seek(-1, 0));
  EXPECT_FALSE(s.IsOk());
  EXPECT_EQ(s.Tell(), 4u);  // a refused move leaves the position
  EXPECT_FALSE(s.Seek(-7, 2));
  EXPECT_TRUE(s.SeekTo(1, 1));
  EXPECT_EQ(s.Tell(), 5u);
  EXPECT_FALSE(s.SetPos(0xFFFFFFFFLL, 0));
  EXPECT_TRUE(s.SetPos(0xFFFFFFFELL, 0));
  EXPECT_FALSE(s.Seek(0, 3));
}

// Reads are positioned reads and seeks are kept by the stream until a write needs the
// file there: every mix of the two must still land where the position says.
TEST_F(FStreamTest, ReadsWritesAndSeeksMeetAtTheStreamsPosition) {
  WriteWholeFile(path, "abcdefgh");
  FStream s;
  ASSERT_TRUE(s.Open(path.c_str(), 0, false));
  char buf[4] = {};
  ASSERT_TRUE(s.Read(buf, 3, false));
  EXPECT_EQ(std::string(buf, 3), "abc");
  ASSERT_TRUE(s.Write("XY", 2, false));  // right after the read, no seek between
  EXPECT_EQ(s.Tell(), 5u);
  ASSERT_TRUE(s.Seek(1, 1));
  ASSERT_TRUE(s.Read(buf, 2, false));
  EXPECT_EQ(std::string(buf, 2), "gh");
  ASSERT_TRUE(s.Seek(0, 0));
  ASSERT_TRUE(s.Write("1", 1, false));
  ASSERT_TRUE(s.Read(buf, 2, false));  // right after the write
  EXPECT_EQ(std::string(buf, 2), "bc");
  ASSERT_TRUE(s.Write("Z", 1, false));
  ASSERT_TRUE(s.Seek(-1, 2));
  ASSERT_TRUE(s.Write("!", 1, false));
  EXPECT_TRUE(s.Read(buf, 1, true));
  EXPECT_EQ(s.LastRead(), 0u);
  ASSERT_TRUE(s.Seek(2, 0));
  ASSERT_TRUE(s.Seek(0, 0));  // back where the file was left: still written there
  ASSERT_TRUE(s.Write("0", 1, false));
  s.Close();
  EXPECT_EQ(ReadWholeFile(path), "0bcZYfg!");
}

// Reads served from bytes read ahead leave the stream where reading the file leaves it,
// and a write in between reaches the file at the stream's position and ends the serving.
// A short read is the end of the file.
TEST_F(FStreamTest, ServedReadsMeetTheFileAsItsOwnReadsDo) {
  WriteWholeFile(path, "abcdefgh");
  FStream s;
  ASSERT_TRUE(s.Open(path.c_str(), 0, false));
  // Unlike the file's bytes, to tell where each read came from.
  const std::string ahead = "CDEF";
  s.ServeReads(2, ahead.data(), 4);
  char buf[8] = {};
  ASSERT_TRUE(s.Seek(3, 0));
  ASSERT_TRUE(s.Read(buf, 3, false));
  EXPECT_EQ(std::string(buf, 3), "DEF");
  ASSERT_TRUE(s.Write("XY", 2, false));  // lands at 6, after the served read
  ASSERT_TRUE(s.Seek(2, 0));
  ASSERT_TRUE(s.Read(buf, 4, false));
  EXPECT_EQ(std::string(buf, 4), "cdef");
  ASSERT_TRUE(s.Seek(6, 0));
  std::uint32_t got = 0;
  ASSERT_TRUE(s.ReadUpTo(buf, 8, got));
  EXPECT_EQ(std::string(buf, got), "XY");
  EXPECT_TRUE(s.IsOk());
  s.Close();
  EXPECT_EQ(ReadWholeFile(path), "abcdefXY");
}

// Whether this machine's clock stamps the changes of files in folder.
static bool OwnClockStampsTheFolder(const std::string& folder) {
  struct statfs fs {};
  return ::statfs(folder.c_str(), &fs) == 0 &&
         quelbar::platform::StampsChangesWithOwnClock(static_cast<std::uint64_t>(fs.f_type));
}

// The first identity comes from the open's own fstat; a stream that wrote before its
// first identity question tells the file's new state, not the one at the open.
TEST_F(FStreamTest, IdentityIsTheFilesStateBeforeAndAfterOwnWrites) {
  auto expectStat = [&](const quelbar::platform::FileIdentity& identity) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(identity.inode, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(identity.size, static_cast<std::uint64_t>(st.st_size));
    EXPECT_EQ(identity.ctimeSeconds, st.st_ctim.tv_sec);
    EXPECT_EQ(identity.ctimeNanoseconds, st.st_ctim.tv_nsec);
  };
  WriteWholeFile(path, "abc");
  quelbar::platform::FileIdentity identity;
  {
    FStream s;
    ASSERT_TRUE(s.Open(path.c_str(), 0, false));
    ASSERT_TRUE(s.Identity(identity));
    expectStat(identity);
    EXPECT_EQ(identity.size, 3u);
  }
  FStream s;
  ASSERT_TRUE(s.Open(path.c_str(), 0, false));
  ASSERT_TRUE(s.Seek(0, 2));
  ASSERT_TRUE(s.Write("defg", 4, false));
  ASSERT_TRUE(s.Identity(identity));
  expectStat(identity);
  EXPECT_EQ(identity.size, 7u);
}

// The file system an open file lies on is asked once per open; whether the clock has
// passed the file's last change is asked at every look, also after a write of its own.
TEST_F(FStreamTest, AStateIsSettledOnceTheClockPassedItAtEveryLook) {
  const bool ownClock = OwnClockStampsTheFolder(dir.path());
  WriteWholeFile(path, "abc");
  LetTheClockPassTheLastChange();
  FStream s;
  ASSERT_TRUE(s.Open(path.c_str(), 0, false));
  quelbar::platform::FileIdentity identity;
  for (int look = 0; look < 3; ++look) {
    ASSERT_TRUE(s.Identity(identity));
    EXPECT_EQ(identity.settled, ownClock) << look;
  }
  ASSERT_TRUE(s.Seek(0, 2));
  ASSERT_TRUE(s.Write("defg", 4, false));
  LetTheClockPassTheLastChange();
  ASSERT_TRUE(s.Identity(identity));
  EXPECT_EQ(identity.settled, ownClock);
}

// A quick look tells the state as a full look does, and leaves the file system's answer
// pending only while this open has not asked it; Settle gives what the full look gives.
// Until the clock passes a change nothing is pending: the state is not settled.
TEST_F(FStreamTest, AQuickLookLeavesOnlyTheFileSystemsAnswerToSettle) {
  const bool ownClock = OwnClockStampsTheFolder(dir.path());
  HeldClockFileSystem held;
  ScopedFileSystem installed(held.files.get());
  WriteWholeFile(path, "abc");
  held.clock.PassEveryChangeSoFar();
  FStream s;
  ASSERT_TRUE(s.Open(path.c_str(), 0, false));
  quelbar::platform::FileIdentity quick;
  quelbar::platform::FileIdentity full;
  for (int look = 0; look < 2; ++look) {  // from the open's own fstat, then a fresh one
    ASSERT_TRUE(s.QuickIdentity(quick));
    EXPECT_TRUE(quick.settledPending) << look;
    EXPECT_FALSE(quick.settled) << look;
  }
  ASSERT_TRUE(s.Identity(full));
  EXPECT_TRUE(quick.SameState(full));
  s.Settle(quick);
  EXPECT_EQ(quick.settled, full.settled);
  EXPECT_EQ(quick.settled, ownClock);
  EXPECT_FALSE(quick.settledPending);
  ASSERT_TRUE(s.QuickIdentity(quick));  // asked once per open: decided from now on
  EXPECT_FALSE(quick.settledPending);
  EXPECT_EQ(quick.settled, ownClock);
  ASSERT_TRUE(s.Seek(0, 2));
  ASSERT_TRUE(s.Write("defg", 4, false));
  FStream other;
  ASSERT_TRUE(other.Open(path.c_str(), 1, false));
  for (int look = 0; look < 2; ++look) {  // from the open's own fstat, then a fresh one
    ASSERT_TRUE(other.QuickIdentity(quick));
    ASSERT_TRUE(s.Identity(full));
    EXPECT_TRUE(quick.SameState(full));
    EXPECT_EQ(quick.size, 7u);
    EXPECT_FALSE(quick.settledPending) << "the clock has not passed the change";
    EXPECT_FALSE(quick.settled);
    EXPECT_FALSE(full.settled);
  }
  held.clock.PassEveryChangeSoFar();
  ASSERT_TRUE(other.QuickIdentity(quick));
  EXPECT_TRUE(quick.settledPending);
  ASSERT_TRUE(s.Identity(full));
  EXPECT_EQ(full.settled, ownClock);
}

// A writer's stamp settles the state it left within the tick of its change: the mtime,
// from the fine clock, differs from the ctime, and a change of the contents stamps both
// with one time, so no later state can equal the stamped one.
TEST_F(FStreamTest, AStampedStateIsSettledAndNoLaterChangeCanRepeatIt) {
  using quelbar::platform::FileIdentity;
  const auto sameTimes = [](const FileIdentity& s) {
    return s.mtimeSeconds == s.ctimeSeconds && s.mtimeNanoseconds == s.ctimeNanoseconds;
  };
  WriteWholeFile(path, "abc");
  FStream s;
  ASSERT_TRUE(s.Open(path.c_str(), 0, false));
  struct timespec before {};
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &before), 0);
  ASSERT_TRUE(s.Seek(0, 2));
  ASSERT_TRUE(s.Write("d", 1, false));
  FileIdentity marked;
  if (!OwnClockStampsTheFolder(dir.path())) {
    EXPECT_FALSE(s.MarkState(marked));
    return;
  }
  ASSERT_TRUE(s.MarkState(marked));
  EXPECT_TRUE(marked.settled);
  EXPECT_FALSE(sameTimes(marked));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(marked.mtimeSeconds, st.st_mtim.tv_sec);
  EXPECT_EQ(marked.mtimeNanoseconds, st.st_mtim.tv_nsec);
  // The stamp tells when the file changed, a moment late, never before.
  EXPECT_GE(std::make_pair(marked.mtimeSeconds, marked.mtimeNanoseconds),
            std::make_pair(std::int64_t{before.tv_sec}, std::int64_t{before.tv_nsec}));
  FileIdentity look;
  ASSERT_TRUE(s.Identity(look));
  EXPECT_TRUE(look.SameState(marked));
  ASSERT_TRUE(quelbar::platform::CurrentFileSystem().PathIdentity(path, look));
  EXPECT_TRUE(look.SameState(marked));
  // Another program writes in place at once, keeping the size.
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pwrite(fd, "x", 1, 0), 1);
  ::close(fd);
  ASSERT_TRUE(s.Identity(look));
  EXPECT_EQ(look.size, marked.size);
  EXPECT_TRUE(sameTimes(look));
  EXPECT_FALSE(look.SameState(marked));
  // Stamped again: a state of its own.
  FileIdentity again;
  ASSERT_TRUE(s.MarkState(again));
  EXPECT_FALSE(again.SameState(marked));
  // A reader's open does not stamp.
  FStream reader;
  ASSERT_TRUE(reader.Open(path.c_str(), 1, false));
  EXPECT_FALSE(reader.MarkState(again));
}

// Windows sharing: a second open succeeds when its access is within what the first
// shares, and the first's access is within what the second shares.
struct Access {
  bool read, write, shareRead, shareWrite;
};
static const Access kModes[8] = {{1, 1, 1, 0}, {1, 0, 1, 1}, {0, 1, 1, 0}, {1, 1, 0, 0},
                                 {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 1, 1, 0}, {0, 1, 0, 0}};

static bool Compatible(int first, int second) {
  const Access& a = kModes[first];
  const Access& b = kModes[second];
  return (!b.read || a.shareRead) && (!b.write || a.shareWrite) && (!a.read || b.shareRead) &&
         (!a.write || b.shareWrite);
}

TEST_F(FStreamTest, SharingTableAcrossTwoStreams) {
  WriteWholeFile(path, "x");
  for (int first = 0; first < 8; ++first) {
    for (int second = 0; second < 8; ++second) {
      FStream a, b;
      ASSERT_TRUE(a.Open(path.c_str(), first, false)) << first;
      EXPECT_EQ(b.Open(path.c_str(), second, false), Compatible(first, second))
          << "first " << first << " second " << second;
      b.Close();
      a.Close();
      // Everything released: the same pair works again after closing.
      ASSERT_TRUE(a.Open(path.c_str(), second, false));
    }
  }
}

// The same table with the two opens in two processes. The first open has returned
// before the second is tried: whatever it claimed must still hold by then.
TEST_F(FStreamTest, SharingTableAcrossProcesses) {
  WriteWholeFile(path, "x");
  enum { kOpened = 1, kRefused = 2 };
  for (int first = 0; first < 8; ++first) {
    for (int second = 0; second < 8; ++second) {
      SCOPED_TRACE("first " + std::to_string(first) + " second " + std::to_string(second));
      FStream a;
      ASSERT_TRUE(a.Open(path.c_str(), first, false));
      const int got = RunInChild([&] {
        FStream b;
        return b.Open(path.c_str(), second, false) ? kOpened : kRefused;
      });
      EXPECT_EQ(got, Compatible(first, second) ? kOpened : kRefused);
    }
  }
}

// Opens racing from several processes: at no moment do two opens that the table keeps
// apart both hold the file. Each open counts itself in shared memory only while it is
// open, and then looks at who else is counted: of two that overlap, the later to count
// itself sees the other.
TEST_F(FStreamTest, RacingOpensNeverHoldTogetherAgainstTheTable) {
  WriteWholeFile(path, "x");
  struct Shared {
    std::atomic<int> holders[8];
    std::atomic<int> clashes;
    std::atomic<int> opened;
  };
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* shared = new (memory) Shared{};
  constexpr int kProcesses = 4, kOpens = 400;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(quelbar::test::StartChild([&, p] {
      for (int i = 0; i < kOpens; ++i) {
        // Mostly the two read-only modes, whose pairs are told apart by looking after setting.
        const int mode = (i + p) % 3 == 0 ? (i * 7 + p) % 8 : (i + p) % 2 == 0 ? 1 : 4;
        FStream s;
        if (!s.Open(path.c_str(), mode, false)) continue;
        shared->holders[mode].fetch_add(1);
        shared->opened.fetch_add(1);
        for (int other = 0; other < 8; ++other) {
          const int others = shared->holders[other].load() - (other == mode ? 1 : 0);
          if (others > 0 && !Compatible(mode, other)) shared->clashes.fetch_add(1);
        }
        ::usleep(50);  // held a while, so that the others' opens meet it
        shared->holders[mode].fetch_sub(1);
      }
      return 0;
    }));
  }
  for (pid_t child : children) EXPECT_EQ(quelbar::test::WaitChild(child), 0);
  EXPECT_EQ(shared->clashes.load(), 0);
  EXPECT_GT(shared->opened.load(), 0);
  ::munmap(memory, sizeof(Shared));
}

TEST(FlockAsOnNfs, InForceWhenAsked) {
  if (!quelbar::test::FlockAsOnNfsExpected()) GTEST_SKIP() << "a local run";
  EXPECT_TRUE(quelbar::test::FlockBehavesAsOnNfs());
}

TEST_F(FStreamTest, TruncatingOpenRefusedLeavesTheFile) {
  WriteWholeFile(path, "precious");
  FStream reader, truncator;
  ASSERT_TRUE(reader.Open(path.c_str(), 4, false));  // exclusive reader
  EXPECT_FALSE(truncator.Open(path.c_str(), 7, true));
  EXPECT_EQ(ReadWholeFile(path), "precious");
}

TEST_F(FStreamTest, SharingHoldsAcrossProcesses) {
  WriteWholeFile(path, "x");
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FStream writer;
    char c = writer.Open(path.c_str(), 0, false) ? 'y' : 'n';
    (void)!::write(toParent[1], &c, 1);
    (void)!::read(toChild[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  FStream second;
  EXPECT_FALSE(second.Open(path.c_str(), 0, false));  // a second writer is refused
  FStream reader;
  EXPECT_TRUE(reader.Open(path.c_str(), 1, false));  // readers may share
  (void)!::write(toChild[1], "g", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(second.Open(path.c_str(), 0, false));
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}
