// Configuration lookups: nothing is cached, and the trace log asks for its switch on
// every line it writes, so one lookup through every source is on a hot path.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/locations/Locations.h"
#include "platform/registry/KeyStore.h"
#include "services/TZYRVariables.h"

namespace {

using quelbar::platform::KeyRoot;

// Every location in a temporary folder; the switch and the public folder come from the
// machine's key, the last source asked.
class TempConfiguration {
 public:
  TempConfiguration() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/quelbar-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    std::filesystem::create_directories(root + "/host");
    std::filesystem::create_directories(root + "/public");
    quelbar::platform::Locations locations;
    locations.hostFolder = root + "/host";
    locations.systemConfigFile = root + "/ZYR.CFG";
    locations.userKeyStore = root + "/user";
    locations.machineKeyStores = {root + "/machine"};
    quelbar::platform::SetLocations(locations);
    const char key[] = "SOFTWARE\\KELVO GmbH\\ZYRConfiguration";
    quelbar::platform::SetKeyValue(KeyRoot::LocalMachine, key, "ZYRTRC", "ON");
    quelbar::platform::SetKeyValue(KeyRoot::LocalMachine, key, "ZYRPTH", root + "/public/");
    quelbar::platform::SetKeyValue(KeyRoot::CurrentUser, "Software\\KELVO GmbH\\ZYRFileReplacements",
                                   root + "/public/Parameter.inx", "/elsewhere/Parameter.inx");
  }
  ~TempConfiguration() {
    quelbar::platform::ResetLocations();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

 private:
  std::string root;
};

void BM_IsTraceOn(benchmark::State& state) {
  TempConfiguration config;
  auto* variables = quelbar::TZYRVariables::Instance();
  for (auto _ : state) benchmark::DoNotOptimize(variables->IsTraceOn());
}
BENCHMARK(BM_IsTraceOn);

void BM_GetPathWithReplacement(benchmark::State& state) {
  TempConfiguration config;
  auto* variables = quelbar::TZYRVariables::Instance();
  for (auto _ : state) benchmark::DoNotOptimize(variables->GetPath(0, "Parameter.inx"));
}
BENCHMARK(BM_GetPathWithReplacement);

}  // namespace
