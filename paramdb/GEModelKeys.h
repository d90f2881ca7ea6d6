// Key names of the gE-model parameter data sets.
#pragma once

#include <array>
#include <string_view>

namespace quelbar {

struct GEModelKeys {
  static constexpr std::string_view kModel = "MODEL";
  static constexpr std::string_view kComp = "COMP";
  static constexpr std::string_view kTDep = "TDEP";
  static constexpr std::string_view kTRef = "TREF";
  // The binary interaction parameters, in the order a, b, c.
  static constexpr std::array<std::string_view, 3> kInteraction = {"AIJ", "BIJ", "CIJ"};
  static constexpr std::string_view kAlpha = "ALPHA";
};

}  // namespace quelbar
