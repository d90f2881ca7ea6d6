// Windows-style command lines from arbitrary bytes: split into arguments, quoted
// again, and split once more into the same arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/process/Process.h"

using namespace quelbar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> args = platform::SplitCommandLine(line);
  if (args.empty()) return 0;
  std::string rebuilt;
  FUZZ_CHECK(platform::QuoteProgramName(args[0], rebuilt));
  for (std::size_t i = 1; i < args.size(); ++i) rebuilt += ' ' + platform::QuoteArgument(args[i]);
  FUZZ_CHECK(platform::SplitCommandLine(rebuilt) == args);
  return 0;
}
