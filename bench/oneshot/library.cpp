// The library's side of the one-shot programs: a program built on the library as its
// users build theirs (it links the library alone), which does the operations of a work
// file against location 0 and reports its memory, the shared objects it loaded and a
// digest of its results.
//   bench_oneshot_library <work file>
// The folders come from the configuration as in any program (the benchmark sets
// @ZYRPTH and @ZYRPRV).
#include <cstdio>
#include <string>
#include <vector>

#include "bench/oneshot/ProcessMark.h"
#include "index/TQWIndexFile.h"
#include "paramdb/ParameterDBAccess.h"
#include "paramdb/ReadParameterDB.h"
#include "paramdb/TKeyValueDBAccess.h"
#include "paramdb/TParameterDBIO.h"
#include "paramdb/TParameterDataset.h"
#include "services/STLVector.h"

namespace {

using quelbar::bench::Digest;
using quelbar::bench::WorkItem;

// The index of every set, as the benchmark's Build row writes it.
class FullIndex : public quelbar::TQWIndexFile {
 public:
  explicit FullIndex(const std::string& path) : TQWIndexFile(path, nullptr) { skipSetsWithoutKey2 = false; }
};

void AddSet(Digest& digest, quelbar::TParameterDataset& ds, int number) {
  std::string value;
  digest.Add(number);
  digest.Add(ds.TryGetValue("A", value) ? value : "-");
}

void AddNumbers(Digest& digest, const std::vector<int>& numbers) {
  digest.Add(static_cast<long long>(numbers.size()));
  for (int n : numbers) digest.Add(n);
}

bool Do(const WorkItem& item, quelbar::TParameterDBIO& io, Digest& digest) {
  switch (item.kind) {
    case WorkItem::kFind:
      for (quelbar::TParameterDataset& ds : io.FindDatasets({item.numbers[0]}, item.numbers[1]))
        AddSet(digest, ds, ds.GetSetNum());
      digest.Add("end");
      return true;
    case WorkItem::kRead: {
      quelbar::ParameterDBAccess db(0, true);
      quelbar::TParameterDataset ds;
      if (!db.ReadDataset(item.numbers[0], ds)) return false;
      AddSet(digest, ds, item.numbers[0]);
      return true;
    }
    case WorkItem::kSystem:
      AddNumbers(digest, io.SearchLocationAlternatives(0, item.numbers, 0, item.exact));
      return true;
    case WorkItem::kGroups: {
      std::vector<quelbar::STLVector> groups;
      for (const std::vector<int>& group : item.groups) {
        groups.emplace_back();
        groups.back().assign(group.begin(), group.end());
      }
      AddNumbers(digest, io.SearchLocation(0, groups, 0, item.minComponents, item.maxComponents));
      return true;
    }
    case WorkItem::kStore:
      digest.Add(io.AddDataset(0, quelbar::TParameterDataset(item.set.text), 2));
      return true;
    case WorkItem::kBuild: {
      quelbar::ReadParameterDB reader(0);
      FullIndex index(item.path);
      return index.Build(reader);
    }
    case WorkItem::kPack: {
      quelbar::TKeyValueDBAccess db(item.path, 9, 0);  // location 9: the path as it is
      return db.PackDatabase(true);
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const long residentAtStart = quelbar::bench::StatusKiB("VmRSS:");
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <work file>\n", argv[0]);
    return 2;
  }
  quelbar::TParameterDBIO io;
  io.DisableLocation(1);
  return quelbar::bench::RunWork(
      argv[1], residentAtStart, [&](const WorkItem& item, Digest& digest) { return Do(item, io, digest); }, [] {});
}
