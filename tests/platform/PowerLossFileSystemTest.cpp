// The power-loss double itself: what each variant keeps of unsynced writes and of
// names not yet synced in their folder, and how a crash point stops everything after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "tests/support/PowerLossFileSystem.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

using Variant = PowerLossFileSystem::Variant;

// Each test gets a fresh temporary folder, with "f" as its main file and a power-loss double given
// that folder.
class PowerLossFileSystemTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string file = dir.File("f");
  PowerLossFileSystem fs{{dir.path()}};

  // Opens with mode 0, creating the file only when asked.
  std::unique_ptr<platform::File> Open(const std::string& path, bool create = false) {
    int error = 0;
    return fs.Open(path, 0, create, error);
  }

  // Seeks to an absolute offset (origin 0), then writes every byte. It returns false if either
  // step is refused, for example after a crash point.
  static bool Put(platform::File& f, std::uint64_t offset, const std::string& bytes) {
    std::uint64_t at = 0;
    return f.Seek(static_cast<std::int64_t>(offset), 0, at) && platform::WriteAll(f, bytes.data(), bytes.size());
  }

  // The folder after a power cut in that variant: file name -> contents.
  std::map<std::string, std::string> After(Variant variant, unsigned seed = 1) {
    // A fixed seed makes each variant's random choices repeatable. After then reads the real
    // folder that PowerLoss leaves behind.
    std::mt19937 rng(seed);
    fs.PowerLoss(variant, rng);
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      files[entry.path().filename().string()] = ReadWholeFile(entry.path().string());
    return files;
  }
};

TEST_F(PowerLossFileSystemTest, UnsyncedWritesAreDroppedAndSyncedOnesKept) {
  WriteWholeFile(file, "old contents");
  // No call in this test hits a crash point; every operation below succeeds.
  fs.Start(0);
  {
    auto f = Open(file);
    ASSERT_TRUE(f);
    ASSERT_TRUE(Put(*f, 0, "new"));
    ASSERT_TRUE(f->Sync());
    ASSERT_TRUE(Put(*f, 4, "CONTENTS and more"));
  }
  // The synced "new" overwrote the first 3 bytes of "old contents". The unsynced write at offset 4
  // then extends the live image to "new CONTENTS and more".
  EXPECT_EQ(fs.SyncedImage(file), "new contents");
  EXPECT_EQ(fs.LiveImage(file), "new CONTENTS and more");
  EXPECT_EQ(After(PowerLossFileSystem::kUnsyncedDropped)["f"], "new contents");
  // kRenamesUndone keeps unsynced data, so the live image survives.
  EXPECT_EQ(After(PowerLossFileSystem::kRenamesUndone)["f"], "new CONTENTS and more");
}

TEST_F(PowerLossFileSystemTest, NamesLastUntilTheirFolderIsSynced) {
  WriteWholeFile(file, "old");
  fs.Start(0);
  int error = 0;
  {
    auto temp = fs.CreateExclusive(dir.File("temp"), error);
    ASSERT_TRUE(temp);
    ASSERT_TRUE(Put(*temp, 0, "new"));
    ASSERT_TRUE(temp->Sync());
  }
  // The temp file's data was synced, but its new name is not yet synced in the folder.
  ASSERT_TRUE(fs.Rename(dir.File("temp"), file));
  using Files = std::map<std::string, std::string>;
  // The rename not followed by a folder sync is undone; a variant that keeps names
  // as last seen keeps it.
  EXPECT_EQ(After(PowerLossFileSystem::kUnsyncedDropped), (Files{{"f", "old"}}));
  EXPECT_EQ(After(PowerLossFileSystem::kRenamesUndone), (Files{{"f", "old"}}));
  EXPECT_EQ(After(PowerLossFileSystem::kPrefixKept), (Files{{"f", "new"}}));
  // A trailing slash on the folder path is accepted.
  ASSERT_TRUE(fs.SyncDirectory(dir.path() + "/"));
  EXPECT_EQ(After(PowerLossFileSystem::kUnsyncedDropped), (Files{{"f", "new"}}));
  // A new file whose folder was synced before its data: there, but empty.
  { ASSERT_TRUE(Open(dir.File("g"), true)); }
  ASSERT_TRUE(fs.SyncDirectory(dir.path()));
  {
    auto g = Open(dir.File("g"));
    ASSERT_TRUE(Put(*g, 0, "data"));
  }
  // The name "g" was synced before its data, so it survives empty.
  EXPECT_EQ(After(PowerLossFileSystem::kUnsyncedDropped), (Files{{"f", "new"}, {"g", ""}}));
  ASSERT_TRUE(fs.Remove(file));
  // The removal of "f" was never synced in the folder, so kRenamesUndone brings "f" back, while
  // kPrefixKept keeps the removal.
  EXPECT_EQ(After(PowerLossFileSystem::kRenamesUndone), (Files{{"f", "new"}, {"g", "data"}}));
  EXPECT_EQ(After(PowerLossFileSystem::kPrefixKept).count("f"), 0u);
}

