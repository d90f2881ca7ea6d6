/*
 * Tests TKeyValueDBAccess against its file layout: a count word, a chain of 512-byte pointer tiles
 * (127 slot words and a link word each), and records appended behind them. Each test builds a file
 * through the fixture's Open and Fill. It then compares the bytes on disk with images assembled
 * from Word, Tile and Record, or installs a FaultFileSystem through ScopedFileSystem to count
 * reads, writes and syncs, or to make one of them fail. The cases cover number reuse, walks over
 * the chain, packing, writer and reader locking, and damaged files, where every walk must stay
 * bounded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "paramdb/DBPointerTile.h"
#include "paramdb/SharedTileCache.h"
#include "paramdb/TKeyValueDBAccess.h"
#include "services/TQWError.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

// Adds Fill to the file fixture; the PackTest and DamagedFileTest fixtures below call it from
// their SetUp.
class KeyValueDBTest : public KeyValueDBFile {
 protected:

  // A database holding sets 1..count, set i being Numbered(i).
  void Fill(int count) {
    // The object is released when Fill returns, so whatever a test opens next sees only what
    // reached the file.
    auto db = Open();
    for (int i = 1; i <= count; ++i) {
      auto ds = Numbered(i);
      // On an empty file the adds take 1, 2, 3 in order; ASSERT_EQ returns only from Fill, so the
      // calling test goes on, already marked failed.
      ASSERT_EQ(db->AddDataset(ds), i);
    }
  }
};

TEST_F(KeyValueDBTest, MissingFileIsCreatedEmptyWithUmaskPermissions) {
  // The umask can only be read by setting it, so 022 is set for a moment and the old mask is put
  // back on the next line.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  auto db = Open();
  EXPECT_EQ(ReadWholeFile(path), kEmptyDatabase);
  EXPECT_EQ(db->GetDatasetCount(), 0);
  EXPECT_TRUE(db->GetDatasetNumbers().empty());
  EXPECT_EQ(db->GetFileName(), path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A created file gets 0666 filtered by the umask: with mask 022 that is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  // Nothing but the database is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(KeyValueDBTest, ShortOrDamagedFileIsNeverRepaired) {
  // Both files are too short for a count word plus one tile (4 + 512 bytes): three bytes, and a
  // count of 5 followed by 100 filler bytes.
  for (const std::string& bytes : {std::string("abc"), Word(5) + std::string(100, 'x')}) {
    WriteWholeFile(path, bytes);
    auto db = Open();
    auto ds = Numbered(1);
    EXPECT_EQ(db->AddDataset(ds), 0);
    EXPECT_FALSE(db->WriteDataset(1, ds, true));
    EXPECT_TRUE(db->GetDatasetNumbers().empty());
    // The object is released before the comparison, so anything it would write on closing is
    // covered too.
    db.reset();
    EXPECT_EQ(ReadWholeFile(path), bytes);
  }
}

TEST_F(KeyValueDBTest, FirstAddLayout) {
  auto db = Open();
  auto ds = Numbered(1);
  ASSERT_EQ(db->AddDataset(ds), 1);
  const std::string text = ds.ToText();
  // Count 1, then the first tile with its only used slot at 516 (4 bytes of count plus 512 of
  // tile), then the record.
  EXPECT_EQ(ReadWholeFile(path), Word(1) + Tile({516}) + Record(text));
  EXPECT_EQ(db->GetDatasetOffset(1), 516);
  EXPECT_EQ(db->GetDatasetCount(), 1);
}

TEST_F(KeyValueDBTest, The128thAddAppendsALinkedSecondTile) {
  Fill(128);
  std::string records;
  std::vector<std::int32_t> firstTile;
  // The first record starts right after the count word and the first tile.
  std::int32_t offset = 516;
  for (int i = 1; i <= 127; ++i) {
    firstTile.push_back(offset);
    records += Record(Numbered(i).ToText());
    // Each next record starts at 516 plus the bytes of all earlier records.
    offset = 516 + static_cast<std::int32_t>(records.size());
  }
  // With 127 slots full, the 128th add appends a second tile at the file's end, links the first
  // tile to it, and puts its record right after it, at secondTile + 512.
  const std::int32_t secondTile = offset;
  const std::string expected = Word(128) + Tile(firstTile, secondTile) + records + Tile({secondTile + 512}) +
                               Record(Numbered(128).ToText());
  EXPECT_EQ(ReadWholeFile(path), expected);
  auto db = Open();
  // A fresh object reads the sets on both sides of the tile boundary.
  EXPECT_EQ(TextOf(*db, 128), Numbered(128).ToText());
  EXPECT_EQ(TextOf(*db, 127), Numbered(127).ToText());
}

// A store of a new number writes the record and the raised count, flushes once, and
// only then points the slot at the record and flushes again: a failed first flush
// leaves no pointer, and the number is still the one the next store takes.
TEST_F(KeyValueDBTest, NewNumberFlushesRecordAndCountOnceBeforeThePointer) {
  Fill(5);
  {
    // This file system only counts; nothing fails.
    FaultFileSystem counting;
    ScopedFileSystem installed(&counting);
    auto db = Open();
    // The counts are reset after Open, so they hold only the add's calls.
    counting.ResetCounts();
    auto ds = Numbered(6);
    ASSERT_EQ(db->AddDataset(ds), 6);
    EXPECT_EQ(counting.Count(FaultFileSystem::kSync), 2);
    EXPECT_EQ(counting.Count(FaultFileSystem::kWrite), 3) << "record, count, slot";
  }
  {
    FaultFileSystem failing;
    ScopedFileSystem installed(&failing);
    auto db = Open();
    // The first sync fails, so the add returns 0 and no slot may point at the record.
    failing.FailAt(FaultFileSystem::kSync, 1);
    auto ds = Numbered(7);
    EXPECT_EQ(db->AddDataset(ds), 0);
  }
  auto db = Open();
  EXPECT_EQ(db->GetDatasetOffset(7), 0) << "no pointer without the flush of its record";
  auto ds = Numbered(7);
  // Number 7 is still free, and the retry stores it.
  EXPECT_EQ(db->AddDataset(ds), 7);
  EXPECT_EQ(TextOf(*db, 7), Numbered(7).ToText());
}

// The tiles an object has walked are on its chain: the reachable count goes on from the
// last of them and gives what a walk from the first tile gives.
TEST_F(KeyValueDBTest, ReachableCountGoesOnFromTheTilesWalked) {
  // 1000 sets need 8 tiles: 7 tiles hold 889 slots, 8 hold 1016.
  Fill(1000);  // 8 tiles
  // A fresh reader walks the whole chain; its count is the reference.
  const int walked = Open(1)->GetReachableCount();
  EXPECT_EQ(walked, 1000);
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  auto db = Open(1);
  // Listing every number walks all eight tiles, so this object has the whole chain behind it.
  ASSERT_EQ(db->GetDatasetNumbers().size(), 1000u);
  counting.ResetCounts();
  EXPECT_EQ(db->GetReachableCount(), walked);
  EXPECT_LE(counting.Count(FaultFileSystem::kRead), 2) << "the count and the last tile";
}

TEST_F(KeyValueDBTest, AWritersWalkForTheReachableCountTellsWhereItsStoreStarts) {
  Fill(1000);  // 8 tiles
  const std::string filled = ReadWholeFile(path);
  struct Case {
    const char* what;
    std::vector<int> deleted;
    int stored;
  };
  // The lowest free number is the one stored: with no hole it is 1001, with {1, 900} deleted it is
  // 1, with {127, 128} deleted it is 127.
  for (const Case& c : {Case{"no hole", {}, 1001}, Case{"a hole in the fourth tile", {400}, 400},
                        Case{"the last set deleted", {1000}, 1000}, Case{"holes in the first tile", {1, 900}, 1},
                        Case{"the last slot of a tile", {127, 128}, 127}, Case{"the first slot of a tile", {128}, 128}}) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(path, filled);
    // Forgetting tiles before the deletions keeps tiles from the previous case out of this file.
    ForgetAllTiles();
    for (int n : c.deleted) ASSERT_TRUE(Open()->DeleteDataset(n));
    // Forgetting again means the counted walk below starts with no tile in memory.
    ForgetAllTiles();
    FaultFileSystem counting;
    ScopedFileSystem installed(&counting);
    auto db = Open();
    counting.ResetCounts();
    // Deletions leave the reachable count at 1000, even when set 1000 itself was deleted.
    ASSERT_EQ(db->GetReachableCount(), 1000);
    EXPECT_EQ(counting.Count(FaultFileSystem::kRead), 1 + 8) << "the count, then every tile once";
    counting.ResetCounts();
    auto ds = Numbered(c.stored);
    EXPECT_EQ(db->AddDataset(ds), c.stored);
    // The walk for the count has already shown where the free number lies, so the add reads little
    // more.
    EXPECT_LE(counting.Count(FaultFileSystem::kRead), 2) << "the count and the tile of the free number";
    EXPECT_EQ(TextOf(*db, c.stored), ds.ToText());
  }
}

TEST_F(KeyValueDBTest, DeletedNumberIsReusedFirst) {
  Fill(10);
  auto db = Open();
  ASSERT_TRUE(db->DeleteDataset(5));
  EXPECT_FALSE(db->DatasetExists(5));
  // Deleting clears a slot but leaves the count word alone.
  EXPECT_EQ(db->GetDatasetCount(), 10);
  EXPECT_EQ(db->GetDatasetNumbers(), (STLVector{1, 2, 3, 4, 6, 7, 8, 9, 10}));
  EXPECT_TRUE(db->DeleteDataset(5)) << "deleting a free number is no error";
  auto ds = Numbered(55);
  // The add takes the lowest free number, 5, and only after that a new one, 11.
  EXPECT_EQ(db->AddDataset(ds), 5);
  EXPECT_EQ(db->AddDataset(ds), 11);
  // A second object, without the first one's memory, agrees.
  db.reset();
  db = Open();
  ASSERT_TRUE(db->DeleteDataset(2));
  ASSERT_TRUE(db->DeleteDataset(9));
  // This object finds the free numbers 2 and 9 from the file alone, then goes on at 12.
  EXPECT_EQ(db->AddDataset(ds), 2);
  EXPECT_EQ(db->AddDataset(ds), 9);
  EXPECT_EQ(db->AddDataset(ds), 12);
}

TEST_F(KeyValueDBTest, OffsetsOfEverySetInOneWalk) {
  // 300 sets fill two tiles (254 slots) and part of a third.
  Fill(300);  // three tiles
  auto db = Open();
  ASSERT_TRUE(db->DeleteDataset(127));
  ASSERT_TRUE(db->DeleteDataset(128));
  std::vector<std::int32_t> offsets;
  ASSERT_TRUE(db->GetDatasetOffsets(offsets));
  ASSERT_EQ(offsets.size(), 300u);
  for (int n = 1; n <= 300; ++n) EXPECT_EQ(offsets[static_cast<std::size_t>(n - 1)], db->GetDatasetOffset(n)) << n;
  // Index 126 is set 127, deleted, so its slot is 0.
  EXPECT_EQ(offsets[126], 0);
  // A count beyond the chain ends the list with the chain.
  ASSERT_TRUE(db->SetDatasetCount(1000));
  ASSERT_TRUE(db->GetDatasetOffsets(offsets));
  // Three tiles hold 381 slots, so a count of 1000 gives 381 offsets.
  EXPECT_EQ(offsets.size(), 3u * 127u);
}

TEST_F(KeyValueDBTest, OffsetsOfADamagedChainAreRefused) {
  Fill(200);
  std::string bytes = ReadWholeFile(path);
  // The first tile's link word sits at 4 + 508, the last word of the tile.
  const std::int32_t link = WordAt(bytes, 4 + 508);
  // The link now points at the file's own size, where no tile can be read.
  bytes.replace(4 + 508, 4, Word(static_cast<std::int32_t>(bytes.size())));  // past the end
  WriteWholeFile(path, bytes);
  ASSERT_NE(link, 0);
  std::vector<std::int32_t> offsets;
  // A reader that meets the broken link reports failure instead of a short list.
  EXPECT_FALSE(Open(1)->GetDatasetOffsets(offsets));
}

// A walk takes a tile's slot words together: it must give what a lookup per set along
// the chain gives (kept here as the reference), whatever the count claims, wherever the
// chain ends or breaks and whichever read fails.
TEST_F(KeyValueDBTest, OffsetsOfAWalkAreThoseOfALookupPerSet) {
  Fill(300);  // three tiles
  {
    auto db = Open();
    ASSERT_TRUE(db->DeleteDataset(127));
    ASSERT_TRUE(db->DeleteDataset(200));
  }
  const std::string intact = ReadWholeFile(path);
  const auto size = static_cast<std::int32_t>(intact.size());
  // Each tile's link word gives the next tile's offset: first to second, second to third.
  const std::int32_t second = WordAt(intact, 4 + 508);
  const std::int32_t third = WordAt(intact, second + 508);
  // Copies the intact bytes and overwrites the 4 bytes at `at` with the given word.
  auto withWord = [&](std::size_t at, std::int32_t value) { return std::string(intact).replace(at, 4, Word(value)); };
  struct File {
    const char* what;
    std::string bytes;
  };
  // The damages cover counts inside a tile, at its end (254 = 2 × 127), zero, negative and beyond
  // the chain, and a chain that ends, jumps past the file, points back at the first tile, or is
  // cut inside the third tile.
  const std::vector<File> files = {
      {"intact", intact},
      {"count within a tile", withWord(0, 200)},
      {"count at a tile's end", withWord(0, 254)},
      {"count 1", withWord(0, 1)},
      {"count 0", withWord(0, 0)},
      {"negative count", withWord(0, -5)},
      {"count past the chain", withWord(0, 1000)},
      {"chain ends at the second tile", withWord(std::size_t(second) + 508, 0)},
      {"link past the end", withWord(std::size_t(second) + 508, size + 4096)},
      {"link backwards", withWord(std::size_t(second) + 508, 4)},
      {"file cut within the third tile", intact.substr(0, std::size_t(third) + 100)},
  };
  struct Walk {
    bool result = true;
    std::vector<std::int32_t> offsets;
    // Two walks agree only if both their result and their offsets match.
    bool operator==(const Walk&) const = default;
  };
  // first 0: every set up to the count.
  auto perSet = [&](int first, int last, int failingRead) {
    // The reference reads the file through its own stream and walker, not through
    // TKeyValueDBAccess.
    FaultFileSystem fs;
    ScopedFileSystem installed(&fs);
    FStream stream;
    EXPECT_TRUE(stream.Open(path.c_str(), 1, false));
    fs.FailAt(FaultFileSystem::kRead, failingRead, true);
    Walk walk;
    std::int64_t from = first;
    std::int64_t to = last;
    if (first == 0) {
      std::int32_t count = 0;
      // A failed seek or count read gives false with no offsets.
      if (!stream.SeekTo(0, 0) || !ReadDBWord(stream, count)) return Walk{false, {}};
      from = 1;
      to = count;
    }
    DBPointerTile walker(&stream);
    // Bounds are 64-bit so that n <= to ends even when to is the largest int. A count of -5 gives
    // from 1 to -5: no step, a true result and no offsets.
    for (std::int64_t n = from; n <= to; ++n) {
      const std::int32_t offset = walker.Locate(static_cast<int>(n), false);
      // Without a slot the walk is over: a tile index of zero or more ends it with true, a
      // negative one with false.
      if (!walker.HoldsSlot()) {
        walk.result = walker.TileIndex() >= 0;
        break;
      }
      walk.offsets.push_back(offset);
    }
    return walk;
  };
  auto walked = [&](int first, int last, int failingRead) {
    // Tiles an earlier walk left in the process's memory would take reads away, and with
    // them the read that fails.
    ForgetAllTiles();
    FaultFileSystem fs;
    ScopedFileSystem installed(&fs);
    // The object under test opens as a reader, mode 1.
    auto db = Open(1);
    fs.FailAt(FaultFileSystem::kRead, failingRead, true);
    Walk walk;
    // A first of 0 selects the overload that covers every set up to the count.
    walk.result = first == 0 ? db->GetDatasetOffsets(walk.offsets) : db->GetDatasetOffsets(first, last, walk.offsets);
    return walk;
  };
  // The ranges include an empty one (5 to 4), ranges across the tile boundaries at 127/128 and
  // 254/255, and one that runs past the chain.
  const std::vector<std::pair<int, int>> ranges = {{0, 0},     {1, 300},   {100, 260}, {127, 128},
                                                   {128, 254}, {250, 1000}, {5, 4},     {254, 255}};
  for (const File& file : files) {
    WriteWholeFile(path, file.bytes);
    for (const auto& [first, last] : ranges) {
      // Each of the 11 files and 8 ranges is tried with no failure and with each of the first five
      // reads failing.
      for (int failingRead = 0; failingRead <= 5; ++failingRead) {  // 0: none fails
        SCOPED_TRACE(std::string(file.what) + ", sets " + std::to_string(first) + " to " + std::to_string(last) +
                     ", failing read " + std::to_string(failingRead));
        const Walk expected = perSet(first, last, failingRead);
        const Walk got = walked(first, last, failingRead);
        EXPECT_EQ(got.result, expected.result);
        EXPECT_EQ(got.offsets, expected.offsets);
      }
    }
  }
  // The table reaches every way a walk ends: at the count, at the chain's end, at a
  // damaged link, at a failed read.
  auto walkOf = [&](const std::string& bytes, int failingRead) {
    WriteWholeFile(path, bytes);
    const Walk walk = walked(0, 0, failingRead);
    return std::make_pair(walk.result, walk.offsets.size());
  };
  EXPECT_EQ(walkOf(intact, 0), std::make_pair(true, std::size_t{300}));
  // File 6 claims 1000 sets, but the chain ends after 381 slots and the walk still succeeds.
  EXPECT_EQ(walkOf(files[6].bytes, 0), std::make_pair(true, std::size_t{381}));
  // File 7's chain stops at the second tile: 254 offsets, true.
  EXPECT_EQ(walkOf(files[7].bytes, 0), std::make_pair(true, std::size_t{254}));
  // File 8's link past the end gives the 254 offsets reached so far, then false.
  EXPECT_EQ(walkOf(files[8].bytes, 0), std::make_pair(false, std::size_t{254}));
  EXPECT_EQ(walkOf(intact, 3), std::make_pair(false, std::size_t{127})) << "the count, the first tile, then none";
}

TEST_F(KeyValueDBTest, NumbersAboveTheCount) {
  Fill(10);
  auto db = Open();
  auto ds = Numbered(300);
  const std::string before = ReadWholeFile(path);
  // The count is 10, so number 11 cannot be deleted, unlike a free number at or below the count.
  EXPECT_FALSE(db->DeleteDataset(11));
  EXPECT_FALSE(db->DatasetExists(11));
  EXPECT_FALSE(db->ReadDataset(11, ds));
  // Without the create flag, a write above the count is refused and nothing changes.
  EXPECT_FALSE(db->WriteDataset(300, ds, false));
  EXPECT_EQ(ReadWholeFile(path), before);

  ASSERT_TRUE(db->WriteDataset(300, ds, true));
  EXPECT_EQ(db->GetDatasetCount(), 300);
  EXPECT_EQ(TextOf(*db, 300), ds.ToText());
  // The record first, then the two tiles that reach 300, chained.
  const std::string after = ReadWholeFile(path);
  // The new record goes at the old end of the file.
  const std::int32_t record = static_cast<std::int32_t>(before.size());
  // The tiles needed to reach 300 are appended after the record.
  const std::int32_t tile1 = record + static_cast<std::int32_t>(Record(ds.ToText()).size());
  // The first tile now links to the first new tile.
  EXPECT_EQ(WordAt(after, 4 + 508), tile1);
  EXPECT_EQ(WordAt(after, tile1 + 508), tile1 + 512);
  // Set 300 lies in the third tile: 300 = 2 × 127 + 46, so slot (300 − 1) % 127 = 45, 180 bytes
  // into the tile.
  EXPECT_EQ(WordAt(after, tile1 + 512 + 4 * ((300 - 1) % 127)), record);
  // The file ends right after the two new tiles.
  EXPECT_EQ(after.size(), std::size_t(tile1) + 1024);
  STLVector expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 300};
  EXPECT_EQ(db->GetDatasetNumbers(), expected);
  auto next = Numbered(11);
  // The add fills the lowest free number, 11, and leaves the raised count at 300.
  EXPECT_EQ(db->AddDataset(next), 11);
  EXPECT_EQ(db->GetDatasetCount(), 300);
}

TEST_F(KeyValueDBTest, RewriteAppendsAndKeepsTheOldBytes) {
  Fill(3);
  auto db = Open();
  const std::string before = ReadWholeFile(path);
  auto ds = Numbered(2, "replaced");
  ASSERT_TRUE(db->WriteDataset(2, ds, false));
  const std::string after = ReadWholeFile(path);
  ASSERT_EQ(after.size(), before.size() + Record(ds.ToText()).size());
  // Beyond the count and the first tile, the old records stay byte for byte and the new record is
  // appended; only the slot moves.
  EXPECT_EQ(after.substr(516), before.substr(516) + Record(ds.ToText()));
  // The slot of set 2 now points at the old end of the file.
  EXPECT_EQ(db->GetDatasetOffset(2), static_cast<int>(before.size()));
  EXPECT_EQ(TextOf(*db, 2), ds.ToText());
  EXPECT_EQ(db->GetDatasetCount(), 3);
}

TEST_F(KeyValueDBTest, NumbersBelowOneNameNothing) {
  Fill(2);
  auto db = Open();
  const std::string before = ReadWholeFile(path);
  auto ds = Numbered(0);
  // 0 and -1 are refused by every call, and the file is unchanged.
  for (int n : {0, -1}) {
    EXPECT_EQ(db->GetDatasetOffset(n), 0);
    EXPECT_FALSE(db->DatasetExists(n));
    EXPECT_FALSE(db->ReadDataset(n, ds));
    EXPECT_FALSE(db->WriteDataset(n, ds, true));
    EXPECT_FALSE(db->DeleteDataset(n));
  }
  EXPECT_EQ(ReadWholeFile(path), before);
}

TEST_F(KeyValueDBTest, SetDatasetCountWritesTheWord) {
  Fill(2);
  auto db = Open();
  // Lowering the count hides set 2 without erasing it; raising the count again brings it back.
  ASSERT_TRUE(db->SetDatasetCount(1));
  EXPECT_EQ(db->GetDatasetNumbers(), STLVector{1});
  EXPECT_FALSE(db->DatasetExists(2));
  ASSERT_TRUE(db->SetDatasetCount(2));
  EXPECT_TRUE(db->DatasetExists(2));
}

// Sets 1..10 with 3 and 7 deleted, then packed.
class PackTest : public KeyValueDBTest {
 protected:
  // Ten sets are stored with 3 and 7 deleted; each test then packs, or tries to.
  void SetUp() override {
    Fill(10);
    auto db = Open();
    ASSERT_TRUE(db->DeleteDataset(3));
    ASSERT_TRUE(db->DeleteDataset(7));
  }
  const std::vector<int> live{1, 2, 4, 5, 6, 8, 9, 10};
  // The copy made while packing is expected under this name; the tests check that it never
  // remains.
  std::string sav = dir.File("Parameter.sav");
};

TEST_F(PackTest, KeepingNumbers) {
  auto db = Open();
  ASSERT_TRUE(db->PackDatabase(true));
  EXPECT_EQ(db->GetDatasetCount(), 0) << "the packing object has closed its file";
  EXPECT_FALSE(std::filesystem::exists(sav));

  // With numbers kept, the tile keeps ten slots, and slots 3 and 7 stay 0.
  std::vector<std::int32_t> slots(10, 0);
  std::string records;
  for (int n : live) {
    // The live records are laid out back to back from 516, in number order.
    slots[n - 1] = 516 + static_cast<std::int32_t>(records.size());
    records += Record(Numbered(n).ToText());
  }
  EXPECT_EQ(ReadWholeFile(path), Word(10) + Tile(slots) + records);
  db = Open();
  EXPECT_EQ(db->GetDatasetCount(), 10);
  const STLVector numbers = db->GetDatasetNumbers();
  // The count stays 10, and only the live numbers hold sets.
  EXPECT_EQ(std::vector<int>(numbers), live);
}

TEST_F(PackTest, Renumbering) {
  auto db = Open();
  ASSERT_TRUE(db->PackDatabase(false));
  db = Open();
  EXPECT_EQ(db->GetDatasetCount(), 10);
  // The eight live sets become 1 to 8 in their old order, while the count word stays 10.
  EXPECT_EQ(db->GetDatasetNumbers(), (STLVector{1, 2, 3, 4, 5, 6, 7, 8}));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(TextOf(*db, i + 1), Numbered(live[i]).ToText());
  auto ds = Numbered(99);
  // After renumbering, 9 is the lowest free number.
  EXPECT_EQ(db->AddDataset(ds), 9);
}

TEST_F(PackTest, RecordsAreCopiedByteForByte) {
  // A text no map would produce: packing copies raw records.
  TBasicKeyValueDBDataset raw;
  // The text holds a CR LF pair, a control byte and a high byte.
  raw.SetText("not a text record\r\n\x01\xff");
  {
    auto db = Open();
    ASSERT_TRUE(db->WriteDataset(4, raw, false));
    ASSERT_TRUE(db->PackDatabase(true));
  }
  // The record's bytes are found unchanged in the packed file.
  EXPECT_NE(ReadWholeFile(path).find(Record(raw.GetText())), std::string::npos);
  auto db = Open();
  EXPECT_EQ(TextOf(*db, 4), raw.GetText());
}

TEST_F(PackTest, LeftoverOrPlantedSavIsNeverWrittenThrough) {
  const std::string victim = dir.File("victim");
  WriteWholeFile(victim, "precious");
  // A symbolic link under the copy's name points at an unrelated file.
  ASSERT_EQ(::symlink(victim.c_str(), sav.c_str()), 0);
  auto db = Open();
  ASSERT_TRUE(db->PackDatabase(true));
  EXPECT_EQ(ReadWholeFile(victim), "precious");
  // symlink_status looks at the link itself, not its target, so the link must be gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sav)));
  // A plain file left under the copy's name is removed by the next pack as well.
  WriteWholeFile(sav, "old leftover");
  db = Open();
  ASSERT_TRUE(db->PackDatabase(false));
  EXPECT_FALSE(std::filesystem::exists(sav));
}

// The copy's name is the database's own: packing would delete the database.
TEST_F(KeyValueDBTest, PackingADatabaseNamedLikeItsCopyIsRefused) {
  // The database itself now has the name the copy would take.
  path = dir.File("Parameter.sav");
  Fill(3);
  const std::string before = ReadWholeFile(path);
  auto db = Open();
  EXPECT_FALSE(db->PackDatabase(true));
  EXPECT_FALSE(db->PackDatabase(false));
  EXPECT_EQ(ReadWholeFile(path), before);
  EXPECT_EQ(TextOf(*db, 3), Numbered(3).ToText()) << "the database stays open";
}

TEST_F(PackTest, UnreadableRecordStopsThePackAndChangesNothing) {
  // Cut the last record short: its slot still points at it.
  std::string bytes = ReadWholeFile(path);
  // The record at the file's end loses its last 3 bytes, while its slot still points at it.
  bytes.resize(bytes.size() - 3);
  WriteWholeFile(path, bytes);
  auto db = Open();
  EXPECT_FALSE(db->PackDatabase(true));
  EXPECT_EQ(ReadWholeFile(path), bytes);
  EXPECT_FALSE(std::filesystem::exists(sav));
  // A failed pack leaves the object open with its sets readable.
  EXPECT_EQ(db->GetDatasetCount(), 10) << "the database stays open";
  EXPECT_EQ(TextOf(*db, 9), Numbered(9).ToText());
}

TEST_F(PackTest, ImpossibleRecordLengthThrowsAndChangesNothing) {
  std::string bytes = ReadWholeFile(path);
  // The slot of set 5 is the fifth word of the first tile.
  const std::int32_t offset = WordAt(bytes, 4 + 4 * 4);  // set 5
  // The word at the start of set 5's record becomes 100001; packing must then throw
  // TBasicKeyValueDBDatasetError and leave both the file and the copy's name untouched.
  bytes.replace(offset, 4, Word(100001));
  WriteWholeFile(path, bytes);
  auto db = Open();
  EXPECT_THROW(db->PackDatabase(false), TBasicKeyValueDBDatasetError);
  EXPECT_EQ(ReadWholeFile(path), bytes);
  EXPECT_FALSE(std::filesystem::exists(sav));
  EXPECT_EQ(TextOf(*db, 4), Numbered(4).ToText());
}

// The packed file as a copy made set by set through the pointer tiles gives it: a
// fresh walker per set takes the lowest free slot (a new tile when the chain is full),
// the record is appended, and with keepNumbers the set's own slot is located (tiles up
// to it appended) and pointed at the record.
std::string SetBySetPackedImage(TKeyValueDBAccess& db, const std::string& scratch, bool keepNumbers) {
  FStream copy;
  EXPECT_TRUE(copy.CreateNew(scratch.c_str()));
  // The copy starts as an empty database: kEmptyFileSize zero bytes.
  const std::string zeros(DBPointerTile::kEmptyFileSize, '\0');
  EXPECT_TRUE(copy.Write(zeros.data(), static_cast<std::uint32_t>(zeros.size()), false));
  // One tile cache serves every walker of the copy.
  DBTileCache cache;
  for (int n : db.GetDatasetNumbers()) {
    DBPointerTile walker(&copy, &cache, false);
    TBasicKeyValueDBDataset dataset;
    EXPECT_TRUE(db.ReadDataset(n, dataset));
    // The free slot sets the walker's place; its number is the renumbered one.
    EXPECT_NE(walker.FindFreeSlot(), 0);
    // SeekTo(0, 2) and the Tell after it give the append offset of the record.
    EXPECT_TRUE(copy.SeekTo(0, 2));
    const auto offset = static_cast<std::int32_t>(copy.Tell());
    EXPECT_TRUE(dataset.WriteRecord(copy));
    // With numbers kept, the walker moves to the set's own slot and appends tiles as far as it.
    if (keepNumbers) walker.Locate(n, true);
    EXPECT_TRUE(walker.HoldsSlot() && walker.SetSlot(offset));
  }
  // The source count is written last, so even a renumbered copy keeps the old count, as the
  // Renumbering test expects.
  EXPECT_TRUE(copy.SeekTo(0, 0) && WriteDBWord(copy, db.GetDatasetCount()));
  copy.Close();
  const std::string image = ReadWholeFile(scratch);
  // The scratch file is removed so the folder holds only the database again.
  std::filesystem::remove(scratch);
  return image;
}

// Packing writes the records in large writes and the tiles at the end: byte for byte
// the file of the set-by-set copy, for chains that fill up, numbers far apart, records
// out of file order and records larger than a read.
TEST_F(KeyValueDBTest, PackedFileIsTheSetBySetCopy) {
  struct Case {
    const char* what;
    std::function<void(TKeyValueDBAccess&)> fill;
  };
  const Case cases[] = {
      {"no sets", [](TKeyValueDBAccess&) {}},
      {"every set deleted",
       [](TKeyValueDBAccess& db) {
         for (int i = 1; i <= 130; ++i) {
           auto ds = Numbered(i);
           ASSERT_NE(db.AddDataset(ds), 0);
         }
         for (int i = 1; i <= 130; ++i) ASSERT_TRUE(db.DeleteDataset(i));
       }},
      {"a third deleted, sets replaced",
       [](TKeyValueDBAccess& db) {
         for (int i = 1; i <= 1000; ++i) {
           // Record sizes vary with i % 50, so records fall unevenly across reads.
           auto ds = Numbered(i, std::string(static_cast<std::size_t>(i % 50), 'x'));
           ASSERT_NE(db.AddDataset(ds), 0);
         }
         for (int i = 3; i <= 1000; i += 3) ASSERT_TRUE(db.DeleteDataset(i));
         for (int i = 1; i <= 1000; i += 97) {
           auto ds = Numbered(i, "replaced");
           ASSERT_TRUE(db.WriteDataset(i, ds, false));
         }
       }},
      {"numbers far apart, large records",
       [](TKeyValueDBAccess& db) {
         for (int n : {1, 2, 127, 128, 129, 400, 401, 1000, 5000}) {
           // Records of 99000 bytes or 60000 + n bytes each span several reads.
           auto ds = Numbered(n, std::string(static_cast<std::size_t>(n % 7 == 0 ? 99000 : 60000 + n), 'y'));
           ASSERT_TRUE(db.WriteDataset(n, ds, true));
         }
         for (int i = 0; i < 40; ++i) {
           // Numbered(i) gives only the content; AddDataset chooses the numbers, filling the
           // lowest free ones.
           auto ds = Numbered(i, std::string(30000, 'z'));
           ASSERT_NE(db.AddDataset(ds), 0);
         }
         ASSERT_TRUE(db.DeleteDataset(128));
       }},
  };
  for (const Case& c : cases) {
    for (bool keepNumbers : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (keepNumbers ? ", numbers kept" : ", renumbered"));
      // Each combination starts with no file, so Open creates an empty one.
      std::filesystem::remove(path);
      {
        auto db = Open();
        c.fill(*db);
      }
      // The reference copy is made by a reader over the filled file, before any packing.
      const std::string expected = SetBySetPackedImage(*Open(1), dir.File("expected.zyr"), keepNumbers);
      auto db = Open();
      ASSERT_TRUE(db->PackDatabase(keepNumbers));
      // Comparing with == inside EXPECT_TRUE keeps a failure from printing the whole file.
      EXPECT_TRUE(ReadWholeFile(path) == expected);
    }
  }
}

TEST_F(PackTest, ReadOnlyObjectDoesNotPack) {
  const std::string before = ReadWholeFile(path);
  auto db = Open(1);
  // A reader cannot pack, and the file stays as it was.
  EXPECT_FALSE(db->PackDatabase(true));
  EXPECT_EQ(ReadWholeFile(path), before);
  EXPECT_EQ(db->GetDatasetCount(), 10);
  auto writer = Open(0);
  ASSERT_TRUE(writer->PackDatabase(true));
  // After a pack the object has no open file, so a second pack fails.
  EXPECT_FALSE(writer->PackDatabase(true)) << "a second pack of the same object has no file";
}

TEST_F(KeyValueDBTest, SecondWriterIsRefusedReadersAreNot) {
  Fill(2);
  auto writer = Open(0);
  // A second writer in the same process is refused, but only when it tries to write.
  auto second = Open(0);
  auto reader = Open(1);
  auto ds = Numbered(3);
  const std::string before = ReadWholeFile(path);
  EXPECT_EQ(second->AddDataset(ds), 0);
  EXPECT_FALSE(second->DeleteDataset(1));
  EXPECT_FALSE(second->PackDatabase(true));
  EXPECT_EQ(ReadWholeFile(path), before);
  ASSERT_EQ(writer->AddDataset(ds), 3);
  // The reader sees the writer's new set without reopening.
  EXPECT_EQ(TextOf(*reader, 3), ds.ToText());
  EXPECT_EQ(reader->AddDataset(ds), 0) << "a reader writes nothing";
}

TEST_F(KeyValueDBTest, SecondWriterInAnotherProcessIsRefused) {
  Fill(1);
  auto writer = Open(0);
  // The child process opens its own object on the same path while the parent holds the writer.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child exits with 0 only if both its add and its delete were refused.
  if (child == 0) {
    TKeyValueDBAccess other(path, kPlainLocation, 0);
    auto ds = Numbered(2);
    ::_exit(other.AddDataset(ds) == 0 && !other.DeleteDataset(1) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Set 1 survives, so the child deleted nothing.
  EXPECT_EQ(writer->GetDatasetNumbers(), STLVector{1});
}

TEST_F(KeyValueDBTest, ReaderFollowsTilesAppendedAfterItOpened) {
  Fill(2);
  auto reader = Open(1);
  // The reader has walked a chain of one tile.
  EXPECT_EQ(reader->GetDatasetNumbers().size(), 2u);  // the reader has walked the chain
  {
    auto writer = Open(0);
    for (int i = 3; i <= 300; ++i) {
      auto ds = Numbered(i);
      ASSERT_EQ(writer->AddDataset(ds), i);
    }
  }
  // The tiles the writer appended later are still found by the reader.
  EXPECT_EQ(reader->GetDatasetNumbers().size(), 300u);
  EXPECT_EQ(TextOf(*reader, 300), Numbered(300).ToText());
}

TEST_F(KeyValueDBTest, TruncatingModesAreRefused) {
  Fill(2);
  const std::string before = ReadWholeFile(path);
  // Modes 6 and 7 open nothing: the object reports count 0 and refuses the add.
  for (signed char mode : {6, 7}) {
    auto db = Open(mode);
    auto ds = Numbered(3);
    EXPECT_EQ(db->AddDataset(ds), 0);
    EXPECT_EQ(db->GetDatasetCount(), 0);
  }
  EXPECT_EQ(ReadWholeFile(path), before);
}

// Damaged files: every walk stays bounded and the sets that can be reached stay readable.
class DamagedFileTest : public KeyValueDBTest {
 protected:
  // 130 sets: 127 in the first tile, 3 in the second.
  void SetUp() override { Fill(130); }  // two tiles
  void Patch(std::size_t offset, const std::string& bytes) {
    std::string file = ReadWholeFile(path);
    file.replace(offset, bytes.size(), bytes);
    WriteWholeFile(path, file);
  }
  // The first tile's link word gives the second tile's offset.
  std::int32_t SecondTile() { return WordAt(ReadWholeFile(path), 4 + 508); }

  void ExpectFirstTileReadable(TKeyValueDBAccess& db) {
    for (int n : {1, 64, 127}) EXPECT_EQ(TextOf(db, n), Numbered(n).ToText()) << n;
  }
};

TEST_F(DamagedFileTest, LinksThatLeadNowhereEndTheChain) {
  const std::int32_t second = SecondTile();
  const std::int32_t size = static_cast<std::int32_t>(ReadWholeFile(path).size());
  struct Case {
    const char* what;
    std::int32_t link;
  };
  // Every link leads outside a valid tile: past the file, into its last bytes, back to the first
  // tile, into the count word, or negative.
  for (Case c : {Case{"past the end", size + 4096}, Case{"into the last bytes", size - 100},
                 Case{"back to itself", 4}, Case{"backwards", 2}, Case{"negative", -512}}) {
    SCOPED_TRACE(c.what);
    Patch(4 + 508, Word(c.link));
    const std::string damaged = ReadWholeFile(path);
    auto db = Open();
    ExpectFirstTileReadable(*db);
    EXPECT_FALSE(db->DatasetExists(128));
    // Only the first tile's 127 sets remain reachable.
    EXPECT_EQ(db->GetDatasetNumbers().size(), 127u);
    EXPECT_EQ(db->GetReachableCount(), 127) << "no number past the chain's end holds a set";
    auto ds = Numbered(1000);
    EXPECT_EQ(db->AddDataset(ds), 0) << "a damaged link is never written over";
    // A write that would have to pass the damaged link is refused too.
    EXPECT_FALSE(db->WriteDataset(200, ds, true));
    EXPECT_EQ(ReadWholeFile(path), damaged);
    db.reset();
    // The intact link is restored before the next case.
    Patch(4 + 508, Word(second));
  }
}

TEST_F(DamagedFileTest, CycleThroughTheSecondTile) {
  // The second tile now links back to the first tile, at 4, forming a cycle.
  Patch(SecondTile() + 508, Word(4));
  auto db = Open();
  // With the largest count, only the cycle's detection bounds the walk.
  ASSERT_TRUE(db->SetDatasetCount(0x7FFFFFFF));
  // Each of the 130 sets is listed once despite the cycle.
  EXPECT_EQ(db->GetDatasetNumbers().size(), 130u);
  EXPECT_FALSE(db->DatasetExists(300));
  EXPECT_EQ(TextOf(*db, 129), Numbered(129).ToText());
}

// A walk driven by the count instead of the chain would take ages: the test's timeout
// fails it.
TEST_F(DamagedFileTest, HugeCountStaysBounded) {
  // The count word is set to the largest int.
  Patch(0, Word(0x7FFFFFFF));
  auto db = Open();
  EXPECT_EQ(db->GetDatasetNumbers().size(), 130u);
  // The reachable count stops where the chain ends: 2 × 127 slots.
  EXPECT_EQ(db->GetReachableCount(), 254) << "two tiles";
  EXPECT_FALSE(db->DatasetExists(0x7FFFFFFF));
  EXPECT_TRUE(db->DeleteDataset(0x7FFFFFFF)) << "no record there to delete";
  auto ds = Numbered(131);
  // 131 is the first free slot in the second tile.
  EXPECT_EQ(db->AddDataset(ds), 131);
}

TEST_F(DamagedFileTest, SlotsOutsideTheFileOrRecordsCutShort) {
  const std::string file = ReadWholeFile(path);
  const std::int32_t size = static_cast<std::int32_t>(file.size());
  Patch(4 + 4 * 1, Word(size + 100));  // set 2 points past the end
  Patch(4 + 4 * 2, Word(8));           // set 3 points into the first tile
  Patch(4 + 4 * 3, Word(-5));          // set 4 is negative
  std::string cut = ReadWholeFile(path);
  cut.resize(cut.size() - 2);  // set 130 is cut short
  WriteWholeFile(path, cut);
  auto db = Open();
  TBasicKeyValueDBDataset ds;
  for (int n : {2, 3, 4, 130}) EXPECT_FALSE(db->ReadDataset(n, ds)) << n;
  // Sets next to the damaged ones, and those in the second tile, stay readable.
  for (int n : {1, 5, 128, 129}) EXPECT_EQ(TextOf(*db, n), Numbered(n).ToText()) << n;
}

TEST_F(KeyValueDBTest, OffsetsPastTheSignedRangeAreRefused) {
  Fill(1);
  auto db = Open();
  auto ds = Numbered(2);
  // Tiles up to this number would need more than 2 GiB.
  EXPECT_FALSE(db->WriteDataset(0x7FFFFFFF, ds, true));
  // Count, first tile and set 1's record only: no tile or record was appended.
  EXPECT_EQ(ReadWholeFile(path).size(), 516u + Record(Numbered(1).ToText()).size());
  EXPECT_EQ(db->GetDatasetCount(), 1);
}

}  // namespace
