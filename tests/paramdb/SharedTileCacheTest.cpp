#include "paramdb/SharedTileCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <random>
#include <thread>

#include "paramdb/TKeyValueDBAccess.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/HeldClock.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

constexpr int kPlainLocation = 9;

std::uint64_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class SharedTileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ForgetAllTiles(); }
  void TearDown() override { ForgetAllTiles(); }

  TempDir dir;
  std::string path = dir.File("Parameter.zyr");

  std::unique_ptr<TKeyValueDBAccess> Open(signed char mode, const std::string& file = "") {
    return std::make_unique<TKeyValueDBAccess>(file.empty() ? path : file, kPlainLocation, mode);
  }

  void Fill(int from, int to, const std::string& tag = "") {
    auto db = Open(0);
    for (int i = from; i <= to; ++i) {
      auto ds = Numbered(i, tag);
      ASSERT_EQ(db->AddDataset(ds), i);
    }
  }

  // Opens a reader once the file's state can be remembered and walks the whole chain,
  // so that the next open finds every tile offset in the process's memory.
  void WarmUp() {
    LetTheClockPassTheLastChange();
    auto reader = Open(1);
    reader->GetDatasetNumbers();
  }

  static std::string TextOf(TKeyValueDBAccess& db, int n) {
    TBasicKeyValueDBDataset ds;
    return db.ReadDataset(n, ds) ? ds.GetText() : "<unreadable>";
  }

  // Every set from 1 to count reads as Numbered(n, tag), and no other exists.
  void ExpectSets(int count, const std::string& tag = "") {
    auto reader = Open(1);
    EXPECT_EQ(reader->GetDatasetNumbers().size(), static_cast<std::size_t>(count));
    for (int n = 1; n <= count; ++n) ASSERT_EQ(TextOf(*reader, n), Numbered(n, tag).ToText()) << n;
  }

  // Reads of one open and one read of set n.
  long ReadsToReach(int n) {
    FaultFileSystem counting(platform::CurrentFileSystem());
    ScopedFileSystem installed(&counting);
    auto reader = Open(1);
    EXPECT_EQ(TextOf(*reader, n), Numbered(n).ToText());
    return counting.Count(FaultFileSystem::kRead);
  }
};

TEST_F(SharedTileCacheTest, AFreshOpenStartsFromTheRememberedTile) {
  // The clock held until the warm-up: the cold read keeps nothing of the file, so that
  // what the next open saves comes from the tiles the warm-up's walk remembered.
  HeldClockFileSystem held;
  ScopedFileSystem installed(held.files.get());
  Fill(1, 1000);  // 8 tiles
  ForgetAllTiles();
  const long cold = ReadsToReach(1000);
  held.clock.PassEveryChangeSoFar();
  Open(1)->GetDatasetNumbers();
  EXPECT_LE(ReadsToReach(1000), cold - 7) << "tiles 0 to 6 are not read again";
  // A store starts its search for a free number where the last one ended.
  held.clock.PassEveryChangeSoFar();
  {
    auto writer = Open(0);
    auto ds = Numbered(1001);
    ASSERT_EQ(writer->AddDataset(ds), 1001);
  }
  ExpectSets(1001);
}

TEST_F(SharedTileCacheTest, AWriterRemembersTheStateItLeavesOnceTheClockHasPassedIt) {
  Fill(1, 1000);  // 8 tiles
  ForgetAllTiles();
  const long cold = ReadsToReach(1000);
  ForgetAllTiles();
  {
    // Its store changes the file within the tick; the tick is over before it closes.
    auto writer = Open(0);
    auto ds = Numbered(1001);
    ASSERT_EQ(writer->AddDataset(ds), 1001);
    LetTheClockPassTheLastChange();
  }
  EXPECT_LE(ReadsToReach(1000), cold - 7) << "tiles 0 to 6 are not read again";
  // A later change by another writer gives another state: a freed number is found.
  {
    auto other = Open(0);
    ASSERT_TRUE(other->DeleteDataset(5));
  }
  auto writer = Open(0);
  auto ds = Numbered(5);
  EXPECT_EQ(writer->AddDataset(ds), 5);
  writer.reset();
  ExpectSets(1001);
}

