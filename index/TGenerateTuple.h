// Enumerates the choices of groups for a search over groups of alternative
// components: every tuple of k distinct group indices out of 0..n-1, for each k
// from kmin to kmax.
#pragma once

#include <functional>
#include <vector>

#include <boost/noncopyable.hpp>

namespace quelbar {

class TGenerateTuple : private boost::noncopyable {
 public:
  // Called once per tuple with the generator and the tuple: k group indices,
  // strictly ascending. The tuple is the generator's own buffer: read it, keep a
  // copy if needed, never change it.
  using TupleCallback = std::function<void(TGenerateTuple& sender, const std::vector<int>& tuple)>;

  TupleCallback onTuple;

  // Raises TQWError "Illegal tuple definition!" unless 1 <= kmin <= kmax <= n.
  TGenerateTuple(int kmin, int kmax, int n);

  // Reports the tuples of each size from kmin to kmax, each size in lexicographic
  // order. Does nothing while onTuple is empty. An error raised by onTuple ends
  // the enumeration and passes to the caller.
  void Generate();

 private:
  int kmin;
  int kmax;
  int n;
};

}  // namespace quelbar
