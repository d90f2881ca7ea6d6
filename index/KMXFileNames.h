// The names of the data-bank files, one per property type, and the gas-solubility
// coefficient codes.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace quelbar {

// Each name is built on its first use and exists once in the library, so that a module
// may use it from its own start-up whatever the order in which modules initialise.
namespace KMXFileName {
const std::string& AAE();
const std::string& ACM();
const std::string& ACT();
const std::string& AZD();
const std::string& CPE();
const std::string& CRI();
const std::string& ELE();
const std::string& ESLE();
const std::string& GLE();
const std::string& HE();
const std::string& HPV();
const std::string& LLE();
const std::string& PC();
const std::string& PCP();
const std::string& POW();
const std::string& SLE();
const std::string& VE();
const std::string& VLE();
const std::string& EZYR();
}  // namespace KMXFileName

// The gas-solubility coefficient codes: code -> (label, unit). Labels are padded with
// blanks to 21 characters; "Punit" in a unit stands for the pressure unit.
// Every call returns a new map.
std::map<int, std::pair<std::string, std::string>> GLECoefficientUnits();

}  // namespace quelbar
