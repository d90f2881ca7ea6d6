#include "index/CollectSystems.h"

#include <algorithm>
#include <cstdint>

namespace quelbar {

namespace {

// Enumerates the sets of distinct components that have a system of distinct
// representatives among the positions: each set is grown from the ascending list
// of all components by appending only larger ones, and kept only while a
// matching assigns each of its components a position of its own. A set without
// such a matching has no superset with one, so the walk never leaves the sets
// that count, and reaches each of them exactly once.
class SubSystemWalk {
 public:
  SubSystemWalk(const std::vector<STLVector>& positions, unsigned start, unsigned size, std::set<int8>& result)
      : size(size), result(result), positionOwner(positions.size(), -1), visitStamp(positions.size(), 0) {
    for (std::size_t p = start; p < positions.size(); ++p)
      components.insert(components.end(), positions[p].begin(), positions[p].end());
    std::sort(components.begin(), components.end());
    components.erase(std::unique(components.begin(), components.end()), components.end());
    holders.resize(components.size());
    assigned.assign(components.size(), -1);
    for (std::size_t p = start; p < positions.size(); ++p) {
      for (int c : positions[p]) {
        std::vector<int>& h = holders[Index(c)];
        if (h.empty() || h.back() != static_cast<int>(p)) h.push_back(static_cast<int>(p));
      }
    }
  }

  void Run() { Extend(0); }

 private:
  std::size_t Index(int component) const {
    return static_cast<std::size_t>(std::lower_bound(components.begin(), components.end(), component) -
                                    components.begin());
  }

  void Extend(std::size_t from) {
    for (std::size_t i = from; i < components.size(); ++i) {
      ++stamp;
      if (!Assign(static_cast<int>(i))) continue;
      chosen.push_back(components[i]);
      if (chosen.size() == size)
        result.insert(int8(chosen.data(), static_cast<int>(chosen.size())));
      else
        Extend(i + 1);
      chosen.pop_back();
      positionOwner[assigned[i]] = -1;
      assigned[i] = -1;
    }
  }

  // Finds a position for component i, moving components already placed along an
  // augmenting path; changes nothing when there is none.
  bool Assign(int i) {
    for (int p : holders[i]) {
      if (visitStamp[p] == stamp) continue;
      visitStamp[p] = stamp;
      if (positionOwner[p] < 0 || Assign(positionOwner[p])) {
        positionOwner[p] = i;
        assigned[i] = p;
        return true;
      }
    }
    return false;
  }

  const std::size_t size;
  std::set<int8>& result;
  std::vector<int> components;          // all components, ascending, each once
  std::vector<std::vector<int>> holders;  // per component: the positions listing it
  std::vector<int> positionOwner;       // per position: the component placed there, or -1
  std::vector<int> assigned;            // per component: its position, or -1
  std::vector<std::uint64_t> visitStamp;
  std::uint64_t stamp = 0;  // 64 bits: never wraps, so an old mark never passes for new
  std::vector<int> chosen;
};

}  // namespace

CollectSystems::CollectSystems(const std::vector<STLVector>& positions, std::uint8_t mode)
    : positions(&positions), mode(mode) {}

bool CollectSystems::Collect() {
  count = static_cast<unsigned>(positions->size());
  result.clear();
  if (count <= static_cast<unsigned>(int8::kMaxComponents)) AddFullSystems(0);
  if (mode != 2) return true;
  const unsigned kmax = std::min(static_cast<unsigned>(int8::kSlots), count);
  // The walk from the first position reaches every sub-system a later start would.
  for (unsigned k = 2; k + 1 <= kmax; ++k) AddSubSystems(0, k);
  for (const STLVector& position : *positions)
    for (int c : position) result.insert(int8(&c, 1));
  return true;
}

void CollectSystems::AddFullSystems(unsigned position) {
  // A system of more than seven components has no int8.
  if (position >= count || count > static_cast<unsigned>(int8::kMaxComponents)) return;
  const bool last = position + 1 == count;
  for (int c : (*positions)[position]) {
    partial[position] = c;
    if (last)
      result.insert(int8(partial, static_cast<int>(count)));
    else
      AddFullSystems(position + 1);
  }
}

void CollectSystems::AddSubSystems(unsigned start, unsigned k) {
  // No int8 holds more than seven components.
  if (start >= count || k < 2 || k > static_cast<unsigned>(int8::kMaxComponents)) return;
  SubSystemWalk(*positions, start, k, result).Run();
}

}  // namespace quelbar
