// Reading sets by number: the record read ahead with its length word, the end of the file
// told by a short read, and the read snapshot of one search, each against the plain
// judgement of the file's bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "paramdb/RecordMemory.h"
#include "paramdb/SharedTileCache.h"
#include "paramdb/TKeyValueDBAccess.h"
#include "services/TQWError.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/HeldClock.h"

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

// A reader whose stream can be looked at after a read: where it stands, what it read last.
class StreamPeek : public TKeyValueDBAccess {
 public:
  using TKeyValueDBAccess::TKeyValueDBAccess;
  std::string After(const std::string& outcome) {
    return outcome + " | failed " + std::to_string(StreamFailed()) + " at " + std::to_string(stream.Tell()) +
           " last read " + std::to_string(stream.LastRead());
  }
};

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

  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  // The file as SetUp wrote it (of the given size) and every kind of damage to a record,
  // a slot, a link or the count.
  std::vector<Case> DamageCases(std::int64_t size) {
    const int last = Last();
    return {
        {"intact", [] {}},
        {"last record cut in its text", [=, this] { CutEnd(3); }},
        {"last record cut to its trailing NUL", [=, this] { CutEnd(1); }},
        {"last record cut to ten bytes", [=, this] { CutEnd(4091 + 5 - 10); }},
        {"last record cut to nine bytes", [=, this] { CutEnd(4091 + 5 - 9); }},
        {"last record cut in its length word", [=, this] { CutEnd(4091 + 5 - 2); }},
        {"length word past the end", [=, this] { Patch(Offset(last), Word(99999)); }},
        {"long length word past the end", [=, this] {
           SetSlot(last - 2, static_cast<std::int32_t>(size - 6000));
           Patch(size - 6000, Word(9000));
         }},
        {"length reaching exactly the end", [=, this] {
           SetSlot(3, static_cast<std::int32_t>(size - 4500));
           Patch(size - 4500, Word(4495));
         }},
        {"slot past the end", [=, this] { SetSlot(2, static_cast<std::int32_t>(size + 100)); }},
        {"slot at the end", [=, this] { SetSlot(2, static_cast<std::int32_t>(size)); }},
        {"slot nine bytes before the end", [=, this] { SetSlot(130, static_cast<std::int32_t>(size - 9)); }},
        {"slot into the header", [=, this] { SetSlot(5, 8); }},
        {"slot just below the first record", [=, this] { SetSlot(5, 515); }},
        {"negative slot", [=, this] { SetSlot(6, -5); }},
        {"zero slot", [=, this] { SetSlot(last - 1, 0); }},
        {"slot into the middle of a record", [=, this] { SetSlot(7, static_cast<std::int32_t>(Offset(kSmall + 6) + 100)); }},
        {"lengths out of range", [=, this] {
           Patch(Offset(10), Word(4));
           Patch(Offset(11), Word(100001));
           Patch(Offset(kSmall + 2), Word(-1));
           Patch(Offset(last), Word(0));
         }},
        {"second tile's link past the end", [=, this] { Patch(4 + 508, Word(static_cast<std::int32_t>(size + 512))); }},
        {"second tile's link backwards", [=, this] { Patch(4 + 508, Word(4)); }},
        {"count below the second tile", [=, this] { Patch(0, Word(100)); }},
        {"count past the chain", [=, this] { Patch(0, Word(0x7FFFFFFF)); }},
    };
  }

  // The file's state, settled, with its count, tiles and records remembered by two
  // snapshots (nothing else of it before); what they read.
  std::vector<std::string> RememberedWhole(FaultFileSystem& counting) {
    ForgetAllTiles();
    RecordMemory::Shared().Forget();
    LetTheClockPassTheLastChange();
    const std::vector<std::string> outcomes = ReadAllInOneSnapshot(*Open(1), counting);
    EXPECT_EQ(ReadAllInOneSnapshot(*Open(1), counting), outcomes);
    return outcomes;
  }
  // Sets 1 to one past the last as the plain judgement of the file's bytes gives them.
  std::vector<std::string> PlainOutcomesOfTheFile() {
    const std::string bytes = ReadWholeFile(path);
    auto plain = Open(1);
    std::vector<std::string> outcomes;
    for (int n = 1; n <= Last() + 1; ++n) outcomes.push_back(PlainOutcome(bytes, plain->GetDatasetOffset(n)));
    return outcomes;
  }
  // The file with other bytes of the same length in the text of set 1.
  static std::string WithOtherTextOfSetOne(const std::string& file) {
    std::string bytes = file;
    const auto at = static_cast<std::size_t>(WordAt(bytes, 4)) + 4;
    bytes[at + 10] = bytes[at + 10] == 'x' ? 'y' : 'x';
    return bytes;
  }
  // Another file, the same but for set 1's text, renamed over the name.
  void RenameOverWithOtherTextOfSetOne() {
    const std::string other = dir.File("other.zyr");
    WriteWholeFile(other, WithOtherTextOfSetOne(ReadWholeFile(path)));
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  }
  // Sets 1 to one past the last, read in one snapshot, the counts reset at its start.
  std::vector<std::string> ReadAllInOneSnapshot(TKeyValueDBAccess& reader, FaultFileSystem& counting) {
    TKeyValueDBAccess::ReadSnapshot snapshot(reader);
    counting.ResetCounts();
    std::vector<std::string> outcomes;
    for (int n = 1; n <= Last() + 1; ++n) outcomes.push_back(Outcome(reader, n));
    return outcomes;
  }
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
  const std::vector<Case> cases = DamageCases(size);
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
  // The clock held before the file's last change: no state is settled, so the snapshot
  // takes nothing that an earlier read kept, and every read it saves is its own doing.
  HeldClockFileSystem held;
  FaultFileSystem counting(*held.files);
  ScopedFileSystem installed(&counting);
  auto reader = Open(1);
  const std::string five = Outcome(*reader, 5);
  {
    TKeyValueDBAccess::ReadSnapshot snapshot(*reader);
    counting.ResetCounts();
    for (int n = 1; n <= Last(); ++n) Outcome(*reader, n);
    EXPECT_LE(counting.Count(FaultFileSystem::kRead), 1 + 2 + Last() + 3)
        << "at most the count, two tiles, a read per record and a second one for each record past the read-ahead";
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
  RecordsKeptOff recordsOff;  // the records' part is KeptRecordsAreReadAgainAfterEveryChange
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  ForgetAllTiles();
  LetTheClockPassTheLastChange();
  auto readAll = [&](TKeyValueDBAccess& reader) { return ReadAllInOneSnapshot(reader, counting); };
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

// The operation that opened a reader may offer the open's look at the file to the
// snapshot it starts at once: one look fewer, the same answers. The offer serves that
// snapshot only: the reader's later snapshots look again and see a change made meanwhile,
// and an offer made after a snapshot began is no offer.
TEST_F(KeyValueDBReadTest, TheOpensLookServesOnlyTheSnapshotItWasOfferedTo) {
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  const std::vector<std::string> before = RememberedWhole(counting);
  EXPECT_EQ(counting.Count(FaultFileSystem::kLook), 1) << "the snapshot's own look";

  auto offered = Open(1);
  offered->OfferOpenLookToNextSnapshot();
  EXPECT_EQ(ReadAllInOneSnapshot(*offered, counting), before);
  EXPECT_EQ(counting.Count(FaultFileSystem::kLook), 0) << "the open's look taken";
  EXPECT_EQ(counting.Count(FaultFileSystem::kRead), 0);
  offered->OfferOpenLookToNextSnapshot();  // too late: the open's look is used up
  EXPECT_EQ(ReadAllInOneSnapshot(*offered, counting), before);
  EXPECT_EQ(counting.Count(FaultFileSystem::kLook), 1);

  auto late = Open(1);
  late->OfferOpenLookToNextSnapshot();
  { TKeyValueDBAccess::ReadSnapshot first(*late); }
  {
    auto writer = Open(0);
    ASSERT_TRUE(writer->DeleteDataset(5));
  }
  std::vector<std::string> deleted = before;
  deleted[4] = "none";
  EXPECT_EQ(ReadAllInOneSnapshot(*late, counting), deleted) << "a later snapshot looks again";
  EXPECT_EQ(ReadAllInOneSnapshot(*offered, counting), deleted);
  ForgetAllTiles();
  RecordMemory::Shared().Forget();
}

// A reader made for one search, looking at the file's name first, answers every
// operation as a reader opened at once without any memory does (and leaves the stream as
// it does), as its first operation and inside a snapshot, for the intact file and every
// damaged one. Where the name shows a remembered state the file stays closed until an
// answer needs it; nothing is written through a reader either way.
TEST_F(KeyValueDBReadTest, EveryOperationOfAReaderOpenedByNameAnswersAsThePlainOpen) {
  const std::string intact = ReadWholeFile(path);
  const auto size = static_cast<std::uint32_t>(intact.size());
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  const int last = Last() + 2;
  using Operation = std::function<std::string(TKeyValueDBAccess&)>;
  auto eachNumber = [last](std::function<std::string(TKeyValueDBAccess&, int)> one) -> Operation {
    return [last, one](TKeyValueDBAccess& db) {
      std::string all;
      for (int n = -1; n <= last; ++n) all += one(db, n) + ";";
      return all;
    };
  };
  auto list = [](const auto& values) {
    std::string all;
    for (auto v : values) all += std::to_string(v) + ",";
    return all;
  };
  auto bytesAt = [](TKeyValueDBAccess& db, std::uint32_t offset, std::uint32_t count) {
    std::string buffer(count, '\0');
    const std::uint32_t got = db.ReadBytesAt(offset, buffer.data(), count);
    return std::to_string(got) + ":" + buffer.substr(0, got);
  };
  const std::vector<std::pair<const char*, Operation>> operations = {
      {"ReadDataset", eachNumber([](TKeyValueDBAccess& db, int n) { return Outcome(db, n); })},
      {"DatasetExists", eachNumber([](TKeyValueDBAccess& db, int n) { return std::to_string(db.DatasetExists(n)); })},
      {"GetDatasetOffset", eachNumber([](TKeyValueDBAccess& db, int n) { return std::to_string(db.GetDatasetOffset(n)); })},
      {"GetDatasetCount", [](TKeyValueDBAccess& db) { return std::to_string(db.GetDatasetCount()); }},
      {"GetReachableCount", [](TKeyValueDBAccess& db) { return std::to_string(db.GetReachableCount()); }},
      {"GetDatasetNumbers", [&](TKeyValueDBAccess& db) { return list(db.GetDatasetNumbers()); }},
      {"GetDatasetOffsets", [&](TKeyValueDBAccess& db) {
         std::vector<std::int32_t> offsets;
         return std::to_string(db.GetDatasetOffsets(offsets)) + list(offsets);
       }},
      {"GetDatasetOffsets of a range", [&](TKeyValueDBAccess& db) {
         std::vector<std::int32_t> offsets;
         return std::to_string(db.GetDatasetOffsets(100, last, offsets)) + list(offsets);
       }},
      {"ReadBytesAt", [&](TKeyValueDBAccess& db) {
         return bytesAt(db, 0, 600) + "|" + bytesAt(db, size - 100, 4096) + "|" + bytesAt(db, size + 10, 4);
       }},
      {"sizes and names", [](TKeyValueDBAccess& db) {
         std::uint64_t device = 0, inode = 0;
         const bool known = db.OpenedFile(device, inode);
         return std::to_string(db.FileSize()) + " " + std::to_string(db.SizeSeen()) + " " + std::to_string(known) +
                std::to_string(device) + ":" + std::to_string(inode) + " " + db.GetFileName();
       }},
      {"the state after a read", [](TKeyValueDBAccess& db) {
         Outcome(db, 1);
         platform::FileIdentity state;
         const bool known = db.SnapshotSettledState(state);
         return std::to_string(known) + " " + std::to_string(state.size) + " " + std::to_string(state.ctimeNanoseconds);
       }},
      {"changes refused", [&](TKeyValueDBAccess& db) {
         TBasicKeyValueDBDataset ds;
         ds.SetText("@BEGIN\nN=x\n@END\n");
         const std::string before = ReadWholeFile(path);
         const std::string answers = std::to_string(db.AddDataset(ds)) + std::to_string(db.WriteDataset(1, ds, true)) +
                                     std::to_string(db.DeleteDataset(1)) + std::to_string(db.SetDatasetCount(5)) +
                                     std::to_string(db.PackDatabase(true));
         return answers + std::to_string(ReadWholeFile(path) == before);
       }},
  };
  auto run = [&](TKeyValueDBAccess& db, const Operation& operation, bool inSnapshot) {
    std::optional<TKeyValueDBAccess::ReadSnapshot> snapshot;
    if (inSnapshot) snapshot.emplace(db);
    const std::string answer = operation(db);
    return answer + " | failed " + std::to_string(db.StreamFailed()) + " open " + std::to_string(db.IsOpen()) +
           " error " + std::to_string(db.OpenError());
  };
  constexpr auto kByName = TKeyValueDBAccess::Opening::kForOneSearch;
  for (const Case& c : DamageCases(static_cast<std::int64_t>(intact.size()))) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(path, intact);
    c.damage();
    LetTheClockPassTheLastChange();
    for (const auto& [what, operation] : operations) {
      SCOPED_TRACE(what);
      for (bool inSnapshot : {false, true}) {
        std::string plain;
        {
          RecordsKeptOff off;
          ForgetAllTiles();
          TKeyValueDBAccess db(path, kPlainLocation, 1);
          plain = run(db, operation, inSnapshot);
          ForgetAllTiles();
        }
        // What searches of this state remember: the tiles, their contents, the records.
        for (int round = 0; round < 2; ++round) {
          TKeyValueDBAccess reader(path, kPlainLocation, 1);
          TKeyValueDBAccess::ReadSnapshot snapshot(reader);
          reader.GetReachableCount();
          for (int n = 1; n <= last; ++n) Outcome(reader, n);
        }
        TKeyValueDBAccess byName(path, kPlainLocation, 1, kByName);
        if (std::string(c.what) == "intact") {
          EXPECT_TRUE(byName.OpenPending());
        }
        EXPECT_EQ(run(byName, operation, inSnapshot), plain) << (inSnapshot ? "in a snapshot" : "first operation");
      }
    }
  }
  ForgetAllTiles();
  RecordMemory::Shared().Forget();
}

