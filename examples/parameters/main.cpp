// Stores a fitted parameter set of a pure component as its recommended one, loads it
// back, stores a set of a two-component mixture and searches for it:
//   parameters <folder>
// The folder gets the public and the private data-bank folder of this run.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "paramdb/TPCPEquationParameterDataset.h"
#include "paramdb/TParameterDBIO.h"
#include "services/TQWError.h"
#include "services/TZYRVariables.h"

using namespace quelbar;

namespace {

constexpr int kPrivate = 1;
constexpr int kVapourPressure = 101;  // equation ids are the program's own choice
constexpr int kInteraction = 201;
constexpr int kWater = 1921;          // and so are component numbers
constexpr int kEthanol = 438;

void Print(TParameterDataset& dataset) {
  std::printf("  set %d at location %d:", dataset.GetSetNum(), dataset.GetLocation());
  for (const auto& [key, value] : dataset.GetKeyValuePairs())
    if (key != "SETNUM" && key != "LOCATION") std::printf(" %s=%s", key.c_str(), value.c_str());
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: parameters <folder>\n");
    return 2;
  }
  // Folder values end with "/": the file name is joined to them as it stands. The
  // folders must exist; with the public one unset the current folder would be used.
  const std::string root = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(root + "/public");
  std::filesystem::create_directories(root + "/private");
  TZYRVariables* config = TZYRVariables::Instance();
  config->overrides["ZYRPTH"] = root + "/public/";
  config->overrides["ZYRPRV"] = root + "/private/";

  try {
    // A fit of three parameters for one component, stored in the private folder as the
    // component's recommended set.
    TPCPEquationParameterDataset fit(kVapourPressure, {"A", "B", "C"});
    fit.SetParameters({23.1964, 3816.44, -46.13});
    fit.SetTemperatureRange(284.0, 441.0);
    fit.SetError(0.12);
    fit.SetSource("own measurements, series 4");
    fit.SetAuthor("example");
    fit.SetDate(14, 12, 2026);
    if (!fit.Store(kWater, kPrivate)) return 1;

    // A fresh object finds it among the stored sets of both locations.
    TPCPEquationParameterDataset loaded(kVapourPressure, {"A", "B", "C"});
    if (!loaded.Load(kWater, false)) return 1;
    double tmin = 0, tmax = 0;
    loaded.GetTemperatureRange(tmin, tmax);
    std::printf("loaded component %d, set %d of location %d: A=%g B=%g C=%g, %g..%g K, source \"%s\"\n",
                loaded.GetComponent(), loaded.GetCurrentSetNum(), loaded.GetCurrentLocation(),
                loaded.GetParameters()[0], loaded.GetParameters()[1], loaded.GetParameters()[2], tmin, tmax,
                loaded.GetSource().c_str());

    // A set of a mixture, written key by key, stored as the recommended one of its
    // components and equation (mode 2 takes the mark from a set that held it).
    TParameterDataset mixture;
    TPCPEquationParameterDataset::SetComponentKeys(mixture, {kWater, kEthanol});
    mixture.SetEqID(kInteraction);
    mixture.SetValue("A12", "-0.5716");
    mixture.SetValue("A21", "1.2543");
    mixture.SetSource("own fit");
    mixture.SetAutoSelect(1);
    TParameterDBIO dbio;
    const int setNumber = dbio.AddDataset(kPrivate, mixture, 2);
    std::printf("stored the mixture as set %d of location %d\n", setNumber, kPrivate);

    // Every set of exactly these components and this equation, public ones first.
    std::vector<TParameterDataset> found = dbio.FindDatasets({kEthanol, kWater}, kInteraction);
    std::printf("found %zu set(s) of components %d and %d, equation %d:\n", found.size(), kEthanol, kWater,
                kInteraction);
    for (TParameterDataset& dataset : found) Print(dataset);
    return found.empty() ? 1 : 0;
  } catch (const TQWError& error) {
    // The library's errors are not std::exceptions: catch them by their own base.
    std::fprintf(stderr, "error: %s\n", error.what().c_str());
    return 1;
  }
}
