// Lists every component system that a search over positions of alternative
// components has to look up: the full systems (one component from every
// position) and, in the extended mode, also the sub-systems drawn from fewer
// positions and every component on its own.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "index/int8.h"
#include "services/STLVector.h"

namespace quelbar {

class CollectSystems {
 public:
  // The collected systems, read by the user after Collect.
  std::set<int8> result;

  // mode 2 selects the extended collection; any other value the full systems
  // alone. positions is referenced, not copied: it must outlive this object.
  CollectSystems(const std::vector<STLVector>& positions, std::uint8_t mode);

  // Empties result and fills it anew from the positions:
  // - with fewer than eight positions, every choice of one component per
  //   position, sorted (a component chosen at two positions stands twice);
  // - in mode 2 also every set of 2 up to min(7, positions - 1) different
  //   components that can be drawn from as many different positions, one
  //   component per position, and every component alone.
  // Returns true.
  bool Collect();

  // The full systems that extend the components chosen for the positions before
  // position.
  void AddFullSystems(unsigned position);
  // Every sub-system of exactly k different components drawn from k different
  // positions from start on, each reached once.
  void AddSubSystems(unsigned start, unsigned k);

 private:
  unsigned count = 0;
  const std::vector<STLVector>* positions;
  std::uint8_t mode;
  // The components chosen so far by AddFullSystems, one per position. Kept in the
  // object, so that collections in separate objects do not meet.
  int partial[int8::kMaxComponents] = {};
};

}  // namespace quelbar
