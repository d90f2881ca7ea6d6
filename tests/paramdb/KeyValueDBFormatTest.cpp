// The database file at the edges of its words: offsets, links and counts that use all
// four bytes of their word (in sparse files, so that nothing large is written), every
// offset read from the file wrong by itself, and the size limits from both sides.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "paramdb/DBPointerTile.h"
#include "paramdb/TKeyValueDBAccess.h"
#include "services/FStream.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

constexpr std::int32_t kMaxOffset = 0x7FFFFFFF;
constexpr std::int32_t kLongestRecord = 100000 + 5;  // length word, text, NUL

TBasicKeyValueDBDataset Raw(const std::string& text) {
  TBasicKeyValueDBDataset ds;
  ds.SetText(text);
  return ds;
}

class KeyValueDBFormatTest : public KeyValueDBFile {
 protected:
  // An empty database followed by a hole up to size.
  void EmptyOfSize(std::int64_t size) {
    WriteWholeFile(path, kEmptyDatabase);
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
  }
};

// Slot, link and count words above 2^24 go out byte for byte; the longest record's
// length word needs three bytes.
TEST_F(KeyValueDBFormatTest, LibraryWritesWordsOfAllFourBytes) {
  const std::int32_t first = 0x01A2B3C5;
  EmptyOfSize(first);
  const std::string small = "@BEGIN\nN=1\n@END\n";
  const std::string large(100000, 'L');
  {
    auto db = Open();
    auto a = Raw(small);
    auto b = Raw(large);
    ASSERT_TRUE(db->WriteDataset(1, a, true));
    ASSERT_TRUE(db->WriteDataset(128, b, true));
    ASSERT_TRUE(db->SetDatasetCount(0x01F2E3D4));
  }
  const std::int32_t second = first + static_cast<std::int32_t>(Record(small).size());
  const std::int32_t tile = second + kLongestRecord;
  const std::string expected = Word(0x01F2E3D4) + Tile({first}, tile) + std::string(first - 516, '\0') +
                               Record(small) + Record(large) + Tile({second});
  EXPECT_EQ(FirstDifference(ReadWholeFile(path), expected), -1);
  EXPECT_EQ(WordAt(ReadWholeFile(path), second), 100000);

  auto db = Open(1);
  EXPECT_EQ(db->GetDatasetCount(), 0x01F2E3D4);
  EXPECT_EQ(db->GetDatasetOffset(1), first);
  EXPECT_EQ(db->GetDatasetOffset(128), second);
  EXPECT_EQ(TextOf(*db, 1), small);
  EXPECT_EQ(TextOf(*db, 128), large);
  EXPECT_EQ(db->GetDatasetNumbers(), (STLVector{1, 128}));
}

// The same words made by hand: every byte of them is read, and a set added lands at an
// offset of four bytes.
TEST_F(KeyValueDBFormatTest, ReadsWordsOfAllFourBytesFromHandMadeBytes) {
  const std::int32_t tile = 0x0123A5C7;
  const std::int32_t first = 0x01B4C6D8;
  const std::string one = "first record";
  const std::string other = "record of set 128";
  const std::int32_t second = first + static_cast<std::int32_t>(Record(one).size());
  WriteWholeFile(path, Word(0x7F6E5D4C) + Tile({first}, tile));
  ASSERT_TRUE(WriteAt(path, tile, Tile({second})));
  ASSERT_TRUE(WriteAt(path, first, Record(one) + Record(other)));
  const std::int32_t end = second + static_cast<std::int32_t>(Record(other).size());

  auto db = Open();
  EXPECT_EQ(db->GetDatasetCount(), 0x7F6E5D4C);
  EXPECT_EQ(TextOf(*db, 1), one);
  EXPECT_EQ(TextOf(*db, 128), other);
  EXPECT_FALSE(db->DatasetExists(129));
  EXPECT_EQ(db->GetDatasetNumbers(), (STLVector{1, 128}));
  auto added = Raw("added set");
  ASSERT_EQ(db->AddDataset(added), 2);
  const std::string file = ReadWholeFile(path);
  EXPECT_EQ(WordAt(file, 4 + 4), end);
  EXPECT_EQ(file.substr(end), Record("added set"));
  EXPECT_EQ(TextOf(*db, 2), "added set");
}

