#include "fuzz/MemoryFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quelbar::fuzz {

namespace {

// The largest file the library may address: positions stay below 4 GiB.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;

class MemoryFile final : public platform::File {
 public:
  MemoryFile(std::shared_ptr<std::string> bytes, bool read, bool write)
      : bytes(std::move(bytes)), canRead(read), canWrite(write) {}

  bool Read(void* buffer, std::size_t count, std::size_t& got) override {
    got = 0;
    if (!canRead) {
      errno = EBADF;
      return false;
    }
    if (position < bytes->size()) {
      got = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes->size() - position));
      std::memcpy(buffer, bytes->data() + position, got);
      position += got;
    }
    return true;
  }

  bool Write(const void* buffer, std::size_t count, std::size_t& put) override {
    put = 0;
    if (!canWrite || position + count > kMaxFileSize) {
      errno = canWrite ? EFBIG : EBADF;
      return false;
    }
    if (bytes->size() < position + count) bytes->resize(static_cast<std::size_t>(position + count), '\0');
    std::memcpy(bytes->data() + position, buffer, count);
    position += count;
    put = count;
    return true;
  }

  bool Seek(std::int64_t offset, int origin, std::uint64_t& result) override {
    std::int64_t base = origin == 0 ? 0 : origin == 1 ? static_cast<std::int64_t>(position)
                                                      : static_cast<std::int64_t>(bytes->size());
    if (origin < 0 || origin > 2 || base + offset < 0) {
      errno = EINVAL;
      return false;
    }
    position = static_cast<std::uint64_t>(base + offset);
    result = position;
    return true;
  }

  bool Size(std::uint64_t& size) override {
    size = bytes->size();
    return true;
  }
  bool Sync() override { return true; }
  bool SetPermissions(unsigned) override { return true; }

 private:
  std::shared_ptr<std::string> bytes;
  std::uint64_t position = 0;
  bool canRead;
  bool canWrite;
};

}  // namespace

void MemoryFileSystem::Put(const std::string& path, const std::string& bytes) {
  files[path] = std::make_shared<std::string>(bytes);
}

bool MemoryFileSystem::Get(const std::string& path, std::string& bytes) const {
  auto it = files.find(path);
  if (it == files.end()) return false;
  bytes = *it->second;
  return true;
}

std::unique_ptr<platform::File> MemoryFileSystem::Open(const std::string& path, int mode, bool create,
                                                       int& errorCode) {
  platform::OpenMode m;
  if (!platform::DescribeMode(mode, m)) {
    errorCode = EINVAL;
    return nullptr;
  }
  auto it = files.find(path);
  if (it == files.end()) {
    if (!create) {
      errorCode = ENOENT;
      return nullptr;
    }
    it = files.emplace(path, std::make_shared<std::string>()).first;
  }
  if (m.truncate) it->second->clear();
  errorCode = 0;
  return std::make_unique<MemoryFile>(it->second, m.read, m.write);
}

std::unique_ptr<platform::File> MemoryFileSystem::CreateExclusive(const std::string& path, int& errorCode) {
  if (files.count(path) != 0) {
    errorCode = EEXIST;
    return nullptr;
  }
  errorCode = 0;
  auto bytes = std::make_shared<std::string>();
  files[path] = bytes;
  return std::make_unique<MemoryFile>(bytes, true, true);
}

bool MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  auto it = files.find(from);
  if (it == files.end()) return false;
  auto bytes = it->second;
  files.erase(it);
  files[to] = bytes;
  return true;
}

bool MemoryFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (files.count(to) != 0) {
    errno = EEXIST;
    return false;
  }
  return Rename(from, to);
}

bool MemoryFileSystem::Remove(const std::string& path) { return files.erase(path) != 0; }

bool MemoryFileSystem::SyncDirectory(const std::string&) { return true; }

platform::FileInfo MemoryFileSystem::Stat(const std::string& path) {
  platform::FileInfo info;
  auto it = files.find(path);
  if (it == files.end()) return info;
  info.exists = true;
  info.isRegular = true;
  info.size = it->second->size();
  info.permissions = 0644;
  return info;
}

}  // namespace quelbar::fuzz
