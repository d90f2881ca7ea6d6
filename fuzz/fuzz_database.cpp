// A whole key/value database file from arbitrary bytes: opened, its numbers listed,
// every set read, a set added, and the file packed; then the same again with the bytes
// beginning a sparse file of 2^31 - 1 bytes, so that the count, links and slot words may
// claim far more than the bytes hold. Whatever the bytes, the walk stays bounded, the
// sets read together take each byte of the file once, what is read and packed stays
// proportional to the bytes that hold data, errors are the library's own, and what a
// successful operation reports is what the file then holds.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/MemoryFileSystem.h"
#include "paramdb/TKeyValueDBAccess.h"
#include "services/TQWError.h"

using namespace quelbar;

namespace {

constexpr const char* kPath = "/fuzz/Parameter.zyr";
constexpr int kPlainLocation = 9;  // takes the file name as it is

using Texts = std::map<int, std::string>;

constexpr std::uint64_t kSparseSize = 0x7FFFFFFF;
constexpr std::uint64_t kLongestRecord = TBasicKeyValueDBDataset::kMaxRecordLength + 5;

fuzz::MemoryFileSystem* memoryFs = nullptr;

// The bytes of the database file that hold data (without a sparse tail).
std::uint64_t HeldBytes() {
  std::string bytes;
  memoryFs->Get(kPath, bytes);
  return bytes.size();
}

// Every set that has a record and reads, all read together; unreadable ones (damaged)
// are left out. Their records take each byte of the file once, at most the last of
// them reaching past the bytes that hold data, and reading them costs a few pages each.
Texts ReadAll(TKeyValueDBAccess& db) {
  Texts texts;
  const STLVector numbers = db.GetDatasetNumbers();
  const std::uint64_t readBefore = memoryFs->BytesRead();
  std::uint64_t recordBytes = 0;
  {
    const TKeyValueDBAccess::ReadTogether together(db, numbers);
    for (int n : numbers) {
      FUZZ_CHECK(n >= 1 && n <= db.GetDatasetCount());
      TBasicKeyValueDBDataset dataset;
      try {
        if (db.ReadDataset(n, dataset)) {
          texts[n] = dataset.GetText();
          recordBytes += dataset.GetText().size() + 5;
        }
      } catch (const TBasicKeyValueDBDatasetError&) {
      }
    }
  }
  FUZZ_CHECK(recordBytes <= HeldBytes() + kLongestRecord + texts.size());
  FUZZ_CHECK(memoryFs->BytesRead() - readBefore <= 16384 * (numbers.size() + 1) + 8 * HeldBytes() + kLongestRecord);
  return texts;
}

// The byte ranges of the pointer tiles, walked as the library walks them: each link
// leads forward to a whole tile inside the file.
std::vector<std::pair<std::int64_t, std::int64_t>> TileRanges(const std::string& bytes) {
  std::vector<std::pair<std::int64_t, std::int64_t>> tiles;
  const auto size = static_cast<std::int64_t>(bytes.size());
  for (std::int64_t tile = 4; tile + 512 <= size;) {
    tiles.push_back({tile, tile + 512});
    std::uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= std::uint32_t(static_cast<unsigned char>(bytes[tile + 508 + i])) << (8 * i);
    const std::int64_t link = static_cast<std::int32_t>(u);
    if (link < tile + 512) break;
    tile = link;
  }
  return tiles;
}

// Whether the record of set n shares bytes with a pointer tile: a damage no writer
// makes, in which changing a slot necessarily changes the record too.
bool OverlapsATile(TKeyValueDBAccess& db, int n, const std::string& text,
                   const std::vector<std::pair<std::int64_t, std::int64_t>>& tiles) {
  const std::int64_t start = db.GetDatasetOffset(n);
  const std::int64_t end = start + 5 + static_cast<std::int64_t>(text.size());
  for (const auto& [tileStart, tileEnd] : tiles) {
    if (start < tileEnd && tileStart < end) return true;
  }
  return false;
}

Texts Renumbered(const Texts& texts) {
  Texts out;
  int n = 0;
  for (const auto& [number, text] : texts) out[++n] = text;
  return out;
}

// Packs the file. A failed pack leaves the file byte for byte and no scratch file; a
// successful one holds exactly the readable sets of before (renumbered from 1 unless
// numbers are kept).
void PackAndCompare(fuzz::MemoryFileSystem& fs, bool keepNumbers) {
  std::string bytesBefore;
  FUZZ_CHECK(fs.Get(kPath, bytesBefore));
  Texts before;
  int listed = 0;
  bool packed = false;
  {
    TKeyValueDBAccess db(kPath, kPlainLocation, 0);
    before = ReadAll(db);
    listed = static_cast<int>(db.GetDatasetNumbers().size());
    const std::uint64_t readBefore = fs.BytesRead();
    try {
      packed = db.PackDatabase(keepNumbers);
    } catch (const TBasicKeyValueDBDatasetError&) {
    }
    // A few pages for each set, and the bytes that hold data a few times over.
    FUZZ_CHECK(fs.BytesRead() - readBefore <= 16384 * (std::uint64_t(listed) + 1) + 8 * bytesBefore.size() +
                                                  2 * kLongestRecord);
  }
  FUZZ_CHECK(fs.FileCount() == 1);
  if (!packed) {
    std::string bytesAfter;
    FUZZ_CHECK(fs.Get(kPath, bytesAfter) && bytesAfter == bytesBefore);
    return;
  }
  // A pack copies every listed set or fails: none may be dropped on the way.
  FUZZ_CHECK(listed == static_cast<int>(before.size()));
  // The copy holds the records read, each once, and no more tiles than held them.
  FUZZ_CHECK(HeldBytes() <= 2 * bytesBefore.size() + kLongestRecord + 5 * std::uint64_t(listed) + 1024);
  TKeyValueDBAccess db(kPath, kPlainLocation, 1);
  const Texts after = ReadAll(db);
  FUZZ_CHECK(after == (keepNumbers ? before : Renumbered(before)));
}

// Opens the file, reads every set, adds one, and packs keeping numbers and renumbering.
void OneFile(fuzz::MemoryFileSystem& fs, const std::uint8_t* data, std::size_t size) {
  {
    TKeyValueDBAccess db(kPath, kPlainLocation, 0);
    const Texts before = ReadAll(db);
    for (int n : {0, 1, 2, 127, 128, 255, db.GetDatasetCount()}) db.DatasetExists(n);

    // A set added to a damaged file is there afterwards, and no readable set changed
    // (but one whose record lies across a tile).
    const auto tiles = TileRanges(std::string(reinterpret_cast<const char*>(data), size));
    TBasicKeyValueDBDataset added;
    added.SetText("@BEGIN\nFuzz=1\n@END\n");
    const int n = db.AddDataset(added);
    if (n > 0) {
      const Texts after = ReadAll(db);
      FUZZ_CHECK(after.count(n) == 1 && after.at(n) == added.GetText());
      for (const auto& [number, text] : before) {
        if (number == n || OverlapsATile(db, number, text, tiles)) continue;
        FUZZ_CHECK(after.count(number) == 1 && after.at(number) == text);
      }
    }
  }
  PackAndCompare(fs, true);
  PackAndCompare(fs, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const std::uint64_t sparseSize : {std::uint64_t{0}, kSparseSize}) {
    fuzz::ScopedMemoryFileSystem memory;
    memoryFs = &memory.fs;
    memory.fs.PutSparse(kPath, std::string(reinterpret_cast<const char*>(data), size), sparseSize);
    OneFile(memory.fs, data, size);
    memoryFs = nullptr;
  }
  return 0;
}
