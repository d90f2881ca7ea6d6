#include "index/TIdxSearchInfo.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "index/IntersectSorted.h"
#include "services/TQWError.h"

namespace quelbar {

// Matches the systems of one search. Each member component keeps the data sets of its
// list that pass the current count bounds (which depend on the size of the system), and
// level k holds the intersection of the positions k to t-1 of the last system. The
// generator turns position 0 fastest, so most systems recompute level 0 alone, from a
// level 1 that is usually short; once a level is empty, every level below it is too.
class TIdxSearchInfo::Matcher {
 public:
  void Prepare(const std::map<int, std::vector<TQWIndexEntry>>& entriesByComponent,
               const std::vector<STLVector>& newGroups) {
    if (prepared && groups == &newGroups) return;
    if (!prepared) {
      components.reserve(entriesByComponent.size());
      for (const auto& [component, entries] : entriesByComponent) components.emplace_back(component, entries);
    }
    groups = &newGroups;
    memberIds.resize(newGroups.size());
    for (std::size_t g = 0; g < newGroups.size(); ++g) {
      memberIds[g].clear();
      for (int component : newGroups[g]) memberIds[g].push_back(IdOf(component));
    }
    prepared = true;
    levelCount = 0;  // the next system starts afresh
  }

  // The data sets of the system, valid until the next call.
  const std::vector<int>& Match(const std::vector<int>& memberIndices, const std::vector<int>& groupIndices,
                                int minComponents, int maxComponents) {
    const std::size_t t = groupIndices.size();
    if (memberIndices.size() != t) throw TQWError("Illegal tuple definition!");
    ids.resize(t);
    for (std::size_t k = 0; k < t; ++k) {
      const int g = groupIndices[k];
      const int member = memberIndices[k];
      if (g < 0 || static_cast<std::size_t>(g) >= memberIds.size() || member < 0 ||
          static_cast<std::size_t>(member) >= memberIds[g].size())
        throw TQWError("Illegal tuple definition!");
      ids[k] = memberIds[g][member];
    }

    // A system that leaves out a group matches only data sets no larger than itself.
    int low = minComponents;
    int high = t < memberIds.size() ? static_cast<int>(t) : INT_MAX;
    if (maxComponents > 0) high = std::min(high, maxComponents);
    if (t == 0 || low > high) return kNone;

    if (t != levelCount || low != levelLow || high != levelHigh) {
      levelCount = t;
      levelLow = low;
      levelHigh = high;
      levelsValidFrom = t;
      levelIds.resize(t);
      levelSets.resize(t);
      levelView.resize(t);
    }
    // The levels above the highest position whose component changed still hold.
    std::size_t top = levelsValidFrom;
    for (std::size_t k = t; k-- > levelsValidFrom;) {
      if (levelIds[k] != ids[k]) {
        top = k + 1;
        break;
      }
    }
    for (std::size_t k = top; k-- > 0;) {
      levelIds[k] = ids[k];
      if (k + 1 == t) {
        levelView[k] = &Admitted(ids[k], low, high);
      } else if (levelView[k + 1]->empty()) {
        levelView[k] = &kNone;  // the usual case: nothing holds the slower positions
      } else {
        IntersectSorted(Admitted(ids[k], low, high), *levelView[k + 1], levelSets[k]);
        levelView[k] = &levelSets[k];
      }
    }
    levelsValidFrom = 0;
    return *levelView[0];
  }

 private:
  struct Component {
    Component(int number, const std::vector<TQWIndexEntry>& entries) : number(number), entries(&entries) {}
    int number;
    const std::vector<TQWIndexEntry>* entries;
    // The data sets of entries whose component count lies within [low, high].
    std::vector<int> admitted;
    int low = 1;
    int high = 0;
  };

  static constexpr int kMissing = -1;

  int IdOf(int component) const {
    const auto it = std::lower_bound(components.begin(), components.end(), component,
                                     [](const Component& c, int number) { return c.number < number; });
    return it != components.end() && it->number == component ? static_cast<int>(it - components.begin()) : kMissing;
  }

  const std::vector<int>& Admitted(int id, int low, int high) {
    if (id == kMissing) return kNone;
    Component& c = components[static_cast<std::size_t>(id)];
    if (c.low != low || c.high != high) {
      c.low = low;
      c.high = high;
      c.admitted.clear();
      for (const TQWIndexEntry& e : *c.entries) {
        if (e.componentCount >= low && e.componentCount <= high) c.admitted.push_back(e.setNumber);
      }
    }
    return c.admitted;
  }

  static const std::vector<int> kNone;

  bool prepared = false;
  const std::vector<STLVector>* groups = nullptr;
  std::vector<Component> components;        // ascending by component number
  std::vector<std::vector<int>> memberIds;  // [group][member]: index into components
  std::vector<int> ids;                     // the components of the current system

  std::size_t levelCount = 0;
  int levelLow = 1;
  int levelHigh = 0;
  std::size_t levelsValidFrom = 0;  // levels k >= this hold for levelIds
  std::vector<int> levelIds;
  std::vector<std::vector<int>> levelSets;
  std::vector<const std::vector<int>*> levelView;
};

const std::vector<int> TIdxSearchInfo::Matcher::kNone;

TIdxSearchInfo::TIdxSearchInfo(int minComponents, int maxComponents)
    : minComponents(minComponents), maxComponents(maxComponents) {}

TIdxSearchInfo::~TIdxSearchInfo() = default;

void TIdxSearchInfo::AddEntries(int component, const std::vector<TQWIndexEntry>& entries) {
  std::vector<TQWIndexEntry>& list = entriesByComponent[component];
  const std::size_t old = list.size();
  list.insert(list.end(), entries.begin(), entries.end());
  // A stable sort keeps the earlier of two entries of one data set first, and unique
  // keeps the first of equal ones.
  auto bySet = [](const TQWIndexEntry& a, const TQWIndexEntry& b) { return a.setNumber < b.setNumber; };
  if (old != 0 || !std::is_sorted(list.begin(), list.end(), bySet)) std::stable_sort(list.begin(), list.end(), bySet);
  list.erase(std::unique(list.begin(), list.end(),
                         [](const TQWIndexEntry& a, const TQWIndexEntry& b) { return a.setNumber == b.setNumber; }),
             list.end());
}

void TIdxSearchInfo::AddSystem(const std::vector<STLVector>& groups, const std::vector<int>& memberIndices,
                               const std::vector<int>& groupIndices) {
  if (!matcher) matcher = std::make_unique<Matcher>();
  matcher->Prepare(entriesByComponent, groups);
  const std::vector<int>& sets = matcher->Match(memberIndices, groupIndices, minComponents, maxComponents);
  found.insert(found.end(), sets.begin(), sets.end());
  // Repeats are squeezed out before they can pile up: a group that lists a component
  // twice matches the same data sets twice.
  if (found.size() >= compactAt) {
    Result();
    compactAt = std::max(compactAt, 2 * found.size());
  }
}

const std::vector<int>& TIdxSearchInfo::Result() {
  if (sortedUpTo != found.size()) {
    // The sets of one system come in order: most of the time nothing is left to sort.
    if (!std::is_sorted(found.begin() + static_cast<std::ptrdiff_t>(sortedUpTo), found.end()))
      std::sort(found.begin() + static_cast<std::ptrdiff_t>(sortedUpTo), found.end());
    std::inplace_merge(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(sortedUpTo), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    sortedUpTo = found.size();
  }
  return found;
}

}  // namespace quelbar
