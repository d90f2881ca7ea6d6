// A process-wide cache of compound data sets, keyed by a text and a number. Every
// operation holds the cache's critical section, so threads may share it; data sets go
// in and come out as copies, so no reference into the cache outlives the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "paramdb/TCompoundFileDataset.h"

namespace quelbar {

class CompoundCache {
 public:
  using Key = std::pair<std::string, std::int32_t>;

  // Adds the data set under key, or replaces the one there.
  static void Store(const Key& key, const TCompoundFileDataset& dataset);
  // False, and dataset unchanged, when nothing is cached under key.
  static bool Find(const Key& key, TCompoundFileDataset& dataset);
  static void Clear();
  static std::size_t Size();
};

}  // namespace quelbar
