/*
 * Encodes call arguments and keeps a process-wide table of interface marshallers. Message appends
 * little-endian values to bytes_ and reads them back through the cursor read_. A failed read moves
 * read_ to the end, so every later read fails too. The table is a vector guarded by one mutex and
 * is searched by iid.
 */
#include "platform/com/Marshal.h"

#include <mutex>
#include <vector>

namespace quelbar::platform::com {

void Message::PutUInt32(std::uint32_t value) {
  // Lowest byte first: 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

void Message::PutText(const WideString& text) {
  // The prefix counts UTF-16 units, not bytes; each unit takes two bytes, low one first.
  PutUInt32(static_cast<std::uint32_t>(text.size()));
  for (char16_t c : text) {
    bytes_.push_back(static_cast<char>(c & 0xFF));
    bytes_.push_back(static_cast<char>(c >> 8));
  }
}

bool Message::GetUInt32(std::uint32_t& value) {
  // read_ never passes size, so this subtraction cannot wrap.
  if (bytes_.size() - read_ < 4) {
    read_ = bytes_.size();
    return false;
  }
  value = 0;
  for (int i = 0; i < 4; ++i) value |= std::uint32_t(static_cast<unsigned char>(bytes_[read_ + i])) << (8 * i);
  read_ += 4;
  return true;
}

bool Message::GetInt32(std::int32_t& value) {
  std::uint32_t raw;
  if (!GetUInt32(raw)) return false;
  value = static_cast<std::int32_t>(raw);
  return true;
}

bool Message::GetText(WideString& text) {
  std::uint32_t length;
  if (!GetUInt32(length)) return false;
  // Checked before anything is allocated: the length comes from the other process.
  if ((bytes_.size() - read_) / 2 < length) {
    read_ = bytes_.size();
    return false;
  }
  text.clear();
  text.reserve(length);
  for (std::uint32_t i = 0; i < length; ++i, read_ += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes_[read_]) |
                                         static_cast<unsigned char>(bytes_[read_ + 1]) << 8));
  return true;
}

namespace {

std::mutex& TableLock() {
  // Function-local statics are built on first use, whatever order static objects are initialised
  // in.
  static std::mutex lock;
  return lock;
}

std::vector<InterfaceMarshaller>& Table() {
  static std::vector<InterfaceMarshaller> table;
  return table;
}

}  // namespace

void RegisterInterfaceMarshaller(const InterfaceMarshaller& marshaller) {
  std::lock_guard<std::mutex> guard(TableLock());
  for (InterfaceMarshaller& known : Table()) {
    if (known.iid == marshaller.iid) {
      // Replacing in place keeps at most one entry per iid.
      known = marshaller;
      return;
    }
  }
  Table().push_back(marshaller);
}

bool FindInterfaceMarshaller(const IID& iid, InterfaceMarshaller& marshaller) {
  std::lock_guard<std::mutex> guard(TableLock());
  for (const InterfaceMarshaller& known : Table()) {
    if (known.iid == iid) {
      // The entry is copied while the lock is held, so the caller can use it after release.
      marshaller = known;
      return true;
    }
  }
  return false;
}

}  // namespace quelbar::platform::com
