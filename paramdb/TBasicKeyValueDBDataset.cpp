#include "paramdb/TBasicKeyValueDBDataset.h"

#include "services/TQWError.h"

namespace quelbar {

TBasicKeyValueDBDataset::~TBasicKeyValueDBDataset() = default;

bool TBasicKeyValueDBDataset::ReadRecord(FStream& stream) {
  unsigned char word[4];
  // A length word that cannot be read in full is a short file, not a wrong size.
  if (!stream.Read(word, 4, false)) return false;
  std::int32_t value = static_cast<std::int32_t>(std::uint32_t(word[0]) | std::uint32_t(word[1]) << 8 |
                                                 std::uint32_t(word[2]) << 16 | std::uint32_t(word[3]) << 24);
  if (value > kMaxRecordLength || value < kMinRecordLength) throw TBasicKeyValueDBDatasetError("Wrong set size");
  length = value;
  // The text and its closing NUL in one read, straight into the text.
  text.resize(static_cast<std::size_t>(value) + 1);
  const bool read = stream.Read(text.data(), static_cast<std::uint32_t>(value) + 1, false);
  text.resize(static_cast<std::size_t>(value));
  return read && stream.IsOk();
}

bool TBasicKeyValueDBDataset::WriteRecord(FStream& stream) {
  if (text.size() < std::size_t(kMinRecordLength) || text.size() > std::size_t(kMaxRecordLength)) return false;
  if (!stream.IsOk()) return false;
  length = static_cast<std::int32_t>(text.size());
  // One buffer, one write: a record is never left half in the file by our own doing.
  std::string record;
  record.reserve(text.size() + 5);
  std::uint32_t n = static_cast<std::uint32_t>(length);
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  record += text;
  record.push_back('\0');
  stream.Write(record.data(), static_cast<std::uint32_t>(record.size()), false);
  return stream.IsOk();
}

void TBasicKeyValueDBDataset::SetText(const std::string& newText) { text = newText; }

}  // namespace quelbar
