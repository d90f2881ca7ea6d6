// Reading sets by number: the record read ahead with its length word, the end of the file
// told by a short read, and the read snapshot of one search, each against the plain
// judgement of the file's bytes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paramdb/SharedTileCache.h"
#include "paramdb/TKeyValueDBAccess.h"
#include "services/TQWError.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/support/FaultFileSystem.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

// What reading a set gives: its text, nothing, or the refusal of its length.
std::string Outcome(TKeyValueDBAccess& db, int n) {
  TBasicKeyValueDBDataset ds;
  try {
    return db.ReadDataset(n, ds) ? "text:" + ds.GetText() : "none";
  } catch (const TBasicKeyValueDBDatasetError& error) {
    return std::string("refused:") + error.what();
  }
}

// The same judged from the file's bytes as reading the length word against the file's
// size does: the slot's word (from the library's plain walk), the header, the ten bytes
// a shortest record needs, a length running past the end, a length out of range.
std::string PlainOutcome(const std::string& bytes, std::int64_t offset) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (offset == 0 || offset < 516 || offset + 10 > size) return "none";
  const std::int32_t length = WordAt(bytes, static_cast<std::size_t>(offset));
  if (length < 5 || length > 100000) return "refused:Wrong set size";
  if (offset + 5 + length > size) return "none";
  return "text:" + bytes.substr(static_cast<std::size_t>(offset) + 4, static_cast<std::size_t>(length));
}

class KeyValueDBReadTest : public KeyValueDBFile {
 protected:
  // Sets 1..127 small, then in the second tile records of the lengths around the
  // read-ahead and the largest, the last one ending the file.
  static inline const std::vector<std::size_t> kLongLengths = {5, 100, 4000, 4091, 4092, 9000, 100000, 4091};
  static constexpr int kSmall = 127;
  int Last() const { return kSmall + static_cast<int>(kLongLengths.size()); }

  void SetUp() override {
    auto db = Open();
    for (int i = 1; i <= kSmall; ++i) {
      auto ds = Numbered(i);
      ASSERT_EQ(db->AddDataset(ds), i);
    }
    for (std::size_t k = 0; k < kLongLengths.size(); ++k) {
      TBasicKeyValueDBDataset ds;
      ds.SetText(std::string(kLongLengths[k], static_cast<char>('a' + k)));
      ASSERT_EQ(db->AddDataset(ds), kSmall + 1 + static_cast<int>(k));
    }
  }

  // Every number up to two past the count reads as the plain judgement of the bytes
  // says, through a fresh object, through one snapshot (twice), and never fails the stream.
  void ExpectPlainOutcomes(const std::string& what) {
    SCOPED_TRACE(what);
    const std::string bytes = ReadWholeFile(path);
    auto plain = Open(1);
    const int last = std::max(plain->GetReachableCount(), Last()) + 2;
    std::vector<std::string> expected(static_cast<std::size_t>(last) + 1);
    for (int n = 0; n <= last; ++n) expected[static_cast<std::size_t>(n)] = PlainOutcome(bytes, plain->GetDatasetOffset(n));
    auto fresh = Open(1);
    for (int n = 0; n <= last; ++n) {
      EXPECT_EQ(Outcome(*fresh, n), expected[static_cast<std::size_t>(n)]) << "set " << n;
      EXPECT_FALSE(fresh->StreamFailed()) << "set " << n;
    }
    auto held = Open(1);
    {
      TKeyValueDBAccess::ReadSnapshot snapshot(*held);
      for (int round = 0; round < 2; ++round)
        for (int n = last; n >= 0; --n) {
          EXPECT_EQ(Outcome(*held, n), expected[static_cast<std::size_t>(n)]) << "snapshot, set " << n;
          EXPECT_EQ(held->DatasetExists(n), plain->GetDatasetOffset(n) != 0) << "snapshot, set " << n;
        }
    }
    if (!settledToo) return;
    // Once the state is settled, a snapshot takes the count and tiles it reads from what
    // earlier snapshots of that state took: the first of these fills, the others read
    // from it, in another order.
    LetTheClockPassTheLastChange();
    for (int round = 0; round < 3; ++round) {
      auto reader = Open(1);
      TKeyValueDBAccess::ReadSnapshot snapshot(*reader);
      for (int k = 0; k <= last; ++k) {
        const int n = round == 1 ? last - k : k;
        EXPECT_EQ(Outcome(*reader, n), expected[static_cast<std::size_t>(n)]) << "settled " << round << ", set " << n;
        EXPECT_EQ(reader->DatasetExists(n), plain->GetDatasetOffset(n) != 0) << "settled " << round << ", set " << n;
      }
    }
  }
  bool settledToo = false;

  std::int64_t Offset(int n) { return Open(1)->GetDatasetOffset(n); }
  void Patch(std::int64_t at, const std::string& bytes) {
    std::string file = ReadWholeFile(path);
    file.replace(static_cast<std::size_t>(at), bytes.size(), bytes);
    WriteWholeFile(path, file);
  }
  void SetSlot(int n, std::int32_t value) {
    const std::int32_t tile = n <= 127 ? 4 : WordAt(ReadWholeFile(path), 4 + 508);
    Patch(tile + 4 * ((n - 1) % 127), Word(value));
  }
  void CutEnd(std::size_t bytes) {
    std::string file = ReadWholeFile(path);
    file.resize(file.size() - bytes);
    WriteWholeFile(path, file);
  }
};