// Stores made back to back: a writer that closes within the clock tick of its store
// stamps the file's mtime, and the next open starts from the tiles the writer knew.
// Where the file system is stamped by another machine's clock nothing is stamped. Any
// change after the stamp, even another program's in place keeping the size and, where
// changes are stamped coarsely, the ctime, gives another state: the next store walks and
// finds the number freed.
TEST_F(SharedTileCacheTest, AWriterClosingWithinTheTickOfItsStoreLeavesAStateTheNextOpenTrusts) {
  Fill(1, 1000);  // 8 tiles
  ForgetAllTiles();
  const long cold = ReadsToReach(1000);
  enum Clock { kThisMachine, kAnotherMachine, kCoarse };
  for (const Clock clock : {kThisMachine, kAnotherMachine, kCoarse}) {
    SCOPED_TRACE(clock == kThisMachine ? "this machine's clock" : clock == kCoarse ? "coarse stamps" : "another clock");
    FaultFileSystem files;
    files.SetStampedByAnotherClock(clock == kAnotherMachine);
    files.SetCoarseChangeTimes(clock == kCoarse);
    ScopedFileSystem installed(&files);
    ForgetAllTiles();
    {
      auto writer = Open(0);
      auto ds = Numbered(1001);
      ASSERT_EQ(writer->AddDataset(ds), 1001);
    }
    const long reads = ReadsToReach(1000);
    if (clock == kAnotherMachine) {
      EXPECT_GE(reads, cold) << "nothing is remembered where another machine's clock stamps the changes";
    } else {
      EXPECT_LE(reads, cold - 7) << "tiles 0 to 6 are not read again";
    }
    // Another program frees number 5: the fifth slot word of the first tile to 0.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const char zero[4] = {};
    EXPECT_EQ(::pwrite(fd, zero, sizeof zero, DBPointerTile::kFirstTileOffset + 4 * 4), 4);
    ::close(fd);
    auto writer = Open(0);
    auto ds = Numbered(5);
    EXPECT_EQ(writer->AddDataset(ds), 5);
    ASSERT_TRUE(writer->DeleteDataset(1001));
  }
  ExpectSets(1000);
}

