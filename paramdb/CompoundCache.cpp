#include "paramdb/CompoundCache.h"

#include <map>

#include "services/TQWCriticalSection.h"

namespace quelbar {

namespace {

// The lock is declared first: it exists before the map is built and until after the
// map and its data sets are released.
struct CacheState {
  TQWCriticalSection lock;
  std::map<CompoundCache::Key, TCompoundFileDataset> datasets;
};

CacheState& State() {
  static CacheState state;
  return state;
}

}  // namespace

void CompoundCache::Store(const Key& key, const TCompoundFileDataset& dataset) {
  CacheState& state = State();
  TQWCriticalSection::Guard guard(state.lock);
  state.datasets.insert_or_assign(key, dataset);
}

bool CompoundCache::Find(const Key& key, TCompoundFileDataset& dataset) {
  CacheState& state = State();
  TQWCriticalSection::Guard guard(state.lock);
  auto found = state.datasets.find(key);
  if (found == state.datasets.end()) return false;
  dataset = found->second;
  return true;
}

void CompoundCache::Clear() {
  CacheState& state = State();
  TQWCriticalSection::Guard guard(state.lock);
  state.datasets.clear();
}

std::size_t CompoundCache::Size() {
  CacheState& state = State();
  TQWCriticalSection::Guard guard(state.lock);
  return state.datasets.size();
}

}  // namespace quelbar
