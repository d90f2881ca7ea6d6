// Helpers for the database tests: byte images of tiles and records, data sets, the
// check of a database after a power cut.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "paramdb/TCustomParameterDataset.h"
#include "paramdb/RecordMemory.h"
#include "paramdb/TKeyValueDBAccess.h"
#include "services/TQWError.h"
#include "tests/support/HeldClock.h"
#include "tests/support/PowerLoss.h"
#include "tests/support/TempDir.h"

namespace quelbar::test {

// While one lives, no record is kept across snapshots: every read takes the plain path.
class RecordsKeptOff {
 public:
  RecordsKeptOff() {
    RecordMemory::Shared().Forget();
    RecordMemory::Shared().SetLimit(0);
  }
  ~RecordsKeptOff() {
    RecordMemory::Shared().SetLimit(kRecordMemoryBytes);
    RecordMemory::Shared().Forget();
  }
  RecordsKeptOff(const RecordsKeptOff&) = delete;
  RecordsKeptOff& operator=(const RecordsKeptOff&) = delete;
};

inline std::string Word(std::int32_t value) {
  std::string s(4, '\0');
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
  return s;
}

inline std::int32_t WordAt(const std::string& bytes, std::size_t offset) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= std::uint32_t(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
  return static_cast<std::int32_t>(u);
}

// A tile whose leading words are given; the rest are zero.
inline std::string Tile(const std::vector<std::int32_t>& words, std::int32_t link = 0) {
  std::string tile;
  for (std::int32_t w : words) tile += Word(w);
  tile.resize(508, '\0');
  return tile + Word(link);
}

inline std::string Record(const std::string& text) { return Word(static_cast<std::int32_t>(text.size())) + text + '\0'; }

// A data set that tells its number and whose text length varies with it.
inline TCustomParameterDataset Numbered(int i, const std::string& tag = "") {
  TCustomParameterDataset ds;
  ds.SetValue("N", std::to_string(i));
  if (!tag.empty()) ds.SetValue("Tag", tag);
  return ds;
}

// After a power cut: every number of the database, up to one past the last of its
// count and of both states, reads as before or as after says (absent where a state
// holds nothing); a record that cannot be read is garbage, which neither state allows.
// The database lists exactly the numbers that read. Returns what each number held.
inline std::map<int, std::optional<std::string>> ExpectNumbersReadAsOneOf(TKeyValueDBAccess& db,
                                                                          const std::map<int, std::string>& before,
                                                                          const std::map<int, std::string>& after) {
  auto state = [](const std::map<int, std::string>& texts, int n) {
    return texts.count(n) ? std::optional<std::string>(texts.at(n)) : std::nullopt;
  };
  const STLVector numbers = db.GetDatasetNumbers();
  const std::set<int> listed(numbers.begin(), numbers.end());
  int last = std::max(db.GetDatasetCount(), 1);
  if (!before.empty()) last = std::max(last, before.rbegin()->first);
  if (!after.empty()) last = std::max(last, after.rbegin()->first);
  std::map<int, std::optional<std::string>> held;
  for (int n = 1; n <= last + 1; ++n) {
    SCOPED_TRACE("set " + std::to_string(n));
    std::optional<std::string> text;
    TBasicKeyValueDBDataset ds;
    try {
      if (db.ReadDataset(n, ds)) text = ds.GetText();
    } catch (const TQWError& error) {
      text = std::string("<garbage: ") + error.what() + ">";
    }
    const bool acknowledged = state(before, n) == state(after, n);
    EXPECT_TRUE(text == state(before, n) || text == state(after, n))
        << (text ? text->substr(0, 60) : "<none>") << (acknowledged ? " (acknowledged)" : "");
    EXPECT_EQ(listed.count(n) > 0, text.has_value());
    if (text) CountSetChecked();
    held[n] = text;
  }
  return held;
}

inline const std::string kEmptyDatabase = Word(0) + std::string(512, '\0');

// A database file in a fresh folder, opened by its name as it is.
class KeyValueDBFile : public ::testing::Test {
 protected:
  static constexpr int kPlainLocation = 9;  // any location but 0 and 1 takes the name as it is

  std::unique_ptr<TKeyValueDBAccess> Open(signed char mode = 0) {
    return std::make_unique<TKeyValueDBAccess>(path, kPlainLocation, mode);
  }
  // Set n's text, or "<unreadable>".
  static std::string TextOf(TKeyValueDBAccess& db, int n) {
    TBasicKeyValueDBDataset ds;
    return db.ReadDataset(n, ds) ? ds.GetText() : "<unreadable>";
  }

  TempDir dir;
  std::string path = dir.File("Parameter.zyr");
};

}  // namespace quelbar::test
