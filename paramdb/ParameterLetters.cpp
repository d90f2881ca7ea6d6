/*
 * Keeps the letter set as a function-local static, built on the first call.
 */
#include "paramdb/ParameterLetters.h"

namespace quelbar {

std::set<std::string>& ParameterLetters::LetterSet() {
  static std::set<std::string> letterSet;
  return letterSet;
}

}  // namespace quelbar
