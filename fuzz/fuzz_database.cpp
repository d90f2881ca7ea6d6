// A whole key/value database file from arbitrary bytes: opened, its numbers listed,
// every set read, a set added, and the file packed. Whatever the bytes, the walk stays
// bounded, errors are the library's own, and what a successful operation reports is
// what the file then holds.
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

// Every set that has a record and reads; unreadable ones (damaged) are left out.
Texts ReadAll(TKeyValueDBAccess& db) {
  Texts texts;
  for (int n : db.GetDatasetNumbers()) {
    FUZZ_CHECK(n >= 1 && n <= db.GetDatasetCount());
    TBasicKeyValueDBDataset dataset;
    try {
      if (db.ReadDataset(n, dataset)) texts[n] = dataset.GetText();
    } catch (const TBasicKeyValueDBDatasetError&) {
    }
  }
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
    try {
      packed = db.PackDatabase(keepNumbers);
    } catch (const TBasicKeyValueDBDatasetError&) {
    }
  }
  FUZZ_CHECK(fs.FileCount() == 1);
  if (!packed) {
    std::string bytesAfter;
    FUZZ_CHECK(fs.Get(kPath, bytesAfter) && bytesAfter == bytesBefore);
    return;
  }
  // A pack copies every listed set or fails: none may be dropped on the way.
  FUZZ_CHECK(listed == static_cast<int>(before.size()));
  TKeyValueDBAccess db(kPath, kPlainLocation, 1);
  const Texts after = ReadAll(db);
  FUZZ_CHECK(after == (keepNumbers ? before : Renumbered(before)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ScopedMemoryFileSystem memory;
  memory.fs.Put(kPath, std::string(reinterpret_cast<const char*>(data), size));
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
  PackAndCompare(memory.fs, true);
  PackAndCompare(memory.fs, false);
  return 0;
}
