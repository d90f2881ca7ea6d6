#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file/FileSystem.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

bool WriteHello(platform::File& file) { return platform::WriteAll(file, "hello", 5); }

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
  EXPECT_FALSE(platform::CreateFileNoReplace(dir.File("old"), WriteHello));
  EXPECT_EQ(ReadWholeFile(dir.File("old")), "x");
  EXPECT_FALSE(platform::CreateFileNoReplace(dir.File("failing"), [](platform::File&) { return false; }));
  EXPECT_FALSE(std::filesystem::exists(dir.File("failing")));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

}  // namespace
