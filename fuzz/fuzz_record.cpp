// The binary record and the text record of a data set, read from arbitrary bytes:
// a bad length is a "Wrong set size" error, a short record a false, a key/value map
// the text record can carry reads back unchanged, and so does an equation's record.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/MemoryFileSystem.h"
#include "paramdb/TPCPEquationParameterDataset.h"
#include "paramdb/TParameterDataset.h"
#include "services/FStream.h"
#include "services/TQWError.h"

using namespace quelbar;

namespace {

std::int32_t LengthWord(const std::string& bytes) {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= std::uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return static_cast<std::int32_t>(u);
}

void ReadBinaryRecord(const std::string& bytes) {
  fuzz::ScopedMemoryFileSystem memory;
  memory.fs.Put("record.bin", bytes);
  FStream stream;
  FUZZ_CHECK(stream.Open("record.bin", 1, false));
  TBasicKeyValueDBDataset record;
  bool read = false;
  try {
    read = record.ReadRecord(stream);
  } catch (const TBasicKeyValueDBDatasetError&) {
    const std::int32_t length = LengthWord(bytes);
    FUZZ_CHECK(bytes.size() >= 4 && (length < 5 || length > 100000));
    return;
  }
  FUZZ_CHECK(read == (bytes.size() >= 5 && LengthWord(bytes) <= std::int64_t(bytes.size()) - 5));
  if (!read) return;
  FUZZ_CHECK(record.GetText() == bytes.substr(4, static_cast<std::size_t>(record.GetLength())));

  // Written back, the record is the same bytes, NUL terminator included.
  memory.fs.Put("copy.bin", "");
  FStream copy;
  FUZZ_CHECK(copy.Open("copy.bin", 0, false) && record.WriteRecord(copy));
  std::string written;
  FUZZ_CHECK(memory.fs.Get("copy.bin", written));
  FUZZ_CHECK(written == bytes.substr(0, 4 + record.GetText().size()) + '\0');
}

// Every typed accessor either answers or throws one of the library's errors.
void ReadTypedValues(TParameterDataset& dataset) {
  dataset.GetSetNum();
  dataset.GetLocation();
  dataset.GetEqID();
  dataset.GetAutoSelect();
  unsigned short day = 0, month = 0, year = 0;
  dataset.GetDate(day, month, year);
  dataset.GetDateText();
  dataset.GetComment();
  dataset.GetSetNumAndLocation();
  try {
    dataset.GetCount();
    dataset.GetComponents();
  } catch (const TQWError&) {
  }
  try {
    dataset.GetNonReservedKeys();
  } catch (const TQWError&) {
  }
  try {
    dataset.GetVOSK();
  } catch (const TQWError&) {
  }
}

// The additional values a stored record carries. The data set's reserved keys and
// component keys land among a record's additional values too (where it came from, its
// equation, components and mark, who stored it), but a store writes those from its own
// arguments, not from them.
std::map<std::string, double> CarriedValues(const std::map<std::string, double>& values) {
  std::map<std::string, double> carried;
  for (const auto& [name, value] : values) {
    const bool componentKey = name.size() > 1 && name[0] == 'C' &&
                              name.find_first_not_of("0123456789", 1) == std::string::npos;
    if (!componentKey && ReservedKeySet.count(name) == 0) carried.emplace(name, value);
  }
  return carried;
}

// The record of an equation's fitted parameters, filled from the data set: the
// library's errors only, and a record that can be stored reads back the same. A data
// set whose COUNT reads 0 (empty, 0 or no number) has no component: its record's
// component is 0, and is stored and read back as such.
void ReadEquationRecord(TParameterDataset& dataset) {
  const std::vector<std::string> names = {"A", "B", "C"};
  TPCPEquationParameterDataset record(4, names);
  TParameterDataset stored;
  try {
    record.FromKeyValues(dataset);
    record.ToKeyValues(4, stored);
  } catch (const TQWError&) {
    return;
  }
  FUZZ_CHECK(stored.GetEqID() == 4 && stored.GetAutoSelect() == 1);
  TPCPEquationParameterDataset again(4, names);
  FUZZ_CHECK(again.FromKeyValues(stored));
  FUZZ_CHECK(again.GetComponent() == record.GetComponent());
  FUZZ_CHECK(again.GetParameters() == record.GetParameters());
  FUZZ_CHECK(CarriedValues(again.GetAdditionalValues()) == CarriedValues(record.GetAdditionalValues()));
  FUZZ_CHECK(again.GetComment() == record.GetComment() && again.GetSource() == record.GetSource());
}

void ReadTextRecord(const std::string& bytes) {
  TParameterDataset dataset(bytes);
  ReadTypedValues(dataset);
  ReadEquationRecord(dataset);
  if (!dataset.CanCarry()) return;
  TCustomParameterDataset again(dataset.ToText());
  FUZZ_CHECK(again.GetKeyValuePairs() == dataset.GetKeyValuePairs());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ReadBinaryRecord(bytes);
  ReadTextRecord(bytes);
  return 0;
}
