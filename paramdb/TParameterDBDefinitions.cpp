/*
 * Gives the definitions default construction and destruction, and holds the owning pointer that
 * Instance hands out.
 */
#include "paramdb/TParameterDBDefinitions.h"

namespace quelbar {

TParameterDBDefinitions::TParameterDBDefinitions() = default;
TParameterDBDefinitions::~TParameterDBDefinitions() = default;

std::unique_ptr<TParameterDBDefinitions>& TParameterDBDefinitions::Instance() {
  // Created on the first call as an empty pointer; every later call returns this same pointer.
  static std::unique_ptr<TParameterDBDefinitions> instance;
  return instance;
}

}  // namespace quelbar
