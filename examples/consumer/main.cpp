// Writes a data set as a record and reads it back through the installed library.
#include <cstdio>
#include <string>

#include "paramdb/TCustomParameterDataset.h"
#include "services/FStream.h"
#include "services/TQWError.h"

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "consumer-record.bin";
  quelbar::TCustomParameterDataset out;
  out.SetValue("EQID", "42");
  quelbar::FStream stream;
  if (!stream.Open(path.c_str(), 7, true) || !out.WriteRecord(stream)) return 1;
  stream.Close();
  quelbar::TCustomParameterDataset in;
  // Only the read is guarded, because the library reports a bad record by throwing TQWError;
  // failing to open or write simply exits with 1.
  try {
    if (!stream.Open(path.c_str(), 1, false) || !in.ReadRecord(stream)) return 1;
  } catch (const quelbar::TQWError& e) {
    std::fprintf(stderr, "%s\n", e.what().c_str());
    return 1;
  }
  std::printf("EQID=%s\n", in.GetValue("EQID").c_str());
  // The exit status is 0 only when the value read back equals the one written, so the round trip
  // is the test.
  return in.GetValue("EQID") == "42" ? 0 : 1;
}
