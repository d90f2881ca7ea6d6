// What another member of the shared public folder may put in place of a file the library
// opens there: a FIFO, a symbolic or hard link to a file elsewhere, a folder, a sparse
// file; and a location of forty parameter sets to put it in.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/TParameterIndexFile.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/support/TempDir.h"

namespace quelbar::test {

enum class Planted { kFifo, kSymlink, kHardLink, kFolder, kSparse };

inline const char* NameOf(Planted kind) {
  switch (kind) {
    case Planted::kFifo: return "Fifo";
    case Planted::kSymlink: return "Symlink";
    case Planted::kHardLink: return "HardLink";
    case Planted::kFolder: return "Folder";
    case Planted::kSparse: return "Sparse";
  }
  return "?";
}

inline void PrintTo(Planted kind, std::ostream* os) { *os << NameOf(kind); }

// The largest size a library file may have, nearly all of it a hole.
constexpr std::int64_t kSparseSize = 0x7FFFFFFF;

// Puts a thing of that kind at path, in place of whatever was there; the links lead to
// target, a file elsewhere. A sparse file keeps the bytes a file there had and goes on
// with a hole. False when it could not be made.
inline bool Plant(Planted kind, const std::string& path, const std::string& target) {
  std::error_code ignored;
  if (kind != Planted::kSparse || !std::filesystem::is_regular_file(path, ignored))
    std::filesystem::remove(path, ignored);
  switch (kind) {
    case Planted::kFifo: return ::mkfifo(path.c_str(), 0666) == 0;
    case Planted::kSymlink: return ::symlink(target.c_str(), path.c_str()) == 0;
    case Planted::kHardLink: return ::link(target.c_str(), path.c_str()) == 0;
    case Planted::kFolder: return ::mkdir(path.c_str(), 0777) == 0;
    case Planted::kSparse:
      if (!std::filesystem::exists(path, ignored)) WriteWholeFile(path, "");
      return ::truncate(path.c_str(), kSparseSize) == 0;
  }
  return false;
}

// The bytes and permission bits of every file in a folder (links not followed): a call
// that changes none of them leaves the folder as it was.
using FolderImage = std::map<std::string, std::pair<std::string, unsigned>>;

inline FolderImage ImageOf(const std::string& folder) {
  FolderImage image;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    struct stat st {};
    ::lstat(entry.path().c_str(), &st);
    image[entry.path().filename().string()] = {ReadWholeFile(entry.path().string()), st.st_mode & 07777};
  }
  return image;
}

// What differs between two images of a folder, briefly: "" when nothing does.
inline std::string ChangesBetween(const FolderImage& before, const FolderImage& after) {
  std::string changes;
  for (const auto& [name, was] : before) {
    const auto now = after.find(name);
    if (now == after.end()) {
      changes += name + " removed; ";
    } else if (now->second != was) {
      changes += name + ": mode " + std::to_string(was.second) + " -> " + std::to_string(now->second.second) +
                 ", first changed byte " + std::to_string(FirstDifference(was.first, now->second.first)) + "; ";
    }
  }
  for (const auto& [name, is] : after)
    if (!before.count(name)) changes += name + " added; ";
  return changes;
}

// Set n of a filled location: component 100 + n % 8, equation 7, tagged with n.
inline TParameterDataset FilledSet(int n) { return ParameterSet({100 + n % 8}, 7, std::to_string(n)); }
constexpr int kFilledSets = 40;

// Stores sets 1 to kFilledSets in the location and builds its index.
inline void FillLocation(int location) {
  {
    ParameterDBAccess db(location, false);
    for (int n = 1; n <= kFilledSets; ++n) {
      TParameterDataset ds = FilledSet(n);
      ASSERT_EQ(db.AddDataset(ds), n);
    }
  }
  ASSERT_TRUE(RebuildParameterIndex(location));
}

}  // namespace quelbar::test