// The one departure of a reader opened by name: while the file is in the remembered
// state its answers come from memory without an open, so another program's open that
// lets nobody read refuses only readers that open the file.
TEST_F(KeyValueDBReadTest, AnExclusiveOpenElsewhereRefusesOnlyReadersThatOpen) {
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  const std::vector<std::string> outcomes = RememberedWhole(counting);
  FStream exclusive;
  ASSERT_TRUE(exclusive.Open(path.c_str(), 3, false));
  TKeyValueDBAccess byName(path, kPlainLocation, 1, TKeyValueDBAccess::Opening::kForOneSearch);
  EXPECT_EQ(ReadAllInOneSnapshot(byName, counting), outcomes);
  EXPECT_TRUE(byName.OpenPending());
  auto plain = Open(1);
  EXPECT_FALSE(plain->IsOpen());
  EXPECT_EQ(Outcome(*plain, 1), "none");
  ForgetAllTiles();
  RecordMemory::Shared().Forget();
}

// A reader opened by name opens nothing while the name shows the remembered state; any
// change to the file (in place with the same size, renamed over, touched, a store, a
// delete, the file removed) sends the next one to the file. One made before a change and
// sent to the file by a record not in memory answers the rest from the file as it is.
TEST_F(KeyValueDBReadTest, AnyChangeSendsTheNextReaderOpenedByNameToTheFile) {
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  RecordMemory::Shared().Forget();
  ForgetAllTiles();
  auto byName = [&] {
    return std::make_unique<TKeyValueDBAccess>(path, kPlainLocation, 1, TKeyValueDBAccess::Opening::kForOneSearch);
  };
  auto readAll = [&](TKeyValueDBAccess& reader) { return ReadAllInOneSnapshot(reader, counting); };
  auto plainOutcomes = [this] { return PlainOutcomesOfTheFile(); };
  struct Change {
    const char* what;
    std::function<void()> make;
    long opens = 1;
  };
  const std::vector<Change> changes = {
      {"a record written over in place, same size",
       [&] { WriteWholeFile(path, WithOtherTextOfSetOne(ReadWholeFile(path))); }},
      {"another file of the same size renamed over the name", [&] { RenameOverWithOtherTextOfSetOne(); }},
      {"a touch", [&] { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0); }},
      {"a store", [&] {
         auto ds = Numbered(1, "stored");
         ASSERT_TRUE(Open(0)->WriteDataset(1, ds, false));
       }},
      {"a delete", [&] { ASSERT_TRUE(Open(0)->DeleteDataset(1)); }},
      {"the same sets laid out otherwise renamed over the name", [&] {
         const std::string other = dir.File("other.zyr");
         {
           auto old = Open(1);
           TKeyValueDBAccess copy(other, kPlainLocation, 0);
           // Set 1 first, where it was; the others backwards, the second tile among them.
           for (int k = 0; k < Last(); ++k) {
             const int n = k == 0 ? 1 : Last() + 1 - k;
             TBasicKeyValueDBDataset ds;
             ASSERT_TRUE(old->ReadDataset(n, ds));
             ASSERT_TRUE(copy.WriteDataset(n, ds, true));
           }
         }
         ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
       }},
      // As at once: the open that fails, the empty file's creation, the open of it.
      {"the file removed", [&] { ASSERT_EQ(std::remove(path.c_str()), 0); }, 3},
  };
  const std::string written = ReadWholeFile(path);
  for (bool midway : {false, true}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(change.what) + (midway ? ", made after the reader" : ""));
      WriteWholeFile(path, written);
      LetTheClockPassTheLastChange();
      const std::vector<std::string> before = plainOutcomes();
      EXPECT_EQ(readAll(*Open(1)), before);
      EXPECT_EQ(readAll(*Open(1)), before);
      auto remembered = byName();
      EXPECT_EQ(readAll(*remembered), before);
      EXPECT_TRUE(remembered->OpenPending()) << "everything answered from memory";

      auto early = byName();
      change.make();
      counting.ResetCounts();
      if (!midway) {
        // Opened at once, or, where the store that made the change remembered its tiles,
        // at the first record (none is remembered for the new state).
        auto next = byName();
        std::vector<std::string> got;
        {
          TKeyValueDBAccess::ReadSnapshot snapshot(*next);
          for (int n = 1; n <= Last() + 1; ++n) got.push_back(Outcome(*next, n));
        }
        EXPECT_FALSE(next->OpenPending());
        EXPECT_EQ(counting.Count(FaultFileSystem::kOpen), change.opens);
        EXPECT_EQ(got, plainOutcomes());
        continue;
      }
      // The records are not in memory: the first read of one opens the file, finds another
      // state, and from then on reads the file as it is; set 1's slot came from memory, so
      // its record is read where the file was then.
      RecordsKeptOff off;
      ASSERT_TRUE(early->OpenPending());
      const std::vector<std::string> got = readAll(*early);
      EXPECT_FALSE(early->OpenPending());
      EXPECT_TRUE(early->LeftNamedState()) << "the operation is told to do its work again";
      EXPECT_EQ(counting.Count(FaultFileSystem::kOpen), change.opens);
      const std::vector<std::string> after = plainOutcomes();
      ASSERT_EQ(got.size(), after.size());
      EXPECT_TRUE(got[0] == before[0] || got[0] == after[0]) << got[0];
      EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), std::vector<std::string>(after.begin() + 1, after.end()));
    }
  }
  ForgetAllTiles();
  RecordMemory::Shared().Forget();
}

