// The state of one search by groups of alternative components: the index entries of
// every member component, read once before any system is generated, the bounds on the
// component count of a found data set, and the data sets found so far. It reaches the
// per-system callback as the context of the system generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "index/THelpVar.h"
#include "index/TQWIndexFile.h"
#include "services/STLVector.h"

namespace quelbar {

// Final: the per-system callback recognises it by its exact type, which is quicker to
// test than a downcast and means the same for a class without subclasses.
class TIdxSearchInfo final : public THelpVar {
 public:
  // The smallest component count that a found data set may have.
  std::int32_t minComponents = 0;
  // The largest one; 0 or less means no upper limit.
  std::int32_t maxComponents = 0;
  // For every member component of the groups, the entries of the data sets that hold
  // it: one entry per data set, in ascending data-set order. Filled through AddEntries.
  std::map<int, std::vector<TQWIndexEntry>> entriesByComponent;

  TIdxSearchInfo(int minComponents, int maxComponents);
  ~TIdxSearchInfo() override;
  TIdxSearchInfo(const TIdxSearchInfo&) = delete;
  TIdxSearchInfo& operator=(const TIdxSearchInfo&) = delete;

  // Makes sure that component has a list and adds entries to it, in any order; an entry
  // whose data set the list holds already is not added again, so the first one found
  // for a data set stays.
  void AddEntries(int component, const std::vector<TQWIndexEntry>& entries);

  // Adds to result the data sets of one system: those that hold its components and
  // whose component count m passes the bounds, entry by entry: m >= minComponents;
  // m <= maxComponents when that is above 0; and m <= the system's size when the
  // system leaves out a group. The component of position k is
  // groups[groupIndices[k]][memberIndices[k]]. Raises TQWError "Illegal tuple
  // definition!" when the indices do not name members of the groups.
  //
  // The lists are prepared on the first call for a vector of groups, and the
  // intersection of the positions that did not change since the previous system is
  // reused: neither entriesByComponent nor the groups may change once the systems of
  // a search are being matched.
  void AddSystem(const std::vector<STLVector>& groups, const std::vector<int>& memberIndices,
                 const std::vector<int>& groupIndices);

  // The data-set numbers found so far, ascending, each once.
  const std::vector<int>& Result();

 private:
  class Matcher;
  std::unique_ptr<Matcher> matcher;
  // The data sets of the systems matched so far, appended as they are found and sorted
  // only now and then: an ordered set would cost an allocation per data set.
  std::vector<int> found;
  std::size_t sortedUpTo = 0;  // found[0, sortedUpTo) is ascending and unique
  std::size_t compactAt = 1 << 16;
};

}  // namespace quelbar
