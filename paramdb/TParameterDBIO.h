// Finding, reading and storing parameter data sets across the locations (0 public,
// 1 private). Every search and store opens the files it needs and closes them before
// it returns; nothing stays open between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/TParameterDataset.h"
#include "services/STLVector.h"

namespace quelbar {

// Errors: searches and loads throw nothing of their own: a database or index that
// cannot be read gives fewer sets or none. Stores throw TParameterDBIOError (and
// TParameterDatasetError for a set without readable components). Memory that runs out
// throws TParameterDBIOError "Not enough memory while ..." from every call (UpdateIndex
// answers false instead); the errors of the layers below pass as they are. A store refused
// because another writer holds the database says "another writer holds it" and may be
// retried, every other error is one of the set, the files or the configuration and
// recurs until that is mended. Threads: one thread at a time per object; the folders
// come from the process's TZYRVariables, whose lookups are not guarded, so the
// library's file operations belong to one thread (other processes may share the files:
// they are locked). Ownership: data sets are taken by reference and copied, results
// returned by value; nothing is kept between calls.
class TParameterDBIO {
 public:
  static constexpr int kLocationCount = 2;
  // The most components a stored set may have: an index entry counts them in one byte.
  static constexpr std::size_t kMostComponents = 255;
  // A store rebuilds the location's index once more sets than this lie above it. Every
  // search reads each of those sets once, while a rebuild reads the sets above the index
  // (the whole database when the process did not write the index it finds) and writes
  // the index anew (figures: bench/bench_paramio.cpp, bench/bench_vs_sqlite.cpp).
  static constexpr std::int32_t kDefaultMaxSetsNewerThanIndex = 32;

  // Both locations start enabled. With skipIndexUpdate, stores leave the indexes alone.
  explicit TParameterDBIO(bool skipIndexUpdate = false);
  ~TParameterDBIO();

  // Throws TParameterDBIOError "Unsupported location '<n>'!" for a location outside
  // 0..kLocationCount-1.
  void CheckLocation(int location);
  void EnableLocation(int location);
  void DisableLocation(int location);

  // The index search of one location: the sets of every system drawn from the groups
  // with min..max components (max 0: no upper bound), intersected with those of the
  // equation id when it is above 0; only the equation id's sets when there are no
  // groups; nothing with neither. Ascending. Index entries are not checked against the
  // sets' content here: an entry left stale may name a set that no longer matches.
  STLVector SearchLocation(int location, const std::vector<STLVector>& groups, int eqID, int minComponents,
                           int maxComponents);
  // The same for one component list; with exact only sets of exactly those components.
  STLVector SearchLocationAlternatives(int location, const std::vector<int>& components, int eqID, bool exact);
  // The data sets with exactly these components and, when eqID is above 0, this
  // equation id, from every enabled location: location 0 first, each location's in
  // ascending set-number order, each with SETNUM and LOCATION. An empty list finds every
  // set of the equation id whatever its components, and nothing when eqID is 0 or less.
  // Sets that cannot be read are left out. A location whose index names a set that does
  // not hold what was searched for is scanned instead. Locations whose folders lead to
  // one database file (both folders unset, say) are one location: their sets are
  // reported once, under the first of them that is enabled.
  std::vector<TParameterDataset> FindDatasets(const std::vector<int>& components, int eqID);
  // Reads the listed sets of the location, in list order, and appends those that can be
  // read, with SETNUM and LOCATION.
  void LoadDatasets(int location, const STLVector& setNumbers, std::vector<TParameterDataset>& datasets);

  // Adds the data set (replace false) or replaces the set its SETNUM names, and returns
  // the set number. SETNUM and LOCATION are never stored; the caller's object is not
  // changed. A set marked recommended (AUTOSELECT "true") meets another recommended set
  // of the same location, components and equation id by mode: 0 refuses the store,
  // 1 stores the new set unmarked, 2 takes the mark from the other set; when the sets
  // that might carry the mark cannot all be read, the store is refused. An index that
  // contradicts itself or the database is rebuilt before the store relies on it (with
  // index updates skipped, the sets are scanned instead).
  // What a store acknowledges, a search for its own components and equation id finds: a
  // set no search could match is refused (more than kMostComponents components, one
  // listed twice, neither components nor an equation id above 0), and a set the index
  // covers goes into a number only where the index can be brought to list it; otherwise
  // an addition takes a number above the index's last set, where searches scan, and a
  // replace is refused.
  // Everything is checked (mode, record, components, the replaced number, the index, the
  // mark) before anything is written. Throws TParameterDBIOError, its message a sentence
  // saying why (naming the file where one is involved) before the store's own "Error
  // storing dataset at location '<l>'!" or "Error replacing dataset '<n>' at location
  // '<l>'!"; TParameterDatasetError for a set whose components cannot be read; the
  // configuration's TQWError for a folder no path can have; and, with the set written,
  // TParameterDBIOError when the index could not be brought to find it (it is found once
  // the index is rebuilt).
  int StoreDataset(int location, const TParameterDataset& dataset, std::uint8_t mode, bool replace);
  int AddDataset(int location, const TParameterDataset& dataset, std::uint8_t mode);
  // Enters (operation 0) or removes (operation 1) set n's components and equation id in
  // the location's index. False when an entry could not be changed; the index then no
  // longer describes the set. Sets above the index need no entry.
  bool UpdateIndex(int location, int setNumber, TParameterDataset& dataset, std::uint8_t operation);

  // A store rebuilds the index when more sets than this lie above it.
  std::int32_t maxSetsNewerThanIndex = kDefaultMaxSetsNewerThanIndex;

 private:
  // The searches and the loading above through the location's database, which the
  // caller has open. complete, when given, tells whether the search read everything it
  // had to: false when a read of the index or of a set above it failed. With
  // ignoreIndex every set is scanned.
  STLVector SearchLocation(int location, ParameterDBAccess& database, const std::vector<STLVector>& groups,
                           int eqID, int minComponents, int maxComponents, bool* complete = nullptr,
                           bool ignoreIndex = false);
  STLVector SearchLocationAlternatives(int location, ParameterDBAccess& database, const std::vector<int>& components,
                                       int eqID, bool exact, bool* complete = nullptr, bool ignoreIndex = false);
  void LoadDatasets(int location, ParameterDBAccess& database, const STLVector& setNumbers,
                    std::vector<TParameterDataset>& datasets);

  // After a store, under the writer's lock that database holds: enters the set in the
  // index (dropping what only the replaced content had) and rebuilds the index when that
  // fails, the number's earlier content is unknown, too many sets lie above it, or
  // rebuild asks for it; an index that can be neither rebuilt nor removed gets at least
  // the set's own entries. A store must not report success for a set that searches
  // cannot find: false when the set is neither listed nor left to the scan.
  bool KeepIndexCurrent(int location, ParameterDBAccess& database, int setNumber, TParameterDataset* replaced,
                        TParameterDataset& stored, std::int32_t setCount, bool rebuild);

  std::vector<bool> enabledLocations;
  bool skipIndexUpdate;
};

}  // namespace quelbar