// Records kept from a settled state answer as the plain read gives them (records kept
// off): the text or refusal, and the stream left where the read leaves it, for every
// number of the intact file and of every damaged one. Only records read whole are kept:
// from the second snapshot on the intact file is read no more, a damaged one only where
// it is damaged.
TEST_F(KeyValueDBReadTest, KeptRecordsReadAsThePlainPathGivesThemForEveryDamagedCase) {
  const std::string intact = ReadWholeFile(path);
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  for (const Case& c : DamageCases(static_cast<std::int64_t>(intact.size()))) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(path, intact);
    c.damage();
    LetTheClockPassTheLastChange();
    const int last = Last() + 2;
    auto readAll = [&](bool reverse) {
      StreamPeek reader(path, kPlainLocation, 1);
      TKeyValueDBAccess::ReadSnapshot snapshot(reader);
      counting.ResetCounts();
      std::vector<std::string> outcomes(static_cast<std::size_t>(last) + 1);
      for (int k = 0; k <= last; ++k) {
        const int n = reverse ? last - k : k;
        outcomes[static_cast<std::size_t>(n)] = reader.After(Outcome(reader, n));
      }
      return outcomes;
    };
    // In both orders: the stream after a number that reads nothing is where the read
    // before it left it.
    std::vector<std::string> plain[2];
    long recordReads = 0;
    {
      RecordsKeptOff off;
      plain[0] = readAll(false);
      plain[1] = readAll(true);
      recordReads = counting.Count(FaultFileSystem::kRead);  // count and tiles are kept
    }
    EXPECT_EQ(readAll(false), plain[0]) << "records read and kept";
    for (bool reverse : {true, false}) {
      EXPECT_EQ(readAll(reverse), plain[reverse]) << "records kept";
      if (std::string(c.what) == "intact") {
        EXPECT_EQ(counting.Count(FaultFileSystem::kRead), 0);
      } else {
        EXPECT_LT(counting.Count(FaultFileSystem::kRead), recordReads);
      }
    }
  }
  RecordMemory::Shared().Forget();
}

