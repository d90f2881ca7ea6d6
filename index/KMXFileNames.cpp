/*
 * Every accessor below returns a reference to a function-local static string, so its name is
 * constructed on the first call and stays alive for the program's life. The coefficient table, by
 * contrast, is built anew from a literal list on each call.
 */
#include "index/KMXFileNames.h"

namespace quelbar {
namespace KMXFileName {

// The macro stringizes its argument and joins it to ".KMX" at compile time:
// QUELBAR_KMX_FILE_NAME(GLE) defines GLE() returning "GLE.KMX". The language guards the static's
// initialisation, so concurrent first calls still construct it once.
#define QUELBAR_KMX_FILE_NAME(type)               \
  const std::string& type() {                     \
    static const std::string name = #type ".KMX"; \
    return name;                                  \
  }

// The argument is both the function's name and the file stem, so each line here needs a matching
// declaration in the header.
QUELBAR_KMX_FILE_NAME(AAE)
QUELBAR_KMX_FILE_NAME(ACM)
QUELBAR_KMX_FILE_NAME(ACT)
QUELBAR_KMX_FILE_NAME(AZD)
QUELBAR_KMX_FILE_NAME(CPE)
QUELBAR_KMX_FILE_NAME(CRI)
QUELBAR_KMX_FILE_NAME(ELE)
QUELBAR_KMX_FILE_NAME(ESLE)
QUELBAR_KMX_FILE_NAME(GLE)
QUELBAR_KMX_FILE_NAME(HE)
QUELBAR_KMX_FILE_NAME(HPV)
QUELBAR_KMX_FILE_NAME(LLE)
QUELBAR_KMX_FILE_NAME(PC)
QUELBAR_KMX_FILE_NAME(PCP)
QUELBAR_KMX_FILE_NAME(POW)
QUELBAR_KMX_FILE_NAME(SLE)
QUELBAR_KMX_FILE_NAME(VE)
QUELBAR_KMX_FILE_NAME(VLE)
QUELBAR_KMX_FILE_NAME(EZYR)

#undef QUELBAR_KMX_FILE_NAME

}  // namespace KMXFileName

std::map<int, std::pair<std::string, std::string>> GLECoefficientUnits() {
  // Codes are not contiguous, so look one up with find: operator[] on an absent code would insert
  // an empty pair.
  return {
      {10, {"X gas *10^4          ", "mol/10kmol"}},
      {11, {"mole gas/mole solvent", "mol/mol"}},
      {12, {"X gas                ", "mol/mol"}},
      {13, {"mole gas/mole solv.1 ", "mol/mol"}},
      {20, {"Henry co. (P)        ", "Punit/(mol/mol)"}},
      {21, {"Henry co. (f)        ", "Punit/(mol/mol)"}},
      {22, {"Henry co. (P)/1000   ", "1000*Punit/(mol/mol)"}},
      {24, {"Pgas /Cgas           ", "Punit/(mol/dm3)"}},
      {25, {"Pgas /Cgas           ", "Punit/(mol/cm3)"}},
      {30, {"Ostwald co.*1000     ", "cm3/dm3"}},
      {31, {"Ostwald co.          ", "cm3/cm3"}},
      {40, {"Kuenen co.           ", "Ncm3/g"}},
      {41, {"Kuenen co.*1000      ", "Ncm3/kg"}},
      {42, {"gas volume/g solvent ", "cm3/g"}},
      {50, {"Bunsen co.           ", "Ncm3/cm3"}},
      {51, {"Bunsen co.*100       ", "Ncm3/100cm3"}},
      {52, {"Bunsen co.*1000      ", "Ncm3/dm3"}},
      {60, {"mole gas/g solvent   ", "mol/g"}},
      {61, {"mole gas/g solv.*10^7", "mol/10t"}},
      {62, {"mole gas/dm3 solvent ", "mol/dm3"}},
      {63, {"mole gas/m3 solvent  ", "mol/m3"}},
      {64, {"mole gas/1000 g solv.", "mol/kg"}},
      {70, {"mg gas/kg solvent    ", "mg/kg"}},
      {80, {"lambda               ", "Ncm3/g/at"}},
      {90, {"mole gas/mole amine  ", "mol/mol"}},
  };
}

}  // namespace quelbar