TEST_F(KeyValueDBReadTest, EveryRecordReadsAsTheLengthCheckedReadOfThePlainPathGivesIt) {
  const std::string intact = ReadWholeFile(path);
  const auto size = static_cast<std::int64_t>(intact.size());
  const int last = Last();
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"intact", [] {}},
      {"last record cut in its text", [&] { CutEnd(3); }},
      {"last record cut to its trailing NUL", [&] { CutEnd(1); }},
      {"last record cut to ten bytes", [&] { CutEnd(4091 + 5 - 10); }},
      {"last record cut to nine bytes", [&] { CutEnd(4091 + 5 - 9); }},
      {"last record cut in its length word", [&] { CutEnd(4091 + 5 - 2); }},
      {"length word past the end", [&] { Patch(Offset(last), Word(99999)); }},
      {"long length word past the end", [&] {
         SetSlot(last - 2, static_cast<std::int32_t>(size - 6000));
         Patch(size - 6000, Word(9000));
       }},
      {"length reaching exactly the end", [&] {
         SetSlot(3, static_cast<std::int32_t>(size - 4500));
         Patch(size - 4500, Word(4495));
       }},
      {"slot past the end", [&] { SetSlot(2, static_cast<std::int32_t>(size + 100)); }},
      {"slot at the end", [&] { SetSlot(2, static_cast<std::int32_t>(size)); }},
      {"slot nine bytes before the end", [&] { SetSlot(130, static_cast<std::int32_t>(size - 9)); }},
      {"slot into the header", [&] { SetSlot(5, 8); }},
      {"slot just below the first record", [&] { SetSlot(5, 515); }},
      {"negative slot", [&] { SetSlot(6, -5); }},
      {"zero slot", [&] { SetSlot(last - 1, 0); }},
      {"slot into the middle of a record", [&] { SetSlot(7, static_cast<std::int32_t>(Offset(kSmall + 6) + 100)); }},
      {"lengths out of range", [&] {
         Patch(Offset(10), Word(4));
         Patch(Offset(11), Word(100001));
         Patch(Offset(kSmall + 2), Word(-1));
         Patch(Offset(last), Word(0));
       }},
      {"second tile's link past the end", [&] { Patch(4 + 508, Word(static_cast<std::int32_t>(size + 512))); }},
      {"second tile's link backwards", [&] { Patch(4 + 508, Word(4)); }},
      {"count below the second tile", [&] { Patch(0, Word(100)); }},
      {"count past the chain", [&] { Patch(0, Word(0x7FFFFFFF)); }},
  };
  for (bool settled : {false, true}) {
    settledToo = settled;
    for (const Case& c : cases) {
      WriteWholeFile(path, intact);
      c.damage();
      ExpectPlainOutcomes(c.what);
    }
  }
}

// A reader that saw the file smaller at its open reads what was appended since, and a
// record that runs from below that size past it; the size it saw only ends a first read.
TEST_F(KeyValueDBReadTest, SetsAppendedAfterTheOpenReadAsThePlainPathGivesThem) {
  const auto seen = static_cast<std::int64_t>(ReadWholeFile(path).size());
  SetSlot(9, static_cast<std::int32_t>(seen - 20));
  Patch(seen - 20, Word(3000));
  auto reader = Open(1);
  {
    auto writer = Open(0);
    for (std::size_t length : {7u, 3000u, 5000u, 20u}) {
      TBasicKeyValueDBDataset ds;
      ds.SetText(std::string(length, 'z'));
      ASSERT_NE(writer->AddDataset(ds), 0);
    }
  }
  const std::string bytes = ReadWholeFile(path);
  auto plain = Open(1);
  std::vector<int> numbers = {9};
  for (int n = Last() - 1; n <= Last() + 5; ++n) numbers.push_back(n);
  for (bool inSnapshot : {false, true}) {
    std::optional<TKeyValueDBAccess::ReadSnapshot> snapshot;
    if (inSnapshot) snapshot.emplace(*reader);
    for (int n : numbers) {
      const std::string expected = PlainOutcome(bytes, plain->GetDatasetOffset(n));
      if (n == 9 || n == Last() + 4) {
        ASSERT_EQ(expected.substr(0, 5), "text:") << n;
      }
      EXPECT_EQ(Outcome(*reader, n), expected) << n << (inSnapshot ? " in a snapshot" : "");
      EXPECT_FALSE(reader->StreamFailed());
    }
  }
}