// Each slot holds one offset that is wrong while everything else about the file is
// plausible: the bytes it leads to would even read as a record. Only the check of the
// offset itself can refuse it, and it does so as damage, not as a failed read.
TEST_F(KeyValueDBFormatTest, EachWrongSlotOffsetIsRefusedByItsOwnCheck) {
  // Set 1's record at 516 has length 261: the word at 515 then reads 0x00010500, a
  // plausible length, and set 2's long record makes it fit in the file. Set 3's slot
  // is the case under test; the file ends with a record of the least length.
  const std::string first(0x105, 'a');
  const std::string second(70000, 'b');
  const std::int32_t secondAt = 516 + static_cast<std::int32_t>(Record(first).size());
  const std::int32_t lastAt = secondAt + static_cast<std::int32_t>(Record(second).size());
  const std::string body = Record(first) + Record(second) + Record("least");
  const std::int32_t size = 516 + static_cast<std::int32_t>(body.size());
  const struct {
    const char* what;
    std::int32_t offset;
    bool readable;
  } cases[] = {
      {"the first record", 516, true},
      {"one byte before it, at the link of the first tile", 515, false},
      {"into the first tile, at set 1's slot", 4, false},
      {"the least record at the very end", lastAt, true},
      {"one byte further: its record would end past the file", lastAt + 1, false},
      {"past the end", size + 100, false},
      {"negative", -4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(path, Word(3) + Tile({516, secondAt, c.offset}) + body);
    auto db = Open(1);
    TBasicKeyValueDBDataset ds;
    bool read = false;
    EXPECT_NO_THROW(read = db->ReadDataset(3, ds));
    EXPECT_EQ(read, c.readable);
    EXPECT_FALSE(db->StreamFailed()) << "refused as damage, before any read";
    EXPECT_EQ(TextOf(*db, 2), second);
  }
}

// A link of the tile chain that leads back, into its own tile, or to a tile that does
// not fit in the file ends the chain there; one that fits exactly is followed.
TEST_F(KeyValueDBFormatTest, EachWrongTileLinkEndsTheChainByItsOwnCheck) {
  // Tile 1 directly behind tile 0, set 128's record behind it.
  const std::string record = Record("set 128");
  const std::int32_t recordAt = 516 + 512;
  const std::string healthy = Word(128) + Tile({}, 516) + Tile({recordAt}) + record;
  const std::int32_t size = static_cast<std::int32_t>(healthy.size());
  const std::int32_t lastTile = 516 + static_cast<std::int32_t>(Record("a record").size());
  const struct {
    const char* what;
    std::string bytes;
    bool followed;
  } cases[] = {
      {"sound", healthy, true},
      {"into its own tile", Word(128) + Tile({}, 515) + Tile({recordAt}) + record, false},
      {"to itself", Word(128) + Tile({}, 4) + Tile({recordAt}) + record, false},
      {"negative", Word(128) + Tile({}, -512) + Tile({recordAt}) + record, false},
      // Tile 1 at the very end: it fits exactly, and one byte further it does not.
      {"a last tile that fits exactly", Word(128) + Tile({}, lastTile) + Record("a record") + Tile({516}), true},
      {"a last tile one byte past the end", Word(128) + Tile({}, lastTile + 1) + Record("a record") + Tile({516}),
       false},
      {"past the end", Word(128) + Tile({}, size + 512) + Tile({recordAt}) + record, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(path, c.bytes);
    auto db = Open(1);
    EXPECT_EQ(db->DatasetExists(128), c.followed);
    EXPECT_EQ(db->GetDatasetNumbers().size(), c.followed ? 1u : 0u);
    EXPECT_FALSE(db->StreamFailed()) << "refused as damage, before any read";
  }
}

// Records may not end past the largest offset a slot holds: the test is made for the
// longest record, so a file that leaves room for exactly one takes it.
TEST_F(KeyValueDBFormatTest, RecordsUpToTheLargestOffset) {
  for (const std::int64_t size : {std::int64_t{kMaxOffset} - kLongestRecord, std::int64_t{kMaxOffset} - kLongestRecord + 1}) {
    SCOPED_TRACE(size);
    const bool fits = size + kLongestRecord <= kMaxOffset;
    EmptyOfSize(size);
    auto db = Open();
    auto ds = Raw("a set at the end");
    EXPECT_EQ(db->AddDataset(ds), fits ? 1 : 0);
    EXPECT_EQ(db->GetDatasetOffset(1), fits ? size : 0);
    EXPECT_EQ(std::filesystem::file_size(path), fits ? size + Record("a set at the end").size() : size);
  }
  // A write beyond the chain needs room for its tile as well.
  for (const std::int64_t size :
       {std::int64_t{kMaxOffset} - kLongestRecord - 512, std::int64_t{kMaxOffset} - kLongestRecord - 511}) {
    SCOPED_TRACE(size);
    const bool fits = size + kLongestRecord + 512 <= kMaxOffset;
    EmptyOfSize(size);
    auto db = Open();
    auto ds = Raw("a set in tile 1");
    EXPECT_EQ(db->WriteDataset(128, ds, true), fits);
    EXPECT_EQ(db->DatasetExists(128), fits);
  }
}

// A new tile, too, must end within the largest offset.
TEST_F(KeyValueDBFormatTest, TilesUpToTheLargestOffset) {
  std::vector<std::int32_t> full(127, 516);  // every slot of tile 0 taken
  for (const std::int64_t size : {std::int64_t{kMaxOffset} - 512, std::int64_t{kMaxOffset} - 511}) {
    SCOPED_TRACE(size);
    const bool fits = size + 512 <= kMaxOffset;
    WriteWholeFile(path, Word(127) + Tile(full));
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    FStream stream;
    ASSERT_TRUE(stream.Open(path.c_str(), 0, false));
    DBPointerTile walker(&stream);
    EXPECT_EQ(walker.FindFreeSlot(), fits ? 128 : 0);
    stream.Close();
    EXPECT_EQ(std::filesystem::file_size(path), fits ? size + 512 : size);
  }
}

}  // namespace
