#include "platform/file/SmallFile.h"

#include <algorithm>

#include "platform/file/FileSystem.h"

namespace quelbar::platform {

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& contents) {
  contents.clear();
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  FileSystem& fs = CurrentFileSystem();
  if (!fs.Stat(path).isRegular) return false;
  int error = 0;
  // Mode 1: read, leaving others free to read and write.
  std::unique_ptr<File> file = fs.Open(path, 1, false, error);
  if (!file) return false;
  std::uint64_t size = 0;
  if (!file->Size(size) || size > limit) return false;
  // One byte more than allowed tells a file that grew past the limit.
  std::string buffer(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  while (true) {
    std::size_t chunk = 0;
    if (!file->Read(buffer.data() + got, buffer.size() - got, chunk)) return false;
    got += chunk;
    if (chunk == 0 || got < buffer.size()) break;
    if (buffer.size() > limit) return false;
    buffer.resize(std::min(buffer.size() * 2, limit + 1));
  }
  if (got > limit) return false;
  buffer.resize(got);
  contents.swap(buffer);
  return true;
}

}  // namespace quelbar::platform
