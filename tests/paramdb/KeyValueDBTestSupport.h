// Helpers for the database tests: byte images of tiles and records, data sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "paramdb/TCustomParameterDataset.h"
#include "paramdb/TKeyValueDBAccess.h"
#include "tests/support/TempDir.h"

namespace quelbar::test {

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
