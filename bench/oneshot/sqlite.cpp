// SQLite's side of the one-shot programs: the same operations on the tuned SQLite
// file, each record's text parsed into a map of its keys as an application on SQLite
// would parse its own records.
//   bench_oneshot_sqlite <work file> <SQLite file> <mmap bytes, 0 for none> [keep-wal]
// With keep-wal the program's close leaves the WAL to a later checkpoint.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/SqliteBank.h"
#include "bench/oneshot/ProcessMark.h"

namespace {

using quelbar::bench::Digest;
using quelbar::bench::SqliteBank;
using quelbar::bench::WorkItem;

// The key=value lines between @BEGIN and @END.
std::map<std::string, std::string> Parse(std::string_view text) {
  std::map<std::string, std::string> pairs;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) pairs[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
  }
  return pairs;
}

void AddSet(Digest& digest, const std::string& text, int number) {
  const std::map<std::string, std::string> pairs = Parse(text);
  const auto a = pairs.find("A");
  digest.Add(number);
  digest.Add(a == pairs.end() ? "-" : a->second);
}

void AddNumbers(Digest& digest, const std::vector<int>& numbers) {
  digest.Add(static_cast<long long>(numbers.size()));
  for (int n : numbers) digest.Add(n);
}

struct Setup {
  std::string file;
  long long mmapBytes = 0;
  bool keepWal = false;
};

bool Do(const WorkItem& item, const Setup& setup, std::unique_ptr<SqliteBank>& sql, Digest& digest) {
  // One connection for the program's work, opened by its first operation; a pack
  // opens the file it packs.
  if (!sql && item.kind != WorkItem::kPack) {
    sql = std::make_unique<SqliteBank>(setup.file, "FULL", setup.mmapBytes);
    if (setup.keepWal) sql->KeepWalOnClose();
  }
  switch (item.kind) {
    case WorkItem::kFind:
      quelbar::bench::SqliteFindRows(*sql, item.numbers[0], item.numbers[1],
                                     [&](int n, const std::string& text) { AddSet(digest, text, n); });
      digest.Add("end");
      return true;
    case WorkItem::kRead: {
      std::string text;
      if (!quelbar::bench::SqliteReadText(*sql, item.numbers[0], text)) return false;
      AddSet(digest, text, item.numbers[0]);
      return true;
    }
    case WorkItem::kSystem:
      AddNumbers(digest, quelbar::bench::SqliteFindSystemInOrder(*sql, item.numbers, item.exact));
      return true;
    case WorkItem::kGroups:
      AddNumbers(digest, quelbar::bench::SqliteFindByGroupsOf(*sql, item.groups, item.minComponents, item.maxComponents));
      return true;
    case WorkItem::kStore:
      digest.Add(sql->Store(item.set, true));
      return true;
    case WorkItem::kBuild:
      sql->Exec("REINDEX");
      sql->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
      return true;
    case WorkItem::kPack: {
      SqliteBank packed(item.path, "FULL", setup.mmapBytes);
      packed.Exec("VACUUM");
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const long residentAtStart = quelbar::bench::StatusKiB("VmRSS:");
  if (argc < 4 || argc > 5 || (argc == 5 && std::string(argv[4]) != "keep-wal")) {
    std::fprintf(stderr, "usage: %s <work file> <SQLite file> <mmap bytes> [keep-wal]\n", argv[0]);
    return 2;
  }
  const Setup setup{argv[2], std::atoll(argv[3]), argc == 5};
  std::unique_ptr<SqliteBank> sql;
  return quelbar::bench::RunWork(
      argv[1], residentAtStart, [&](const WorkItem& item, Digest& digest) { return Do(item, setup, sql, digest); },
      [&] { sql.reset(); });
}
