// The cursor over the numbered data sets of one data file, through which an index reads
// data sets without knowing the file that holds them. It only reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace quelbar {

// Data sets from one number on as flat lists: the components (GetComponents) and second
// keys (GetKey2Set, ascending) of each set end in the lists where its entry says.
struct SetKeyLists {
  struct Set {
    std::int32_t setNumber;
    std::size_t componentsEnd;
    std::size_t key2sEnd;
  };
  std::vector<Set> sets;
  std::vector<int> components;
  std::vector<int> key2s;
};

class ReadWriteKMX_PV {
 public:
  virtual ~ReadWriteKMX_PV();

  // Makes data set n current; false when n lies beyond the last set. A number without
  // data is still a set: it reads as empty (no components, second key 0).
  virtual bool GoTo(int setNumber) = 0;
  // GoTo(1); false when the file holds no data set.
  virtual bool First() = 0;
  // The set with the next higher number, never skipping one; false after the last set.
  virtual bool Next() = 0;
  // The current set's key for the second directory of an index; 0 for an empty set.
  virtual int GetKey2() = 0;
  // Every second key of the current set; by default the one of GetKey2.
  virtual std::set<int> GetKey2Set();
  // The current set's component numbers, in the set's own order, repeats kept.
  virtual std::vector<int> GetComponents() = 0;
  // GetComponents and GetKey2Set of the current set, appended to out (a source that
  // holds them can spare the containers).
  virtual void AppendComponents(std::vector<int>& out);
  virtual void AppendKey2s(std::vector<int>& out);
  // The lists that GoTo(first) and Next up to the last set, appending each set's
  // components and second keys, would give, when the source holds them ready (shared,
  // read-only); null otherwise, and the caller walks the sets. The current set is then
  // not defined. By default null.
  virtual std::shared_ptr<const SetKeyLists> KeptSetsFrom(int first);
  virtual bool IsValid() = 0;
};

}  // namespace quelbar
