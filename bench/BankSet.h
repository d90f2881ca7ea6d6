// One parameter set of the benchmarks' bank as both sides store it: its keys and its
// record text.
#pragma once

#include <string>
#include <vector>

namespace quelbar::bench {

struct BankSet {
  std::vector<int> components;
  int eqid = 0;
  bool recommended = false;
  std::string text;
};

}  // namespace quelbar::bench