// The slot words derived from those read at a settled state and the slots this
// process's writers set since are the file's, after any mix of adds, replaces and
// deletes; a change the log does not model (a count written, another program's write)
// leaves nothing to derive until the words are read again.
TEST_F(SharedTileCacheTest, SlotWordsDerivedFromTheLogAreThoseTheFileHolds) {
  Fill(1, 300);
  std::vector<std::int32_t> base;
  platform::FileIdentity baseState;
  auto readBase = [&] {
    auto reader = Open(1);
    ASSERT_TRUE(reader->GetDatasetOffsets(base));
    ASSERT_TRUE(reader->StillInSettledState(baseState));
    StartSlotLog(baseState);
  };
  readBase();
  std::mt19937 random(11);
  int derivedSteps = 0;
  for (int step = 0; step < 240; ++step) {
    SCOPED_TRACE(step);
    const int action = static_cast<int>(random() % 20);
    bool modelled = true;
    {
      auto writer = Open(0);
      const int count = writer->GetDatasetCount();
      const int n = 1 + static_cast<int>(random() % static_cast<unsigned>(count));
      auto ds = Numbered(n, "step " + std::to_string(step));
      if (action < 8) {
        ASSERT_GT(writer->AddDataset(ds), 0);
      } else if (action < 13) {
        ASSERT_TRUE(writer->WriteDataset(n, ds, false));
      } else if (action < 18) {
        ASSERT_TRUE(writer->DeleteDataset(n));
      } else if (action == 18) {
        ASSERT_TRUE(writer->WriteDataset(count + 1 + static_cast<int>(random() % 200), ds, true));
        modelled = false;
      } else {
        ASSERT_TRUE(writer->SetDatasetCount(count + 1));
        modelled = false;
      }
    }
    if (step % 37 == 36) {
      // Another program sets a slot word in place, keeping the size.
      const int fd = ::open(path.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      const char zero[4] = {};
      EXPECT_EQ(::pwrite(fd, zero, sizeof zero, DBPointerTile::kFirstTileOffset + 4 * (step % 100)), 4);
      ::close(fd);
      modelled = false;
      LetTheClockPassTheLastChange();  // its state settles only then, to be read as a base
    }
    auto reader = Open(1);
    std::vector<std::int32_t> actual;
    std::vector<std::int32_t> derived;
    ASSERT_TRUE(reader->GetDatasetOffsets(actual));
    if (reader->DeriveDatasetOffsets(base, baseState, derived)) {
      EXPECT_EQ(derived, actual);
      ++derivedSteps;
    } else {
      EXPECT_FALSE(modelled && step % 37 != 36 && derivedSteps > 0 && action < 18)
          << "a store of this process between modelled changes leaves slot words to derive";
    }
    reader.reset();
    if (!modelled) readBase();
  }
  EXPECT_GT(derivedSteps, 150);
}

TEST_F(SharedTileCacheTest, TilesAppendedByAnotherObjectAreFound) {
  Fill(1, 300);
  WarmUp();
  // A reader that took the remembered tiles while another object appends more.
  auto early = Open(1);
  EXPECT_EQ(TextOf(*early, 300), Numbered(300).ToText());
  Fill(301, 700);
  EXPECT_EQ(TextOf(*early, 700), Numbered(700).ToText());
  early.reset();
  ExpectSets(700);
  WarmUp();
  ExpectSets(700);
}

TEST_F(SharedTileCacheTest, APackThatReplacesTheFileIsWalkedAfresh) {
  Fill(1, 400);
  {
    auto writer = Open(0);
    for (int n = 1; n <= 400; n += 2) ASSERT_TRUE(writer->DeleteDataset(n));
  }
  WarmUp();
  const std::uint64_t before = InodeOf(path);
  ASSERT_TRUE(Open(0)->PackDatabase(false));
  ASSERT_NE(InodeOf(path), before);
  // Renumbered from 1: set k now holds what was set 2k, its tiles at other offsets.
  auto reader = Open(1);
  ASSERT_EQ(reader->GetDatasetNumbers().size(), 200u);
  for (int k = 1; k <= 200; ++k) ASSERT_EQ(TextOf(*reader, k), Numbered(2 * k).ToText()) << k;
  for (int k = 201; k <= 400; ++k) ASSERT_FALSE(reader->DatasetExists(k)) << k;
}

TEST_F(SharedTileCacheTest, OtherContentsOfTheSameSizeWrittenInPlaceAreWalkedAfresh) {
  // The same records in another order: the tiles of sets 128 to 381 come first, so every
  // tile but the first lies elsewhere, and the file has the same size.
  const std::string other = dir.File("Other.zyr");
  {
    auto db = Open(0, other);
    auto last = Numbered(381, "b");
    ASSERT_TRUE(db->WriteDataset(381, last, true));
    for (int n = 1; n < 381; ++n) {
      auto ds = Numbered(n, "b");
      ASSERT_TRUE(db->WriteDataset(n, ds, false));
    }
  }
  Fill(1, 381, "a");
  const std::string otherBytes = ReadWholeFile(other);
  ASSERT_EQ(ReadWholeFile(path).size(), otherBytes.size());
  ASSERT_NE(WordAt(ReadWholeFile(path), 4 + 508), WordAt(otherBytes, 4 + 508));
  WarmUp();
  const std::uint64_t before = InodeOf(path);
  WriteWholeFile(path, otherBytes);
  ASSERT_EQ(InodeOf(path), before);
  ExpectSets(381, "b");
}

TEST_F(SharedTileCacheTest, DamagedChainsStayBoundedWithTheCacheWarm) {
  Fill(1, 300);
  const std::string healthy = ReadWholeFile(path);
  const std::int32_t second = WordAt(healthy, 4 + 508);
  const std::int32_t third = WordAt(healthy, second + 508);
  struct Case {
    const char* what;
    std::size_t at;
    std::int32_t link;
    std::size_t reachable;
  };
  for (Case c : {Case{"second tile back to the first", std::size_t(second) + 508, 4, 254},
                 Case{"third tile to itself", std::size_t(third) + 508, third, 300},
                 Case{"first tile past the end", 4 + 508, std::int32_t(healthy.size()) + 4096, 127}}) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(path, healthy);
    WarmUp();  // the healthy chain is remembered
    std::string damaged = healthy;
    damaged.replace(c.at, 4, Word(c.link));
    damaged.replace(0, 4, Word(0x7FFFFFFF));
    WriteWholeFile(path, damaged);
    for (int round = 0; round < 2; ++round) {  // the second finds the damaged walk remembered
      LetTheClockPassTheLastChange();
      auto db = Open(1);  // an endless walk fails by the test's timeout
      EXPECT_EQ(db->GetDatasetNumbers().size(), c.reachable);
      EXPECT_FALSE(db->DatasetExists(0x7FFFFFFF));
      EXPECT_EQ(db->DatasetExists(255), c.reachable > 254);
    }
    EXPECT_EQ(ReadWholeFile(path), damaged);
  }
}

