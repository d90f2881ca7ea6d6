/*
 * Turns each tuple of group indices from TGenerateTuple into systems: OnTuple runs an odometer
 * over the members of the chosen groups and calls onSystem for each combination whose components
 * are pairwise different. suffixDistinct keeps that test cheap, as only the positions that changed
 * are checked again. Run binds OnTuple to the tuple generator; groups is referenced, not held.
 */
#include "index/TGenerateSystems.h"

#include <algorithm>
#include <climits>

#include "services/TQWError.h"

namespace quelbar {

namespace {

int GroupCount(const std::vector<STLVector>& groups) {
  // Counts above INT_MAX cannot pass to TGenerateTuple as int and are reported as an illegal
  // definition.
  if (groups.size() > static_cast<std::size_t>(INT_MAX)) throw TQWError("Illegal tuple definition!");
  return static_cast<int>(groups.size());
}

// Recomputes suffixDistinct for the positions 0..last, whose components changed;
// the flags above last still hold.
void UpdateDistinct(const std::vector<int>& components, std::vector<char>& suffixDistinct, std::size_t last) {
  const std::size_t t = components.size();
  // Runs downward because each flag builds on the one above it: components {5, 7, 5} give flags
  // true, true at positions 2 and 1, and false at 0.
  for (std::size_t i = last + 1; i-- > 0;) {
    bool distinct = i + 1 == t || suffixDistinct[i + 1];
    for (std::size_t j = i + 1; distinct && j < t; ++j) distinct = components[j] != components[i];
    suffixDistinct[i] = distinct;
  }
}

}  // namespace

TGenerateSystems::TGenerateSystems(const std::vector<STLVector>& groups, int kmin, int kmax) : groups(&groups) {
  const int count = GroupCount(groups);
  const int low = std::min(kmin, count);
  // E.g. 3 groups, kmin 2, kmax 5 give tuples of 2 and 3 groups; no group or kmin below 1 makes
  // TGenerateTuple raise.
  const int high = kmax == 0 ? count : std::min(kmax, count);
  generator = std::make_unique<TGenerateTuple>(low, high, count);
}

TGenerateSystems::~TGenerateSystems() = default;

void TGenerateSystems::Run() {
  if (!onSystem) return;
  generator->onTuple = [this](TGenerateTuple& sender, const std::vector<int>& tuple) { OnTuple(sender, tuple); };
  generator->Generate();
}

void TGenerateSystems::OnTuple(TGenerateTuple&, const std::vector<int>& tuple) {
  const std::size_t t = tuple.size();
  if (t == 0) return;
  for (int g : tuple) {
    if (g < 0 || static_cast<std::size_t>(g) >= groups->size()) throw TQWError("Illegal tuple definition!");
    // Checked before any member is read, since the odometer starts each position at member 0.
    if ((*groups)[g].empty()) return;
  }

  // Taken out of the object for the duration, so that a callback that starts
  // another run on this generator cannot disturb this one.
  Scratch s = std::move(scratch);
  s.memberIndices.assign(t, 0);
  s.components.resize(t);
  s.suffixDistinct.resize(t);
  for (std::size_t i = 0; i < t; ++i) s.components[i] = (*groups)[tuple[i]][0];
  UpdateDistinct(s.components, s.suffixDistinct, t - 1);

  for (;;) {
    // Only the flag of position 0 covers every position: a system is reported when all its
    // components differ.
    if (s.suffixDistinct[0] && onSystem) onSystem(*this, s.memberIndices, tuple);
    std::size_t i = 0;
    for (; i < t; ++i) {
      const STLVector& group = (*groups)[tuple[i]];
      const std::size_t next = static_cast<std::size_t>(s.memberIndices[i]) + 1;
      if (next < group.size()) {
        s.memberIndices[i] = static_cast<int>(next);
        s.components[i] = group[next];
        break;
      }
      // A position that rolls over restarts at member 0 and carries into the next; when every
      // position rolls over, all combinations have been seen.
      s.memberIndices[i] = 0;
      s.components[i] = group[0];
    }
    if (i == t) break;
    // Only positions 0 to i changed, so only their flags are recomputed.
    UpdateDistinct(s.components, s.suffixDistinct, i);
  }
  // The buffers go back to the object for the next tuple.
  scratch = std::move(s);
}

}  // namespace quelbar