// Any change to the file gives another state, whose records are read from the file
// again: a record written over in place with the same size, another file renamed over
// the name, a store, a delete, a touch; also through a reader opened before the change.
TEST_F(KeyValueDBReadTest, KeptRecordsAreReadAgainAfterEveryChange) {
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  RecordMemory::Shared().Forget();
  auto readAll = [&](TKeyValueDBAccess& reader) { return ReadAllInOneSnapshot(reader, counting); };
  auto plainOutcomes = [this] { return PlainOutcomesOfTheFile(); };
  struct Change {
    const char* what;
    std::function<void()> make;
    bool replacesTheFile = false;
  };
  const std::vector<Change> changes = {
      {"a record written over in place, same size",
       [&] { WriteWholeFile(path, WithOtherTextOfSetOne(ReadWholeFile(path))); }},
      {"another file of the same size renamed over the name", [&] { RenameOverWithOtherTextOfSetOne(); }, true},
      {"a store", [&] {
         auto ds = Numbered(1, "stored");
         ASSERT_TRUE(Open(0)->WriteDataset(1, ds, false));
       }},
      {"a delete", [&] { ASSERT_TRUE(Open(0)->DeleteDataset(1)); }},
      {"a touch", [&] { ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    LetTheClockPassTheLastChange();
    auto openedBefore = Open(1);
    const std::vector<std::string> before = readAll(*Open(1));
    EXPECT_EQ(before, plainOutcomes());
    EXPECT_EQ(readAll(*Open(1)), before);
    EXPECT_EQ(counting.Count(FaultFileSystem::kRead), 0) << "count, tiles and records kept";

    change.make();
    const std::vector<std::string> after = plainOutcomes();
    // A reader keeps the file it opened: after a rename over the name, the old one.
    const std::vector<std::string>& ofOpenedBefore = change.replacesTheFile ? before : after;
    // The first snapshot after the change reads every record from the file.
    if (!change.replacesTheFile) {
      EXPECT_EQ(readAll(*openedBefore), after) << "opened before the change";
      EXPECT_GE(counting.Count(FaultFileSystem::kRead), Last()) << "the records are read again";
    }
    EXPECT_EQ(readAll(*Open(1)), after);
    if (change.replacesTheFile) {
      EXPECT_GE(counting.Count(FaultFileSystem::kRead), Last()) << "the records are read again";
      EXPECT_EQ(readAll(*openedBefore), before) << "opened before the change";
    }
    LetTheClockPassTheLastChange();
    EXPECT_EQ(readAll(*openedBefore), ofOpenedBefore) << "opened before the change, settled since";
    EXPECT_EQ(readAll(*Open(1)), after);
    EXPECT_EQ(readAll(*Open(1)), after);
    EXPECT_EQ(counting.Count(FaultFileSystem::kRead), 0) << "kept for the new state";
  }
  RecordMemory::Shared().Forget();
}

// A reader held open reads by number without a snapshot of its own: each read is one,
// after one look at the file, so a settled state is read from memory and every change is
// seen by the next read.
TEST_F(KeyValueDBReadTest, EachReadByNumberOfAHeldReaderLooksAtTheFileAgain) {
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  ForgetAllTiles();
  RecordMemory::Shared().Forget();
  LetTheClockPassTheLastChange();
  auto held = Open(1);
  auto readEach = [&] {
    counting.ResetCounts();
    std::vector<std::string> outcomes;
    for (int n = 1; n <= Last() + 1; ++n) outcomes.push_back(Outcome(*held, n));
    return outcomes;
  };
  const std::vector<std::string> before = PlainOutcomesOfTheFile();
  EXPECT_EQ(readEach(), before);
  EXPECT_EQ(readEach(), before);
  EXPECT_EQ(counting.Count(FaultFileSystem::kRead), 0) << "count, tiles and records kept";
  EXPECT_EQ(counting.Count(FaultFileSystem::kLook), Last() + 1) << "one look per read";
  const std::vector<std::function<void()>> changes = {
      [&] { WriteWholeFile(path, WithOtherTextOfSetOne(ReadWholeFile(path))); },
      [&] {
        auto ds = Numbered(2, "stored");
        ASSERT_TRUE(Open(0)->WriteDataset(2, ds, false));
      },
      [&] { ASSERT_TRUE(Open(0)->DeleteDataset(3)); },
  };
  for (const auto& change : changes) {
    change();  // within the clock tick of the reads before, and after it
    const std::vector<std::string> after = PlainOutcomesOfTheFile();
    ASSERT_NE(after, before);
    EXPECT_EQ(readEach(), after);
    LetTheClockPassTheLastChange();
    EXPECT_EQ(readEach(), after);
    EXPECT_EQ(readEach(), after);
    EXPECT_EQ(counting.Count(FaultFileSystem::kRead), 0) << "kept for the new state";
  }
  ForgetAllTiles();
  RecordMemory::Shared().Forget();
}

// Snapshots on several threads keep and take records at once, while the memory, made
// small, drops the least recently used all the time.
TEST_F(KeyValueDBReadTest, ConcurrentSnapshotsShareKeptRecords) {
  RecordMemory::Shared().Forget();
  RecordMemory::Shared().SetLimit(16 * 1024);
  LetTheClockPassTheLastChange();
  const std::string bytes = ReadWholeFile(path);
  std::vector<std::string> expected;
  {
    auto plain = Open(1);
    for (int n = 1; n <= Last(); ++n) expected.push_back(PlainOutcome(bytes, plain->GetDatasetOffset(n)));
  }
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 10; ++round) {
        auto reader = Open(1);
        TKeyValueDBAccess::ReadSnapshot snapshot(*reader);
        for (int k = 0; k < Last(); ++k) {
          const int n = 1 + (k * 7 + t * 31 + round) % Last();
          if (Outcome(*reader, n) != expected[static_cast<std::size_t>(n - 1)]) ++mismatches[static_cast<std::size_t>(t)];
        }
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
  EXPECT_LE(RecordMemory::Shared().BytesHeld(), std::size_t{16 * 1024});
  RecordMemory::Shared().SetLimit(kRecordMemoryBytes);
  RecordMemory::Shared().Forget();
}

// The memory itself: an answer only for the exact state and offset, never for an
// unsettled state, the newest state of a file only, the most recently used records
// within the limit and the most recently used files.
TEST(RecordMemoryTest, AnswersOnlyForTheExactStateWithinItsBounds) {
  RecordMemory memory;
  platform::FileIdentity state;
  state.device = 1;
  state.inode = 2;
  state.ctimeSeconds = 3;
  state.ctimeNanoseconds = 4;
  state.size = 100000;
  state.settled = true;
  const std::string record = Record(std::string(1000, 'r'));
  auto take = [&](std::vector<std::int64_t> offsets) {
    RecordMemory::Taken taken;
    for (std::int64_t offset : offsets) taken.Add(offset, record.data(), static_cast<std::uint32_t>(record.size()));
    return taken;
  };
  auto kept = [&](const platform::FileIdentity& s, std::int64_t offset) {
    const RecordMemory::Bytes bytes = memory.Recall(s, offset);
    return bytes && *bytes == record;
  };
  memory.Remember(state, take({516, 2000}));
  EXPECT_TRUE(kept(state, 516));
  EXPECT_TRUE(kept(state, 2000));
  EXPECT_FALSE(kept(state, 517));
  std::vector<platform::FileIdentity> others(6, state);
  others[0].device = 9;
  others[1].inode = 9;
  others[2].ctimeSeconds = 9;
  others[3].ctimeNanoseconds = 9;
  others[4].size = 9;
  others[5].settled = false;
  for (const platform::FileIdentity& other : others) EXPECT_FALSE(kept(other, 516));

  platform::FileIdentity unsettled = state;
  unsettled.inode = 7;
  unsettled.settled = false;
  memory.Remember(unsettled, take({516}));
  unsettled.settled = true;
  EXPECT_FALSE(kept(unsettled, 516)) << "an unsettled state is not kept";

  platform::FileIdentity newer = state;
  newer.ctimeNanoseconds = 5;
  memory.Remember(newer, take({3000}));
  EXPECT_TRUE(kept(newer, 3000));
  EXPECT_FALSE(kept(state, 516)) << "the older state's records are dropped";

  // Room for three records: the least recently used leaves first.
  memory.Forget();
  memory.Remember(state, take({516}));
  const std::size_t one = memory.BytesHeld();
  memory.SetLimit(3 * one);
  memory.Remember(state, take({2000, 3000}));
  EXPECT_TRUE(kept(state, 516));
  memory.Remember(state, take({4000}));
  EXPECT_TRUE(kept(state, 516)) << "used last";
  EXPECT_FALSE(kept(state, 2000)) << "used least recently";
  EXPECT_TRUE(kept(state, 3000));
  EXPECT_TRUE(kept(state, 4000));
  EXPECT_EQ(memory.BytesHeld(), 3 * one);
  memory.SetLimit(0);
  EXPECT_EQ(memory.BytesHeld(), 0u);
  memory.Remember(state, take({516}));
  EXPECT_FALSE(kept(state, 516)) << "a memory of no bytes keeps nothing";

  // The least recently used file leaves when one more than the files kept comes.
  memory.SetLimit(kRecordMemoryBytes);
  std::vector<platform::FileIdentity> files(kRecordMemoryFiles + 1, state);
  for (std::size_t f = 0; f < files.size(); ++f) files[f].inode = 100 + f;
  for (std::size_t f = 0; f < kRecordMemoryFiles; ++f) memory.Remember(files[f], take({516}));
  EXPECT_TRUE(kept(files[0], 516));
  memory.Remember(files.back(), take({516}));
  EXPECT_TRUE(kept(files[0], 516)) << "used last";
  EXPECT_FALSE(kept(files[1], 516)) << "used least recently";
  for (std::size_t f = 2; f < files.size(); ++f) EXPECT_TRUE(kept(files[f], 516)) << f;
}

}  // namespace
