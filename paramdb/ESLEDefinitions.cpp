/*
 * Defines the definitions table's constructor and destructor, and the static owning pointer that
 * Instance() returns.
 */
#include "paramdb/ESLEDefinitions.h"

namespace quelbar {

ESLEDefinitions::ESLEDefinitions() = default;

ESLEDefinitions::~ESLEDefinitions() { stream.reset(); }

std::unique_ptr<ESLEDefinitions>& ESLEDefinitions::Instance() {
  // Starts empty: nothing here creates the instance.
  static std::unique_ptr<ESLEDefinitions> instance;
  return instance;
}

}  // namespace quelbar
