/*
 * Checks that CreateNew makes a new file that the same stream can write and read back. It must
 * refuse an existing path and a symbolic link, leaving the link's target untouched and the stream
 * not ok.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "services/FStream.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

TEST(FStreamCreateNew, CreatesOnlyWhatDoesNotExist) {
  TempDir dir;
  FStream stream;
  ASSERT_TRUE(stream.CreateNew(dir.File("new").c_str()));
  EXPECT_TRUE(stream.Write("abc", 3, false));
  ASSERT_TRUE(stream.SeekTo(0, 0));
  char back[3] = {};
  EXPECT_TRUE(stream.Read(back, 3, false));
  EXPECT_EQ(std::string(back, 3), "abc");
  stream.Close();

  EXPECT_FALSE(stream.CreateNew(dir.File("new").c_str()));
  EXPECT_EQ(ReadWholeFile(dir.File("new")), "abc");
  WriteWholeFile(dir.File("target"), "keep");
  ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  EXPECT_FALSE(stream.CreateNew(dir.File("link").c_str()));
  EXPECT_FALSE(stream.IsOk());
  EXPECT_EQ(ReadWholeFile(dir.File("target")), "keep");
}

}  // namespace