// A settled state of a made-up file of that size.
platform::FileIdentity SettledState(std::uint64_t size) {
  platform::FileIdentity state;
  state.device = 1;
  state.inode = 2;
  state.size = size;
  state.settled = true;
  return state;
}

// The memory itself: what it hands back must fit the file it is asked about.
TEST(SharedTileCacheMemoryTest, RefusesWhatCannotHaveComeFromAWalk) {
  ForgetAllTiles();
  platform::FileIdentity state;
  state.device = 1;
  state.inode = 2;
  state.ctimeSeconds = 3;
  state.size = 516 + 512;
  state.settled = true;
  struct Case {
    const char* what;
    std::vector<std::int32_t> offsets;
    std::int32_t lowestFree;
    bool settled;
    bool recalled;
  };
  for (const Case& c : {Case{"sound", {4, 516}, 200, true, true},
                        Case{"state not settled", {4, 516}, 200, false, false},
                        Case{"first tile elsewhere", {8, 516}, 1, true, false},
                        Case{"tile past the end", {4, 600}, 1, true, false},
                        Case{"tiles overlapping", {4, 100}, 1, true, false},
                        Case{"free number beyond the tiles", {4, 516}, 256, true, false}}) {
    SCOPED_TRACE(c.what);
    DBTileCache tiles;
    tiles.tileOffsets = c.offsets;
    tiles.lowestFree = c.lowestFree;
    platform::FileIdentity remembered = state;
    remembered.settled = c.settled;
    RememberTiles(remembered, tiles);
    DBTileCache out;
    EXPECT_EQ(RecallTiles(state, out), c.recalled);
    if (c.recalled) {
      EXPECT_EQ(out.tileOffsets, c.offsets);
    }
    platform::FileIdentity changed = state;
    changed.ctimeNanoseconds = 1;
    EXPECT_FALSE(RecallTiles(changed, out)) << "another state of the same file";
  }
  ForgetAllTiles();
}

