#include "index/TGenerateTuple.h"

#include <numeric>

#include "services/TQWError.h"

namespace quelbar {

TGenerateTuple::TGenerateTuple(int kmin, int kmax, int n) : kmin(kmin), kmax(kmax), n(n) {
  if (n < 1 || kmin < 1 || kmin > kmax || kmax > n) throw TQWError("Illegal tuple definition!");
}

void TGenerateTuple::Generate() {
  if (!onTuple) return;
  // A callback that rebinds onTuple must not destroy itself while it runs.
  const TupleCallback callback = onTuple;
  // One buffer for the whole enumeration: a tuple costs no allocation.
  std::vector<int> tuple;
  tuple.reserve(static_cast<std::size_t>(kmax));
  for (int k = kmin; k <= kmax; ++k) {
    tuple.resize(static_cast<std::size_t>(k));
    std::iota(tuple.begin(), tuple.end(), 0);
    for (;;) {
      callback(*this, tuple);
      // The rightmost position below its maximum n - k + p moves up; the positions
      // to its right follow it as closely as they can.
      int p = k - 1;
      while (p >= 0 && tuple[p] == n - k + p) --p;
      if (p < 0) break;
      ++tuple[p];
      for (int q = p + 1; q < k; ++q) tuple[q] = tuple[q - 1] + 1;
    }
  }
}

}  // namespace quelbar
