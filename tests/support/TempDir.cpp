/*
 * Gives tests a fresh temporary folder that is removed when the object dies, plus whole-file reads
 * and writes, positioned writes and a comparison of byte images.
 */
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quelbar::test {

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/quelbar-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in the buffer in place, so on success pattern holds the real name
  // of the created folder.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool WriteAt(const std::string& path, std::int64_t offset, const std::string& bytes) {
  // There is no O_TRUNC, so bytes outside the written range stay; the result is false when pwrite
  // writes short or close fails.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const bool written = ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && written;
}

std::int64_t FirstDifference(const std::string& a, const std::string& b) {
  const auto [onA, onB] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  // The four-iterator mismatch stops at the shorter end, so "abc" against "abcd" gives 3.
  return onA == a.end() && onB == b.end() ? -1 : onA - a.begin();
}

}  // namespace quelbar::test