// An open that learned nothing new remembers what is there already; one that learned
// more (another tile, another lowest free number) of the same state replaces it.
TEST(SharedTileCacheMemoryTest, WhatIsRememberedAgainForTheSameStateIsWhatRecallGives) {
  ForgetAllTiles();
  const platform::FileIdentity state = SettledState(4 + 3 * 512);
  struct Step {
    std::vector<std::int32_t> offsets;
    std::int32_t lowestFree;
  };
  for (const Step& step : {Step{{4}, 1}, Step{{4}, 1}, Step{{4}, 100}, Step{{4, 516}, 100}, Step{{4, 516}, 100},
                           Step{{4, 516, 1028}, 100}, Step{{4, 516}, 100}, Step{{4, 516}, 1}}) {
    DBTileCache tiles;
    tiles.tileOffsets = step.offsets;
    tiles.lowestFree = step.lowestFree;
    RememberTiles(state, tiles);
    DBTileCache out;
    ASSERT_TRUE(RecallTiles(state, out));
    EXPECT_EQ(out.tileOffsets, step.offsets);
    EXPECT_EQ(out.lowestFree, step.lowestFree);
  }
  ForgetAllTiles();
}

// A recall shares the remembered list of offsets: an object whose walk goes on past it,
// or a copy of what it recalled, changes only its own list, never what is remembered.
TEST(SharedTileCacheMemoryTest, ARecalledListIsCopiedOnlyWhenItsHolderExtendsIt) {
  ForgetAllTiles();
  const platform::FileIdentity state = SettledState(4 + 4 * 512);
  DBTileCache tiles;
  tiles.tileOffsets = std::vector<std::int32_t>{4, 516};
  tiles.lowestFree = 100;
  RememberTiles(state, tiles);
  tiles.tileOffsets.push_back(1028);  // the rememberer's own list goes on after it was kept
  DBTileCache first;
  DBTileCache second;
  ASSERT_TRUE(RecallTiles(state, first));
  ASSERT_TRUE(RecallTiles(state, second));
  EXPECT_TRUE(first.tileOffsets.SameList(second.tileOffsets)) << "shared, not copied";
  first.tileOffsets.push_back(1028);
  DBTileCache copy = first;
  copy.tileOffsets.push_back(1540);
  EXPECT_EQ(first.tileOffsets, (std::vector<std::int32_t>{4, 516, 1028}));
  EXPECT_EQ(copy.tileOffsets, (std::vector<std::int32_t>{4, 516, 1028, 1540}));
  EXPECT_EQ(second.tileOffsets, (std::vector<std::int32_t>{4, 516}));
  DBTileCache again;
  ASSERT_TRUE(RecallTiles(state, again));
  EXPECT_EQ(again.tileOffsets, (std::vector<std::int32_t>{4, 516}));
  // What an object learned past the recall is remembered as its own list.
  RememberTiles(state, first);
  ASSERT_TRUE(RecallTiles(state, again));
  EXPECT_EQ(again.tileOffsets, (std::vector<std::int32_t>{4, 516, 1028}));
  ForgetAllTiles();
}

TEST(SharedTileCacheMemoryTest, KeepsTheMostRecentlyUsedFiles) {
  ForgetAllTiles();
  auto stateOf = [](std::uint64_t inode) {
    platform::FileIdentity s;
    s.inode = inode;
    s.size = 516;
    s.settled = true;
    return s;
  };
  DBTileCache tiles;
  tiles.tileOffsets = {4};
  for (std::uint64_t inode = 1; inode <= kSharedTileCacheFiles; ++inode) RememberTiles(stateOf(inode), tiles);
  DBTileCache out;
  ASSERT_TRUE(RecallTiles(stateOf(1), out));  // file 1 is used again, file 2 is now the oldest
  RememberTiles(stateOf(kSharedTileCacheFiles + 1), tiles);
  EXPECT_TRUE(RecallTiles(stateOf(1), out));
  EXPECT_FALSE(RecallTiles(stateOf(2), out));
  for (std::uint64_t inode = 3; inode <= kSharedTileCacheFiles + 1; ++inode)
    EXPECT_TRUE(RecallTiles(stateOf(inode), out)) << inode;
  ForgetAllTiles();
}

}  // namespace
