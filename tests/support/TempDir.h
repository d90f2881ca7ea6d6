// A fresh folder below the system's temporary folder, removed with its contents.
#pragma once

#include <cstdint>
#include <string>

namespace quelbar::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
// Puts bytes at offset of the file, creating it; a file grows with a hole before them,
// so that a test can have offsets of gigabytes without writing them. False on failure.
bool WriteAt(const std::string& path, std::int64_t offset, const std::string& bytes);
// The first offset at which two byte images differ, -1 when they are equal: a failure
// report that fits on a screen where the images are megabytes.
std::int64_t FirstDifference(const std::string& a, const std::string& b);

}  // namespace quelbar::test