// A read that comes back short within the file is a failed read, never a missing set:
// a store's check of a recommended rival relies on telling them apart.
TEST_F(KeyValueDBReadTest, ShortReadsWithinTheFileAreFailuresNotMissingSets) {
  const std::string bytes = ReadWholeFile(path);
  std::map<int, std::string> expected;
  for (int n : {1, kSmall + 3, kSmall + 4, kSmall + 5, kSmall + 6, kSmall + 7, Last()}) {
    expected[n] = PlainOutcome(bytes, Open(1)->GetDatasetOffset(n));
    ASSERT_EQ(expected[n].substr(0, 5), "text:") << n;
  }
  FaultFileSystem faults;
  ScopedFileSystem installed(&faults);
  for (const auto& [n, text] : expected) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE("set " + std::to_string(n) + ", read " + std::to_string(k));
      auto db = Open(1);
      faults.ResetCounts();
      faults.FailAt(FaultFileSystem::kRead, k);
      const std::string got = Outcome(*db, n);
      if (!faults.Injected()) {
        EXPECT_EQ(got, text);
        break;
      }
      if (got != text) {
        EXPECT_EQ(got, "none");
        EXPECT_TRUE(db->StreamFailed());
      }
    }
  }
}

// Within one snapshot the count and each tile are read once; a change by another object
// shows in the next snapshot, and a change through the object itself at once.
TEST_F(KeyValueDBReadTest, ASnapshotReadsTheCountAndEachTileOnceAndEndsWithItsScope) {
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  auto reader = Open(1);
  const std::string five = Outcome(*reader, 5);
  {
    TKeyValueDBAccess::ReadSnapshot snapshot(*reader);
    counting.ResetCounts();
    for (int n = 1; n <= Last(); ++n) Outcome(*reader, n);
    EXPECT_EQ(counting.Count(FaultFileSystem::kRead), 1 + 2 + Last() + 3)
        << "the count, two tiles, a read per record and a second one for each record past the read-ahead";
    {
      auto writer = Open(0);
      ASSERT_TRUE(writer->DeleteDataset(5));
    }
    EXPECT_EQ(Outcome(*reader, 5), five) << "the snapshot answers as the file was at its reads";
  }
  EXPECT_EQ(Outcome(*reader, 5), "none") << "the next read sees the delete";

  auto writer = Open(0);
  TKeyValueDBAccess::ReadSnapshot snapshot(*writer);
  EXPECT_EQ(Outcome(*writer, Last() + 1), "none");
  TBasicKeyValueDBDataset ds;
  ds.SetText("@BEGIN\nN=new\n@END\n");
  ASSERT_EQ(writer->AddDataset(ds), 5) << "the freed number";
  ASSERT_EQ(writer->AddDataset(ds), Last() + 1);
  EXPECT_EQ(Outcome(*writer, 5), "text:" + ds.GetText()) << "its own change drops what the snapshot took";
  EXPECT_EQ(Outcome(*writer, Last() + 1), "text:" + ds.GetText());
}

// Snapshots of one settled state share the count and the tiles they took; any change
// to the file, by anyone, gives another state, which is read again, also for a reader
// that was opened before the change.
TEST_F(KeyValueDBReadTest, SnapshotsOfASettledStateShareTheCountAndTilesAndSeeEveryChange) {
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  ForgetAllTiles();
  LetTheClockPassTheLastChange();
  auto readAll = [&](TKeyValueDBAccess& reader) {
    TKeyValueDBAccess::ReadSnapshot snapshot(reader);
    counting.ResetCounts();
    std::vector<std::string> outcomes;
    for (int n = 1; n <= Last() + 1; ++n) outcomes.push_back(Outcome(reader, n));
    return outcomes;
  };
  const std::vector<std::string> before = readAll(*Open(1));
  EXPECT_EQ(counting.Count(FaultFileSystem::kRead), 1 + 2 + Last() + 3);
  auto openedBefore = Open(1);
  EXPECT_EQ(readAll(*Open(1)), before);
  EXPECT_EQ(counting.Count(FaultFileSystem::kRead), Last() + 3) << "only the records: count and tiles shared";

  {
    auto writer = Open(0);
    ASSERT_TRUE(writer->DeleteDataset(5));  // the file keeps its size
  }
  std::vector<std::string> deleted = before;
  deleted[4] = "none";
  EXPECT_EQ(readAll(*openedBefore), deleted) << "opened before the delete";
  EXPECT_EQ(readAll(*Open(1)), deleted);
  LetTheClockPassTheLastChange();
  EXPECT_EQ(readAll(*openedBefore), deleted);
  EXPECT_EQ(readAll(*Open(1)), deleted);
  EXPECT_EQ(counting.Count(FaultFileSystem::kRead), Last() + 2) << "the new state's count and tiles shared";

  // Other bytes of the same size written in place: the slot of set 6 freed.
  std::string bytes = ReadWholeFile(path);
  bytes.replace(4 + 4 * 5, 4, Word(0));
  WriteWholeFile(path, bytes);
  deleted[5] = "none";
  EXPECT_EQ(readAll(*openedBefore), deleted);
  LetTheClockPassTheLastChange();
  EXPECT_EQ(readAll(*Open(1)), deleted);
  EXPECT_EQ(readAll(*openedBefore), deleted);
  ForgetAllTiles();
}

}  // namespace
