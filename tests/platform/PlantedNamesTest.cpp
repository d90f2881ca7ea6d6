// What another user may put under a name the library opens in a shared folder: a FIFO,
// a symbolic or hard link to a file elsewhere, a folder. No open waits on one, no write
// goes through a link, and a replacement never takes its permissions from a link's
// target.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/file/FileSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

constexpr int kDeadlineMs = 10000;

bool ModeWrites(int mode) {
  platform::OpenMode m;
  return platform::DescribeMode(mode, m) && m.write;
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

bool IsSymlink(const std::string& path) {
  return std::filesystem::is_symlink(std::filesystem::symlink_status(path));
}

// Every mode, created or not, refuses a FIFO at once, with or without a reader at the
// other end, and through a link too. The opens of one name run in a child under a
// deadline, which an open waiting for the other end would miss; the child names each
// open before trying it.
TEST(PlantedNames, EveryOpenRefusesAFifoAtOnce) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), dir.File("link").c_str()), 0);
  for (bool readerWaiting : {false, true}) {
    const int reader = readerWaiting ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    for (const std::string& name : {fifo, dir.File("link")}) {
      SCOPED_TRACE(name + (readerWaiting ? " with a reader" : ""));
      EXPECT_EQ(RunInChildWithin(kDeadlineMs,
                                 [&] {
                                   int wrong = 0;
                                   for (int mode = 0; mode < 8; ++mode) {
                                     for (bool create : {false, true}) {
                                       std::fprintf(stderr, "mode %d%s: ", mode, create ? " created" : "");
                                       int error = 0;
                                       const bool opened =
                                           platform::CurrentFileSystem().Open(name, mode, create, error) != nullptr;
                                       // Through a link a write is refused for the link itself.
                                       const bool refused = !opened && (error == ENXIO || (name != fifo &&
                                                                        ModeWrites(mode) && error == ELOOP));
                                       std::fprintf(stderr, "%s (%d)\n", refused ? "refused" : "WRONG", error);
                                       wrong += !refused;
                                     }
                                   }
                                   return wrong;
                                 }),
                0);
    }
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing was written into it
      ::close(reader);
    }
  }
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A write of any kind changes only the file the folder's own entry holds: a symbolic link
// in the last component and a file with other hard links are refused, their target kept
// byte for byte. Reading through either stays allowed.
TEST(PlantedNames, WritesRefuseLinksThatReadsFollow) {
  TempDir dir;
  const std::string target = dir.File("private");
  WriteWholeFile(target, "precious contents");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::symlink(target.c_str(), dir.File("symlink").c_str()), 0);
  ASSERT_EQ(::link(target.c_str(), dir.File("hardlink").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("nowhere").c_str(), dir.File("dangling").c_str()), 0);
  struct Case {
    const char* name;
    int refusal;  // errorCode of a write
  };
  for (const Case& c : {Case{"symlink", ELOOP}, Case{"hardlink", EMLINK}, Case{"dangling", ELOOP}}) {
    for (int mode = 0; mode < 8; ++mode) {
      for (bool create : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode) + (create ? " created" : ""));
        int error = 0;
        auto file = platform::CurrentFileSystem().Open(dir.File(c.name), mode, create, error);
        if (ModeWrites(mode)) {
          EXPECT_EQ(file, nullptr);
          EXPECT_EQ(error, c.refusal);
        } else if (std::string(c.name) == "dangling") {
          // Nothing is created where the link leads.
          EXPECT_EQ(file, nullptr);
          EXPECT_EQ(error, create ? ELOOP : ENOENT);
        } else {
          ASSERT_NE(file, nullptr) << error;
          char bytes[8] = {};
          std::size_t got = 0;
          EXPECT_TRUE(file->Read(bytes, sizeof bytes, got));
          EXPECT_EQ(std::string(bytes, got), "precious");
        }
      }
    }
  }
  EXPECT_EQ(ReadWholeFile(target), "precious contents");
  EXPECT_EQ(ModeOf(target), 0640u);
  EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
  EXPECT_TRUE(IsSymlink(dir.File("dangling")));
}

bool WriteNew(platform::File& file) { return platform::WriteAll(file, "new", 3); }

// A replacement takes the permission bits of the regular file it replaces, never those of
// a link's target, and never a set-user, set-group or sticky bit; a name that is a link or
// not a regular file is not replaced at all.
TEST(PlantedNames, AReplacementKeepsOnlyTheReplacedFilesOwnPermissions) {
  TempDir dir;
  const std::string target = dir.File("planted-target");
  WriteWholeFile(target, "target");
  ASSERT_EQ(::chmod(target.c_str(), 06777), 0);
  const unsigned targetMode = ModeOf(target);

  const std::string linked = dir.File("linked");
  ASSERT_EQ(::symlink(target.c_str(), linked.c_str()), 0);
  EXPECT_FALSE(platform::ReplaceFile(linked, WriteNew));
  EXPECT_TRUE(IsSymlink(linked));
  EXPECT_EQ(ReadWholeFile(target), "target");
  EXPECT_EQ(ModeOf(target), targetMode);

  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0777), 0);
  EXPECT_FALSE(platform::ReplaceFile(dir.File("folder"), WriteNew));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));

  struct Case {
    unsigned before;
    unsigned after;
  };
  for (const Case& c : {Case{0640, 0640}, Case{0604, 0604}, Case{06777, 0777}, Case{01666, 0666}}) {
    SCOPED_TRACE(c.before);
    const std::string path = dir.File("own");
    WriteWholeFile(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    ASSERT_TRUE(platform::ReplaceFile(path, WriteNew));
    EXPECT_EQ(ReadWholeFile(path), "new");
    EXPECT_EQ(ModeOf(path), c.after);
    std::filesystem::remove(path);
  }
  // Nothing but the names made here is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);
}

}  // namespace
