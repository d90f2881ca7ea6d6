// The cursor over the numbered data sets of one data file, through which an index reads
// data sets without knowing the file that holds them. It only reads.
#pragma once

#include <set>
#include <vector>

namespace quelbar {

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
  virtual bool IsValid() = 0;
};

}  // namespace quelbar
