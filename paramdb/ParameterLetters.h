// The parameter letters "A" to "Z", and a set of letter texts for the parameter
// database's own use, empty when the library is loaded.
#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>

namespace quelbar {

class ParameterLetters {
 public:
  // Position i holds the i-th capital letter of the alphabet.
  static constexpr std::array<std::string_view, 26> kLetters = {
      "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
      "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};

  // Built on first use and released at unload; not synchronised: callers that share
  // it between threads lock around it.
  static std::set<std::string>& LetterSet();
};

}  // namespace quelbar
