// A data set that carries its record text uninterpreted and reads and writes it as a
// binary record: a 32-bit little-endian length L (5..100000), L text bytes, one NUL.
#pragma once

#include <cstdint>
#include <string>

#include "services/FStream.h"

namespace quelbar {

class TBasicKeyValueDBDataset {
 public:
  static constexpr std::int32_t kMinRecordLength = 5;
  static constexpr std::int32_t kMaxRecordLength = 100000;

  TBasicKeyValueDBDataset() = default;
  virtual ~TBasicKeyValueDBDataset();

  // Reads one record at the stream's position. Throws TBasicKeyValueDBDatasetError
  // "Wrong set size" for a length outside 5..100000; false when the record cannot be
  // read in full (the text is then meaningless).
  virtual bool ReadRecord(FStream& stream);
  // Writes the text as one record. A text the reader would refuse is not written: false.
  virtual bool WriteRecord(FStream& stream);
  virtual void SetText(const std::string& text);

  const std::string& GetText() const { return text; }
  std::int32_t GetLength() const { return length; }
  // Bytes the record takes in a file.
  std::uint32_t RecordSize() const { return static_cast<std::uint32_t>(text.size()) + 5; }

 protected:
  std::int32_t length = 0;
  std::string text;
};

}  // namespace quelbar