TEST_F(PowerLossFileSystemTest, ACrashPointRefusesItsCallAndEveryLaterOne) {
  WriteWholeFile(file, "0123456789");
  // The third counted call is refused. From then on every call fails, Stat reports nothing there,
  // and Points stays at 3, so refused calls after the crash add no more points.
  fs.Start(3);
  auto f = Open(file);
  ASSERT_TRUE(f);
  EXPECT_TRUE(Put(*f, 0, "a"));  // 1
  EXPECT_TRUE(f->Sync());        // 2
  EXPECT_FALSE(fs.Crashed());
  EXPECT_FALSE(Put(*f, 1, "b"));  // 3: refused
  EXPECT_TRUE(fs.Crashed());
  char byte = 0;
  std::size_t got = 0;
  std::uint64_t at = 0;
  EXPECT_FALSE(f->Seek(0, 0, at));
  EXPECT_FALSE(f->Read(&byte, 1, got));
  EXPECT_FALSE(f->Sync());
  EXPECT_FALSE(Open(file));
  EXPECT_FALSE(fs.Rename(file, dir.File("g")));
  EXPECT_FALSE(fs.Stat(file).exists);
  EXPECT_EQ(fs.Points(), 3);
  f.reset();
  // Only the synced "a" at offset 0 survives; "b" never got in.
  EXPECT_EQ(After(PowerLossFileSystem::kRenamesUndone)["f"], "a123456789");
}

TEST_F(PowerLossFileSystemTest, PartialVariantsKeepWholeSectorsOrPrefixesOfTheUnsyncedWrites) {
  // 1024 bytes, exactly two 512-byte sectors, all synced.
  const std::string synced(1024, 's');
  WriteWholeFile(file, synced);
  fs.Start(0);
  {
    auto f = Open(file);
    ASSERT_TRUE(Put(*f, 100, std::string(1000, 'A')));  // sectors 0 to 2
    ASSERT_TRUE(Put(*f, 1600, std::string(10, 'B')));   // sector 3, past the synced end
  }
  const std::string live = fs.LiveImage(file);
  // The live image is 1600 + 10 bytes. The 'B' write past the old end extends the file to that
  // length.
  ASSERT_EQ(live.size(), 1610u);
  std::set<std::string> sectorImages, prefixImages;
  for (unsigned seed = 1; seed <= 64; ++seed) {
    const std::string image = After(PowerLossFileSystem::kSectorsKept, seed)["f"];
    sectorImages.insert(image);
    // Only three sizes may appear: the synced 1024, 1536, or the full live 1610.
    ASSERT_TRUE(image.size() == 1024 || image.size() == 1536 || image.size() == 1610) << image.size();
    for (std::size_t s = 0; s * 512 < image.size(); ++s) {
      const std::string part = image.substr(s * 512, 512);
      // Each 512-byte sector of the image must match either the synced image or the live one at
      // the same offset.
      const bool fromSynced = s * 512 < synced.size() && part == synced.substr(s * 512, part.size());
      const bool fromLive = part == live.substr(s * 512, part.size());
      // A lost sector past the synced end holds whatever the disk had: not checked.
      EXPECT_TRUE(fromSynced || fromLive || s * 512 >= synced.size()) << "sector " << s;
    }
    const std::string prefix = After(PowerLossFileSystem::kPrefixKept, seed)["f"];
    prefixImages.insert(prefix);
    std::string first = synced;
    // The synced bytes with everything from offset 100 replaced by 1000 'A's, giving 1100 bytes in
    // all.
    first.replace(100, std::string::npos, std::string(1000, 'A'));  // the whole first write
    // A torn first write keeps the synced size and first 100 bytes. Bytes 100 to 511 (412 = 512 −
    // 100) are then either all 'A' or the untouched synced tail.
    const bool torn = prefix.size() == 1024 && prefix.substr(0, 100) == synced.substr(0, 100) &&
                      (prefix.substr(100, 412) == std::string(412, 'A') || prefix.substr(100) == synced.substr(100));
    // Allowed outcomes are: nothing kept, a torn first write, the whole first write, or both
    // writes.
    EXPECT_TRUE(prefix == synced || torn || prefix == first.substr(0, 1100) || prefix == live) << prefix.size();
  }
  // Over 64 seeds, several distinct images must appear, so the variants really vary with the seed.
  EXPECT_GT(sectorImages.size(), 4u);
  EXPECT_GT(prefixImages.size(), 2u);
}

}  // namespace
