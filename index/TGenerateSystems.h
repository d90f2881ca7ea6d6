// Enumerates the component systems that can be drawn from groups of alternative
// components: for every choice of groups (a tuple of TGenerateTuple), every
// combination of one member per chosen group whose components are all different.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <boost/noncopyable.hpp>

#include "index/TGenerateTuple.h"
#include "index/THelpVar.h"
#include "services/STLVector.h"

namespace quelbar {

class TGenerateSystems : private boost::noncopyable {
 public:
  // Called once per system. memberIndices[i] is the index of the chosen member
  // within group groupIndices[i]; the component of position i is
  // GetGroups()[groupIndices[i]][memberIndices[i]]. Both vectors are the
  // generator's own buffers: read them, never change them. onSystem must not be
  // replaced while it is being called.
  using SystemCallback = std::function<void(TGenerateSystems& sender, const std::vector<int>& memberIndices,
                                            const std::vector<int>& groupIndices)>;

  // The caller's context for the callback; not owned.
  THelpVar* context = nullptr;
  SystemCallback onSystem;

  // Chooses between kmin and kmax of the groups; both are cut to the number of
  // groups, and kmax 0 means all of them. Raises TQWError "Illegal tuple
  // definition!" when there is no group, kmin < 1, kmax < 0, or the cut bounds
  // are out of order. groups is referenced, not copied: it must outlive this.
  TGenerateSystems(const std::vector<STLVector>& groups, int kmin, int kmax);
  ~TGenerateSystems();

  // Reports every system once per call; does nothing while onSystem is empty.
  // An error raised by onSystem ends the run and passes to the caller.
  void Run();
  const std::vector<STLVector>& GetGroups() const { return *groups; }

  // The per-tuple step that Run installs in its tuple generator: runs the members
  // of the chosen groups like an odometer whose first position turns fastest.
  // A tuple that names an empty group yields no system.
  void OnTuple(TGenerateTuple& sender, const std::vector<int>& tuple);

 private:
  // Buffers of OnTuple, kept between tuples so that a system costs no allocation.
  struct Scratch {
    std::vector<int> memberIndices;
    std::vector<int> components;
    // suffixDistinct[i]: the components of positions i..t-1 are pairwise different.
    std::vector<char> suffixDistinct;
  };

  const std::vector<STLVector>* groups;
  std::unique_ptr<TGenerateTuple> generator;
  Scratch scratch;
};

}  // namespace quelbar
