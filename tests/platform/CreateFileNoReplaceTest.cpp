/*
 * Tests for CreateFileNoReplace and ReplaceFile. Each takes a path and a writer callback that
 * fills a platform::File. The tests check the written bytes and that the folder holds only the
 * expected names afterwards, so no scratch copy is left behind. For ReplaceFile they also check
 * the FileIdentity it reports against what PathIdentity later sees at that path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file/FileSystem.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

bool WriteHello(platform::File& file) { return platform::WriteAll(file, "hello", 5); }

// Counts only the direct entries of the folder. A count of 1 shows that no temporary name survived
// the call.
std::size_t EntriesIn(const std::string& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(CreateFileNoReplace, CreatesAWholeNewFile) {
  TempDir dir;
  ASSERT_TRUE(platform::CreateFileNoReplace(dir.File("new"), WriteHello));
  EXPECT_EQ(ReadWholeFile(dir.File("new")), "hello");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(CreateFileNoReplace, NeverTouchesAnExistingNameOrLeavesScratch) {
  TempDir dir;
  WriteWholeFile(dir.File("old"), "x");
  // An existing name is refused outright: the call returns false and the old bytes stay as they
  // were.
  EXPECT_FALSE(platform::CreateFileNoReplace(dir.File("old"), WriteHello));
  EXPECT_EQ(ReadWholeFile(dir.File("old")), "x");
  // When the writer reports failure, the call fails and the name is never created. The entry count
  // of 1 then shows that only "old" remains.
  EXPECT_FALSE(platform::CreateFileNoReplace(dir.File("failing"), [](platform::File&) { return false; }));
  EXPECT_FALSE(std::filesystem::exists(dir.File("failing")));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// A file replaced whole tells the state it was put in place as, stamped: the name shows
// that state until anything changes the file, even in place at once keeping its size.
TEST(ReplaceFile, TellsTheStateItPutInPlaceUntilTheFileChanges) {
  TempDir dir;
  const std::string path = dir.File("index");
  WriteWholeFile(path, "old contents");
  platform::FileIdentity placed;
  ASSERT_TRUE(platform::ReplaceFile(path, WriteHello, &placed));
  EXPECT_EQ(ReadWholeFile(path), "hello");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
  // Only a successful replacement sets settled; the failed call below leaves it false.
  ASSERT_TRUE(placed.settled);
  platform::FileIdentity named;
  ASSERT_TRUE(platform::CurrentFileSystem().PathIdentity(path, named));
  EXPECT_TRUE(named.SameState(placed));
  // "HELLO" has the same 5 bytes as "hello", so SameState must tell the change apart by more than
  // the size.
  WriteWholeFile(path, "HELLO");
  ASSERT_TRUE(platform::CurrentFileSystem().PathIdentity(path, named));
  EXPECT_FALSE(named.SameState(placed));
  // A failed replacement tells nothing.
  EXPECT_FALSE(platform::ReplaceFile(path, [](platform::File&) { return false; }, &placed));
  EXPECT_FALSE(placed.settled);
  EXPECT_EQ(ReadWholeFile(path), "HELLO");
}

}  // namespace
