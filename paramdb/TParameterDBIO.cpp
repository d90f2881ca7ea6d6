#include "paramdb/TParameterDBIO.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "index/IntersectSorted.h"
#include "paramdb/ParameterDBAccess.h"
#include "paramdb/ReadParameterDB.h"
#include "paramdb/TParameterIndexFile.h"
#include "platform/file/FileSystem.h"
#include "services/FStream.h"
#include "services/StringConversions.h"
#include "services/TQWError.h"
#include "services/TZYRVariables.h"

namespace quelbar {

namespace {

template <class T>
bool Contains(const std::vector<T>& values, const T& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// A record of impossible length is a set that cannot be read, like a missing one.
bool ReadStoredSet(ParameterDBAccess& database, int setNumber, TParameterDataset& dataset) {
  try {
    return database.ReadDataset(setNumber, dataset);
  } catch (const TBasicKeyValueDBDatasetError&) {
    return false;
  }
}

// False for a set whose components cannot be read: it counts as an empty slot.
bool ComponentsOf(TParameterDataset& dataset, std::vector<int>& components) {
  components.clear();
  try {
    dataset.ReadComponents(components);
    return true;
  } catch (const TParameterDatasetError&) {
    components.clear();
    return false;
  }
}

// Whether a stored set answers a query. Index entries can outlive what they describe
// (a replaced or deleted set, a reused number), so every hit is checked against the
// set itself.
bool Answers(TParameterDataset& dataset, const std::vector<int>& components, int eqID, bool sameCount) {
  std::vector<int> own;
  if (!ComponentsOf(dataset, own)) return false;
  if (sameCount && own.size() != components.size()) return false;
  for (int component : components)
    if (!Contains(own, component)) return false;
  return eqID <= 0 || dataset.GetEqID() == eqID;
}

// Whether a set's content had these components (as many times each) and this equation
// id: the index entries it left are those a set of them needs.
bool SameKeys(TParameterDataset& before, const std::vector<int>& components, int eqID) {
  std::vector<int> had;
  if (!ComponentsOf(before, had) || before.GetEqID() != eqID) return false;
  std::vector<int> has(components);
  std::sort(had.begin(), had.end());
  std::sort(has.begin(), has.end());
  return had == has;
}

// Drops the entries of a replaced content that the new content does not have. The new
// entries are already in, so the set stays findable at every step.
bool RemoveReplacedEntries(TParameterIndexFile& index, int setNumber, const std::vector<int>& before,
                           int eqIDBefore, const std::vector<int>& after, int eqIDAfter) {
  for (int component : before)
    if (!Contains(after, component) && !index.RemoveEntry(component, setNumber)) return false;
  return eqIDBefore == eqIDAfter || index.RemoveKey2Entry(eqIDBefore, setNumber);
}

// A store's refusal: a sentence saying why, naming the file where one is involved, then
// the store's own message, whole. Every refusal of a store is built here.
TParameterDBIOError Refusal(const std::string& cause, const std::string& message) {
  return TParameterDBIOError(cause + " " + message);
}

std::string AboutDatabase(ParameterDBAccess& database, const std::string& what) {
  return "The parameter database '" + database.GetFileName() + "' " + what + ".";
}

std::string AboutIndex(int location, const std::string& what) {
  return "The parameter index '" + ParameterIndexFileName(location) + "' " + what + ".";
}

// Why a store could not open the database: a folder set wrong and another writer (worth
// a retry) look alike otherwise.
std::string OpenFailure(ParameterDBAccess& database) {
  const int error = database.OpenError();
  const std::string reason = error == EBUSY ? "another writer holds it" : platform::DescribeOpenError(error);
  return AboutDatabase(database, "could not be opened for writing (" + reason + ")");
}

// Why the set's record cannot be stored, "" when it can: a pair the text record cannot
// carry, or a record longer than a record may be. Told from the pairs alone, before the
// set is copied or its record built: a value of hundreds of megabytes costs nothing but
// a look at its length (and, under the limit, a scan for line feeds). SETNUM and
// LOCATION are never stored.
std::string WhyNoRecord(const TParameterDataset& dataset) {
  const auto stored = [](const std::string& key) { return key != "SETNUM" && key != "LOCATION"; };
  std::uint64_t length = std::string_view("@BEGIN\n@END\n").size();
  for (const auto& [key, value] : dataset.Pairs())
    if (stored(key)) length += key.size() + value.size() + 2;  // "=" and LF
  if (length > std::uint64_t{TBasicKeyValueDBDataset::kMaxRecordLength})
    return "The data set's record would hold " + std::to_string(length) + " bytes, more than the " +
           std::to_string(TBasicKeyValueDBDataset::kMaxRecordLength) + " a record can hold.";
  for (const auto& [key, value] : dataset.Pairs()) {
    if (!stored(key)) continue;
    if (!TCustomParameterDataset::CanCarryKey(key)) {
      const std::string why = key.find('=') != std::string::npos    ? "holds '='"
                              : key.find('\n') != std::string::npos ? "holds a line feed"
                                                                     : "begins with '@'";
      return "The key '" + key + "' " + why + ", which a record cannot carry.";
    }
    if (!TCustomParameterDataset::CanCarryValue(value))
      return "The value of key '" + key + "' holds a line feed, which a record cannot carry.";
  }
  return "";
}

// The set number the caller's set carries (-1 without SETNUM), read as the set reads it,
// without a copy of the set.
int SetNumberOf(const TParameterDataset& dataset) {
  TParameterDataset number;
  const auto it = dataset.Pairs().find("SETNUM");
  if (it != dataset.Pairs().end()) number.GetKeyValuePairs()["SETNUM"] = it->second;
  return number.GetSetNum();
}

// Why no search could find a set of these components and equation id, "" when one can:
// an index entry counts a set's components in one byte, the searches match each
// component once, and with neither components nor an equation there is nothing to search.
std::string WhyNotFindable(const std::vector<int>& components, int eqID) {
  if (components.size() > TParameterDBIO::kMostComponents)
    return "The data set has " + std::to_string(components.size()) + " components, more than the " +
           std::to_string(TParameterDBIO::kMostComponents) + " a search can match.";
  if (components.empty() && eqID <= 0)
    return "The data set has neither components nor an equation id above 0: no search can find it.";
  std::vector<int> sorted(components);
  std::sort(sorted.begin(), sorted.end());
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  if (twice != sorted.end())
    return "The data set lists component " + std::to_string(*twice) + " more than once: no search can match it.";
  return "";
}

// Whether the groups hold one component each, all different, and the bounds ask for
// sets of exactly that many components: then they describe one system, whose exact
// search finds what the search by groups finds. Counts above 254 are stored as 255
// and left to the search by groups.
bool OneDistinctComponentEach(const std::vector<STLVector>& groups, int minComponents, int maxComponents,
                              std::vector<int>& components) {
  components.clear();
  const auto n = static_cast<int>(groups.size());
  if (n == 0 || n > 254 || minComponents != n || maxComponents != n) return false;
  for (const STLVector& group : groups) {
    if (group.size() != 1) return false;
    components.push_back(group[0]);
  }
  std::vector<int> sorted(components);
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

}  // namespace

TParameterDBIO::TParameterDBIO(bool skipIndexUpdate) try
    : enabledLocations(kLocationCount, true), skipIndexUpdate(skipIndexUpdate) {
} catch (const std::exception&) {
  RethrowAsLibraryError<TParameterDBIOError>("while setting up the parameter database input and output");
}

TParameterDBIO::~TParameterDBIO() = default;

void TParameterDBIO::CheckLocation(int location) try {
  if (location < 0 || location >= static_cast<int>(enabledLocations.size()))
    throw TParameterDBIOError("Unsupported location '" + ToString(location) + "'!");
} catch (const std::exception&) {
  RethrowAsLibraryError<TParameterDBIOError>("while checking location '" + ToString(location) + "'");
}

void TParameterDBIO::EnableLocation(int location) {
  CheckLocation(location);
  enabledLocations[location] = true;
}

void TParameterDBIO::DisableLocation(int location) {
  CheckLocation(location);
  enabledLocations[location] = false;
}

namespace {

// Runs work over the location's database opened for one search: by its name alone while
// what the search needs is in memory for the state the name shows. Should the file be
// opened later and found in another state, offsets taken from memory may have led into
// other bytes of the new file, so whatever that pass gave (or threw) is dropped and the
// work is done again over the file opened at once.
template <class Work>
void OverDatabaseForOneSearch(int location, Work work) {
  {
    ParameterDBAccess database(location, true, ParameterDBAccess::Opening::kForOneSearch);
    try {
      work(database);
    } catch (...) {
      if (!database.LeftNamedState()) throw;
    }
    if (!database.LeftNamedState()) return;
  }
  ParameterDBAccess database(location, true);
  work(database);
}

}  // namespace

STLVector TParameterDBIO::SearchLocation(int location, const std::vector<STLVector>& groups, int eqID,
                                         int minComponents, int maxComponents) try {
  if (groups.empty() && eqID <= 0) return STLVector();
  TZYRVariables::OperationView oneReading;
  STLVector found;
  OverDatabaseForOneSearch(location, [&](ParameterDBAccess& database) {
    found = SearchLocation(location, database, groups, eqID, minComponents, maxComponents);
  });
  return found;
} catch (const std::exception&) {
  RethrowAsLibraryError<TParameterDBIOError>("while searching location '" + ToString(location) + "'");
}

STLVector TParameterDBIO::SearchLocation(int location, ParameterDBAccess& database,
                                         const std::vector<STLVector>& groups, int eqID, int minComponents,
                                         int maxComponents, bool* complete, bool ignoreIndex) {
  if (complete) *complete = true;
  STLVector result;
  if (groups.empty() && eqID <= 0) return result;
  ReadParameterDB reader(database);
  TParameterIndexFile index(location, &reader);
  if (ignoreIndex) index.IgnoreFile();
  // Both searches see the sets above the index as read once.
  TQWIndexFile::NewerSetsSnapshot snapshot(index);
  std::vector<int> system;
  if (OneDistinctComponentEach(groups, minComponents, maxComponents, system)) {
    // The one system of these groups, searched straight: what the search by groups
    // finds for it, without generating systems, and the equation id's sets among them.
    index.FindSystemsWithKey2(system, true, eqID > 0 ? std::optional<int>(eqID) : std::nullopt, result);
  } else {
    std::vector<int> bySystems;
    std::vector<int> byEqID;
    if (!groups.empty()) index.FindByGroups(groups, bySystems, minComponents, maxComponents);
    if (eqID > 0) index.FindByKey2(eqID, byEqID);
    if (groups.empty()) {
      result.assign(byEqID.begin(), byEqID.end());
    } else if (eqID <= 0) {
      result.assign(bySystems.begin(), bySystems.end());
    } else {
      IntersectSorted(bySystems, byEqID, result);
    }
  }
  if (complete) *complete = !index.ReadFailed() && !reader.MissedSets();
  return result;
}

namespace {

// One group of one component for each component: every set with all of them.
std::vector<STLVector> OneGroupEach(const std::vector<int>& components) {
  std::vector<STLVector> groups;
  groups.reserve(components.size());
  for (int component : components) groups.push_back(STLVector{component});
  return groups;
}

}  // namespace

STLVector TParameterDBIO::SearchLocationAlternatives(int location, const std::vector<int>& components, int eqID,
                                                     bool exact) try {
  const int n = static_cast<int>(components.size());
  return SearchLocation(location, OneGroupEach(components), eqID, n, exact ? n : 0);
} catch (const std::exception&) {
  RethrowAsLibraryError<TParameterDBIOError>("while searching location '" + ToString(location) + "'");
}

STLVector TParameterDBIO::SearchLocationAlternatives(int location, ParameterDBAccess& database,
                                                     const std::vector<int>& components, int eqID, bool exact,
                                                     bool* complete, bool ignoreIndex) {
  const int n = static_cast<int>(components.size());
  return SearchLocation(location, database, OneGroupEach(components), eqID, n, exact ? n : 0, complete,
                        ignoreIndex);
}

std::vector<TParameterDataset> TParameterDBIO::FindDatasets(const std::vector<int>& components, int eqID) try {
  std::vector<TParameterDataset> result;
  std::vector<TParameterDataset> loaded;
  // The database and the index of a location are named from one reading of the folders.
  TZYRVariables::OperationView oneReading;
  // The files searched so far: two locations whose folders lead to one file hold one set
  // of sets, reported under the first of them.
  std::vector<std::string> searchedNames;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> searchedFiles;
  for (int location = 0; location < static_cast<int>(enabledLocations.size()); ++location) {
    if (!enabledLocations[location]) continue;
    // The sets above the index and the sets found are read through one open file.
    std::vector<TParameterDataset> answers;
    std::string name;
    std::pair<std::uint64_t, std::uint64_t> file;
    bool fileKnown = false;
    bool searchedBefore = false;
    OverDatabaseForOneSearch(location, [&](ParameterDBAccess& database) {
      answers.clear();
      name = database.GetFileName();
      fileKnown = database.OpenedFile(file.first, file.second);
      searchedBefore = Contains(searchedNames, name) || (fileKnown && Contains(searchedFiles, file));
      if (searchedBefore) return;
      // A set the index names that does not hold what it was found for shows an index that
      // no longer describes the database (damaged, or changed behind its back): it may
      // miss sets as well, so the location is scanned instead.
      for (bool ignoreIndex : {false, true}) {
        // The search and the loading of what it found read the database as of one moment:
        // one look at the file's state for both. A scan that follows takes its own.
        TKeyValueDBAccess::ReadSnapshot oneMoment(database);
        const STLVector found = SearchLocationAlternatives(location, database, components, eqID, true, nullptr,
                                                           ignoreIndex);
        loaded.clear();
        LoadDatasets(location, database, found, loaded);
        const auto answering = std::stable_partition(loaded.begin(), loaded.end(), [&](TParameterDataset& dataset) {
          return Answers(dataset, components, eqID, !components.empty());
        });
        if (answering != loaded.end() && !ignoreIndex) continue;
        answers.assign(std::make_move_iterator(loaded.begin()), std::make_move_iterator(answering));
        break;
      }
    });
    if (searchedBefore) continue;
    searchedNames.push_back(name);
    if (fileKnown) searchedFiles.push_back(file);
    result.insert(result.end(), std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
  }
  return result;
} catch (const std::exception&) {
  RethrowAsLibraryError<TParameterDBIOError>("while finding data sets");
}

void TParameterDBIO::LoadDatasets(int location, const STLVector& setNumbers,
                                  std::vector<TParameterDataset>& datasets) try {
  const std::size_t before = datasets.size();
  OverDatabaseForOneSearch(location, [&](ParameterDBAccess& database) {
    datasets.erase(datasets.begin() + static_cast<std::ptrdiff_t>(before), datasets.end());
    LoadDatasets(location, database, setNumbers, datasets);
  });
} catch (const std::exception&) {
  RethrowAsLibraryError<TParameterDBIOError>("while loading data sets of location '" + ToString(location) + "'");
}

void TParameterDBIO::LoadDatasets(int location, ParameterDBAccess& database, const STLVector& setNumbers,
                                  std::vector<TParameterDataset>& datasets) {
  // The count and each tile are read once for the batch. The count read here is no lower
  // than any number a search found before (counts only grow), so it refuses nothing that
  // reading it per set would give; the sets of one tile are read as of one moment.
  TKeyValueDBAccess::ReadSnapshot snapshot(database);
  // Numbers whose slots lead into one record are damage; those that stand apart cost
  // their records once.
  const TKeyValueDBAccess::ReadTogether together(database, setNumbers);
  for (int setNumber : setNumbers) {
    TParameterDataset dataset;
    if (!ReadStoredSet(database, setNumber, dataset)) continue;
    dataset.SetSetNumAndLocation(setNumber, location);
    datasets.push_back(std::move(dataset));
  }
}

int TParameterDBIO::AddDataset(int location, const TParameterDataset& dataset, std::uint8_t mode) {
  return StoreDataset(location, dataset, mode, false);
}

namespace {

// Where a store may put its set so that searches find it, decided before anything is
// written: refusal tells why no number will do.
struct Placement {
  std::int32_t lowest = 1;  // the lowest number the set may take
  std::string refusal;
};

// Whether the index file can be changed in place (its entries added to and removed).
bool IndexTakesUpdates(const std::string& fileName) {
  FStream probe;
  return probe.Open(fileName.c_str(), 2, false);
}

// Whether the index has a list for each of the set's components and for its equation id,
// so that entries for it can be added in place. The directories lie where the file
// format puts them (docs/formats.md): behind the three header words, 8 bytes a record.
bool IndexListsEveryKey(TParameterIndexFile& index, const std::vector<int>& components, int eqID) {
  constexpr std::int32_t kComponentDirectory = 12;
  const std::int32_t key2Directory = kComponentDirectory + 8 * index.KeyCount();
  for (int component : components)
    if (index.LookupDirectory(component, kComponentDirectory, index.KeyCount()) == 0) return false;
  return index.LookupDirectory(eqID, key2Directory, index.Key2Count()) != 0;
}

// A name that holds no regular file is no index to searches, which scan every set.
bool IndexPresent(const std::string& indexName) {
  return platform::CurrentFileSystem().Stat(indexName).isRegular;
}

// A set the index covers must be listed by it to be found; one above its last set is
// found by the scan of newer sets. So a set goes into a number the index covers only when
// the index can be brought to list it: it already does (a replace that keeps components
// and equation), its lists take the entries in place, or a rebuild (tried now, the
// database still as it was) succeeds or leaves no index. Otherwise an addition takes a
// number above the index's last set, and a replace of a covered set is refused.
Placement PlaceFindably(int location, ParameterDBAccess& database, bool replace, int setNumber,
                        const std::vector<int>& components, int eqID, TParameterDataset* replaced,
                        bool ignoreIndex) {
  const std::string indexName = ParameterIndexFileName(location);
  if (!IndexPresent(indexName)) return {};
  std::int32_t lastSet = 0;
  bool unreadable = false;
  bool listsEveryKey = false;
  {
    TParameterIndexFile index(location, nullptr);
    lastSet = index.LastSet();
    unreadable = index.Unreadable();
    if (!ignoreIndex && !unreadable) {
      if (replace ? setNumber > lastSet : database.LowestFreeBound() > lastSet) return {};
      if (replaced != nullptr && SameKeys(*replaced, components, eqID)) return {};
      listsEveryKey = IndexListsEveryKey(index, components, eqID);
    }
  }
  if (!ignoreIndex && !unreadable) {
    if (listsEveryKey && IndexTakesUpdates(indexName)) return {};
    std::vector<std::int32_t> offsets;
    if (!replace && database.GetDatasetOffsets(1, lastSet, offsets) && offsets.size() == std::size_t(lastSet) &&
        std::find(offsets.begin(), offsets.end(), 0) == offsets.end())
      return {};  // every covered number is taken: the addition goes above the index anyway
    if (RebuildParameterIndex(location, database) || !IndexPresent(indexName)) return {};
    TParameterIndexFile index(location, nullptr);
    lastSet = index.LastSet();
    unreadable = index.Unreadable();
  }
  // The index stays as it is, and cannot list the set.
  if (unreadable) return {0, AboutIndex(location, "can be neither read nor rebuilt")};
  if (lastSet > database.GetReachableCount())
    return {0, AboutIndex(location, "covers sets the database cannot hold and can be neither rebuilt nor "
                                    "removed")};
  if (!replace) return {lastSet + 1, ""};
  if (setNumber > lastSet) return {};
  return {0, AboutIndex(location, "lists set " + ToString(setNumber) + " and can be neither updated nor rebuilt")};
}

}  // namespace

int TParameterDBIO::StoreDataset(int location, const TParameterDataset& dataset, std::uint8_t mode, bool replace) try {
  CheckLocation(location);
  int setNumber = 0;
  if (replace) {
    setNumber = SetNumberOf(dataset);
    if (setNumber <= 0) throw TParameterDBIOError("Dataset number not known, replace failed!");
  }
  const std::string storeError =
      replace ? "Error replacing dataset '" + ToString(setNumber) + "' at location '" + ToString(location) + "'!"
              : "Error storing dataset at location '" + ToString(location) + "'!";

  // Everything that can refuse the set is checked before anything is written, so that
  // a store never writes and then throws. The record first, before the set is copied.
  if (mode > 2) throw Refusal("Store mode " + ToString(int{mode}) + " is none of 0, 1 and 2.", storeError);
  if (const std::string why = WhyNoRecord(dataset); !why.empty()) throw Refusal(why, storeError);
  TParameterDataset copy(dataset);
  const std::vector<int> components = copy.GetComponents();
  const int eqID = copy.GetEqID();
  if (const std::string why = WhyNotFindable(components, eqID); !why.empty()) throw Refusal(why, storeError);
  copy.RemoveSetNum();
  copy.RemoveLocation();

  // The database and the index a store opens (its rebuild's opens included) are named
  // from one reading of the folders, as a search's are.
  TZYRVariables::OperationView oneReading;
  ParameterDBAccess database(location, false);
  if (!database.IsOpen()) throw Refusal(OpenFailure(database), storeError);
  TParameterDataset replaced;
  bool replacedKnown = false;
  if (replace) {
    const int count = database.GetDatasetCount();
    if (setNumber > count)
      throw Refusal(AboutDatabase(database, "holds no set " + ToString(setNumber) +
                                                (count > 0 ? ": its numbers end at " + ToString(count) : "")),
                    storeError);
    replacedKnown = ReadStoredSet(database, setNumber, replaced);
  }

  // The mark's uniqueness and the index upkeep rest on the index only when it agrees
  // with itself and the database; otherwise it counts as absent (the sets are scanned)
  // and is rebuilt, or left to the scan when index updates are skipped.
  const bool recommended = copy.GetAutoSelect() == 1;
  bool ignoreIndex = false;
  if ((recommended || !skipIndexUpdate) && !ParameterIndexIsSound(location, database)) {
    ignoreIndex = skipIndexUpdate || !RebuildParameterIndex(location, database);
  }
  Placement placement;
  if (!skipIndexUpdate) {
    placement = PlaceFindably(location, database, replace, setNumber, components, eqID,
                              replacedKnown ? &replaced : nullptr, ignoreIndex);
    if (!placement.refusal.empty()) throw Refusal(placement.refusal, storeError);
  }

  if (recommended) {
    // A rival that could not be read would be taken for one without the flag, and two
    // sets would keep it: a store that cannot see them all is refused. Index entries of
    // deleted or changed sets are stale, not failures, and are passed over.
    const std::string uncheckedError = "The recommended flag could not be checked at location '" +
                                       ToString(location) + "', store failed!";
    bool complete = false;
    const STLVector candidates =
        SearchLocationAlternatives(location, database, components, eqID, true, &complete, ignoreIndex);
    if (!complete) throw TParameterDBIOError(uncheckedError);
    const TKeyValueDBAccess::ReadTogether together(database, candidates);
    for (int other : candidates) {
      if (replace && other == setNumber) continue;
      TParameterDataset rival;
      if (!ReadStoredSet(database, other, rival)) {
        if (database.StreamFailed()) throw TParameterDBIOError(uncheckedError);
        continue;
      }
      if (!Answers(rival, components, eqID, true) || rival.GetAutoSelect() != 1) continue;
      if (mode == 0) throw TParameterDBIOError("Duplicate recommended flag found, replace failed!");
      if (mode == 1) {
        copy.SetAutoSelect(0);
      } else {
        rival.SetAutoSelect(0);
        if (!database.WriteDataset(other, rival, false))
          throw TParameterDBIOError("Couldn't force current on duplicate!");
      }
      break;
    }
  }

  if (replace) {
    if (!database.WriteDataset(setNumber, copy, false))
      throw Refusal(AboutDatabase(database, database.WhyNoSetWasWritten()), storeError);
  } else {
    setNumber = placement.lowest > 1 ? database.AddDatasetFrom(copy, placement.lowest) : database.AddDataset(copy);
    if (setNumber == 0) throw Refusal(AboutDatabase(database, database.WhyNoSetWasWritten()), storeError);
  }

  if (!skipIndexUpdate && !KeepIndexCurrent(location, database, setNumber, replacedKnown ? &replaced : nullptr, copy,
                                             database.GetReachableCount(), ignoreIndex))
    throw TParameterDBIOError("Dataset '" + ToString(setNumber) + "' stored, but the index '" +
                              ParameterIndexFileName(location) + "' of location '" + ToString(location) +
                              "' could not be updated!");
  return setNumber;
} catch (const std::exception&) {
  RethrowAsLibraryError<TParameterDBIOError>("while storing a data set at location '" + ToString(location) + "'");
}

bool TParameterDBIO::KeepIndexCurrent(int location, ParameterDBAccess& database, int setNumber,
                                      TParameterDataset* replaced, TParameterDataset& stored, std::int32_t setCount,
                                      bool rebuild) {
  std::int32_t lastSet = 0;
  bool unreadable = false;
  bool current = false;
  std::vector<int> after;
  ComponentsOf(stored, after);
  {
    TParameterIndexFile index(location, nullptr);
    lastSet = index.LastSet();
    // Which sets it covers is unknown: entering the set could not be decided.
    unreadable = index.Unreadable();
    if (!rebuild && !unreadable) {
      if (setNumber > lastSet) {
        current = true;
      } else {
        std::vector<int> before;
        // A number whose earlier content is unknown (a freed slot, an unreadable record)
        // may still be listed under components and an equation the new content lacks,
        // with another component count: only a rebuild takes those entries out.
        current = replaced != nullptr && ComponentsOf(*replaced, before) &&
                  UpdateIndex(location, setNumber, stored, 0) &&
                  RemoveReplacedEntries(index, setNumber, before, replaced->GetEqID(), after, stored.GetEqID());
      }
    }
  }
  // Sets above the index are read by every search; an index covering sets the database
  // does not have is not this database's.
  const bool tooManyNewer = std::int64_t{setCount} - lastSet > maxSetsNewerThanIndex;
  if (current && lastSet <= setCount && !tooManyNewer) return true;
  if (RebuildParameterIndex(location, database) || !IndexPresent(ParameterIndexFileName(location))) return true;
  // The index stays as it is: a set it lists, or one above its last set, is found all the
  // same; one it covers is found through its own entries, added in place (the entries of
  // the number's earlier content, if any, name a set that no longer answers and are
  // passed over by searches). The store placed the set so that one of these holds.
  if (current || (!unreadable && setNumber > lastSet)) return true;
  if (!rebuild && !unreadable && replaced != nullptr && SameKeys(*replaced, after, stored.GetEqID())) return true;
  return !rebuild && !unreadable && UpdateIndex(location, setNumber, stored, 0);
}

bool TParameterDBIO::UpdateIndex(int location, int setNumber, TParameterDataset& dataset, std::uint8_t operation) try {
  std::vector<int> components;
  dataset.ReadComponents(components);
  TParameterIndexFile index(location, nullptr);
  if (operation > 1) return true;
  // An index whose header cannot be read may still cover the set for later readers.
  if (index.Unreadable()) return false;
  // Sets above the index are found by scanning: there is no entry to add or remove.
  if (setNumber > index.LastSet()) return true;
  const TQWIndexEntry entry{setNumber, TQWIndexEntry::CountOf(components.size())};
  for (int component : components) {
    const bool done = operation == 0 ? index.AddEntry(component, entry) : index.RemoveEntry(component, setNumber);
    if (!done) return false;
  }
  const int eqID = dataset.GetEqID();
  return operation == 0 ? index.AddKey2Entry(eqID, setNumber) : index.RemoveKey2Entry(eqID, setNumber);
} catch (const std::exception&) {
  return false;  // an entry could not be changed
}

}  // namespace quelbar
