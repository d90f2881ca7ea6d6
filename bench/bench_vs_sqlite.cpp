// The parameter database and its index side by side with SQLite, on one seeded bank
// of parameter sets, at 10^4 and 10^5 sets (10^6 with --sets), on one file system.
//
// SQLite gets the setup an expert would tune for these searches: params(setnum INTEGER
// PRIMARY KEY, eqid, autoselect, ncomp, text BLOB) with an index on (eqid, setnum), and
// the component table comps(comp, ncomp, eqid, setnum) carrying each set's component
// count and equation id, organised by that key (WITHOUT ROWID), so that a find of one
// component, count and equation id is one range of one B-tree. WAL, memory-mapped
// reads, prepared statements, one connection kept open; stores at synchronous=FULL
// (the library's durability) and at NORMAL. Where an expert has more than one way to
// ask (system searches), each is timed and the fastest counts.
// Both sides hand back the same objects (parsed parameter sets where the library
// returns them), and every pair of workloads is checked to return the same results
// before it is timed.
//
// Two kinds of rows. In this process: the same query repeated (the rows kept from the
// first rounds), finds over thousands of different queries, reads spread over the
// whole bank, and the library remembering nothing across opens as on a network folder.
// In programs of their own (bench/oneshot/, each linking its side only): a fresh
// process storing one set, one-shot programs doing one find, read or system search,
// timed as whole processes in pairs, and the peak memory of each workload per side.
// The program ends with the table of ratios (library time over the fastest SQLite
// setup at synchronous=FULL), the memory tables and which targets are met.
//
//   bench_vs_sqlite [--sets=10000,100000,1000000] [--benchmark_filter=...]
//   bench_vs_sqlite --memory [library|SQLite <sets>]   the earlier peak memory runs
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bench/BankSet.h"
#include "bench/SqliteBank.h"
#include "bench/oneshot/ProcessMark.h"
#include "bench/oneshot/WorkFile.h"
#include "index/ReadWriteKMX_PV.h"
#include "index/TQWIndexFile.h"
#include "paramdb/ParameterDBAccess.h"
#include "paramdb/ReadParameterDB.h"
#include "paramdb/TKeyValueDBAccess.h"
#include "paramdb/TParameterDBIO.h"
#include "paramdb/TParameterDataset.h"
#include "paramdb/TParameterIndexFile.h"
#include "services/STLVector.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TempLocations.h"

extern char** environ;

namespace {

using quelbar::ParameterDBAccess;
using quelbar::STLVector;
using quelbar::TKeyValueDBAccess;
using quelbar::TParameterDataset;
using quelbar::TQWIndexFile;
using quelbar::bench::BankSet;
using quelbar::bench::SqliteBank;
using quelbar::bench::Statement;
using quelbar::bench::WorkItem;
using quelbar::test::FaultFileSystem;

constexpr int kComponents = 5000;
constexpr int kEquations = 300;
constexpr int kPlainLocation = 9;  // a path taken as it is

// The numbers of sets the run covers (--sets).
std::vector<int>& SelectedSizes() {
  static std::vector<int> sizes{10000, 100000};
  return sizes;
}

// ---------------------------------------------------------------------------------
// The file system: the banks are filled without syncs (nothing is timed then); every
// timed workload runs with real syncs, as SQLite does.

FaultFileSystem& Files() {
  static FaultFileSystem fs;
  static const bool installed = [] {
    quelbar::platform::SetFileSystem(&fs);
    return true;
  }();
  (void)installed;
  return fs;
}

class SyncsOff {
 public:
  SyncsOff() { Files().SetSyncsDoNothing(true); }
  ~SyncsOff() { Files().SetSyncsDoNothing(false); }
};

// The library remembers nothing across opens: the files' changes look stamped by
// another machine's clock, as on a network folder, so no state of them is settled.
class NoMemoryAcrossOpens {
 public:
  NoMemoryAcrossOpens() { Files().SetStampedByAnotherClock(true); }
  ~NoMemoryAcrossOpens() { Files().SetStampedByAnotherClock(false); }
};

quelbar::test::TempLocations& Locations() {
  static quelbar::test::TempLocations locations;
  return locations;
}

// ---------------------------------------------------------------------------------
// The seeded bank.

// Everything written to the file system of folder so far, on disk.
void SyncFileSystemOf(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) std::abort();
  ::close(fd);
}

// Components fall on 1..kComponents with popularity u^3: component 1 is in about one
// slot of seventeen, the high numbers in a handful of sets each.
int DrawComponent(std::mt19937_64& random) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double x = u(random);
  return 1 + std::min(kComponents - 1, static_cast<int>(kComponents * x * x * x));
}

std::string Number(std::mt19937_64& random) {
  std::uniform_real_distribution<double> mantissa(-9.99, 9.99);
  std::uniform_int_distribution<int> exponent(-12, 12);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15fE%+03d", mantissa(random), exponent(random));
  return buffer;
}

TParameterDataset MakeDataset(std::mt19937_64& random, BankSet& set) {
  std::uniform_int_distribution<int> percent(0, 99);
  const int p = percent(random);
  const std::size_t count = p < 60 ? 1 : p < 90 ? 2 : 3;
  while (set.components.size() < count) {
    const int c = DrawComponent(random);
    if (std::find(set.components.begin(), set.components.end(), c) == set.components.end())
      set.components.push_back(c);
  }
  set.eqid = std::uniform_int_distribution<int>(1, kEquations)(random);
  set.recommended = percent(random) < 10;

  TParameterDataset ds;
  ds.SetValue("COUNT", std::to_string(count));
  for (std::size_t k = 0; k < count; ++k) {
    std::string key = "C";
    key += std::to_string(k + 1);
    ds.SetValue(key, std::to_string(set.components[k]));
  }
  ds.SetEqID(set.eqid);
  if (set.recommended) ds.SetAutoSelect(1);
  ds.SetUser("bench");
  ds.SetDate(static_cast<unsigned short>(1 + percent(random) % 28), static_cast<unsigned short>(1 + percent(random) % 12),
             2020);
  ds.SetSource("Fitted to the measured vapour pressures of the component's data set");
  ds.SetAuthor("Bench");
  // 15 to 25 keys in all, about 500 bytes of text.
  const int parameters = 15 - static_cast<int>(count) + std::uniform_int_distribution<int>(-6, 4)(random);
  for (int k = 0; k < parameters; ++k) ds.SetValue(std::string(1, static_cast<char>('A' + k)), Number(random));
  set.text = ds.ToText();
  return ds;
}

std::vector<int> Picks(int size, int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(1, size);
  std::vector<int> numbers(static_cast<std::size_t>(count));
  for (int& n : numbers) n = pick(random);
  return numbers;
}

// ---------------------------------------------------------------------------------
// One bank per size: the library's database and index in the folder of location 0,
// and the SQLite file beside them.

// Which stores a bank is written into: both for the timed runs, one alone for the
// memory of one side (see MeasureMemory).
enum Sides : unsigned { kLibrarySide = 1, kSqliteSide = 2, kBothSides = 3 };

// A find of the sets of one component alone with one equation id.
struct Query {
  int component = 0;
  int eqid = 0;
};

// Finds over many different queries: the (component, equation id) pairs of the bank's
// sets of one component, each once, in a seeded random order. Rare: components
// kRareFrom and above (each in about one slot of 5,000 or fewer); common: components
// up to kCommonUpTo (component 1 in one slot of seventeen, 500 in one of about 3,000).
constexpr int kRareFrom = 1001;
constexpr int kCommonUpTo = 500;
constexpr int kVariedQueries = 20000;
constexpr int kFewQueries = 1024;
// Reads spread over the whole bank: far more records than the library keeps in memory.
constexpr int kSpreadReads = 20000;

struct Bank {
  // The bank's keys, drawn from the seed, and its queries: nothing is stored yet, and
  // the record texts are drawn again when the bank is filled.
  explicit Bank(int count) : indexed(count) {
    folder = Locations().root() + "/bank" + std::to_string(count) + "/";
    storeFolder = Locations().root() + "/store" + std::to_string(count) + "/";
    noMemoryFolder = Locations().root() + "/nomemory" + std::to_string(count) + "/";
    for (const std::string& f : {folder, storeFolder, noMemoryFolder}) std::filesystem::create_directories(f);
    // A location whose stores keep its index current holds, on average, half the bound
    // of sets above the index: every search scans them.
    newer = quelbar::TParameterDBIO::kDefaultMaxSetsNewerThanIndex / 2;
    size = indexed + newer;
    sets.resize(static_cast<std::size_t>(size) + 1);  // sets[n] is set n; sets[0] unused
    ForEachSet([&](int n, BankSet& set) {
      set.text = std::string();
      sets[static_cast<std::size_t>(n)] = std::move(set);
    });
    ChooseQueries();
  }

  // Draws every set from the seed, texts and all, one at a time.
  template <class Visit>
  void ForEachSet(Visit visit) const {
    std::mt19937_64 random(20261214u + static_cast<unsigned>(indexed));
    for (int n = 1; n <= size; ++n) {
      BankSet set;
      MakeDataset(random, set);
      visit(n, set);
    }
  }

  // Stores the sets: the first `indexed` of them, the index, then the newer ones.
  void Fill(unsigned sides) {
    Activate();
    SyncsOff quiet;
    std::unique_ptr<ParameterDBAccess> db;
    std::unique_ptr<SqliteBank> sql;
    if (sides & kLibrarySide) db = std::make_unique<ParameterDBAccess>(0, false);
    if (sides & kSqliteSide) {
      sql = std::make_unique<SqliteBank>(SqlitePath(), "OFF");
      sql->CreateSchema();
      // 256 MiB: the load's B-tree pages stay in memory (not in the memory runs of one
      // side, whose peak it would be).
      if (sides == kBothSides) sql->Exec("PRAGMA cache_size=-262144");
      sql->Exec("BEGIN");
    }
    ForEachSet([&](int n, const BankSet& set) {
      if (n == indexed + 1) {
        if (db) {
          db.reset();
          if (!quelbar::RebuildParameterIndex(0)) std::abort();
          db = std::make_unique<ParameterDBAccess>(0, false);
        }
        if (sql) {
          sql->Exec("COMMIT");
          sql->Exec("ANALYZE");
          sql->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
          sql = std::make_unique<SqliteBank>(SqlitePath());
        }
      }
      if (db) {
        TParameterDataset ds(set.text);
        if (db->AddDataset(ds) != n) std::abort();
      }
      if (sql && sql->Store(set, n > indexed) != n) std::abort();
    });
  }

  // Points location 0 at this bank's folder.
  void Activate() const { Locations().SetEnv("@ZYRPTH", folder); }
  // Points location 0 at fresh copies of the bank's files of those sides (new files,
  // nothing of them remembered) for workloads that store, and gives the path of the
  // SQLite copy beside them.
  std::string ActivateCopy(unsigned sides = kBothSides) const {
    CopyFiles(sides, storeFolder);
    Locations().SetEnv("@ZYRPTH", storeFolder);
    return storeFolder + "bank.sqlite";
  }
  // Points location 0 at a copy of the library's files that this process has never
  // opened, for the workloads without memory across opens (made once).
  void ActivateNoMemoryCopy() {
    if (!noMemoryCopied) CopyFiles(kLibrarySide, noMemoryFolder);
    noMemoryCopied = true;
    Locations().SetEnv("@ZYRPTH", noMemoryFolder);
  }

  std::string DatabasePath() const { return folder + ParameterDBAccess::kFileName; }
  std::string IndexPath() const { return folder + "Parameter.inx"; }
  std::string SqlitePath() const { return folder + "bank.sqlite"; }

  // The first count of the different queries (all the bank has when it has fewer).
  std::vector<Query> Varied(bool common, std::size_t count) const {
    const std::vector<Query>& all = common ? commonQueries : rareQueries;
    return std::vector<Query>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())));
  }

  int size = 0;  // sets in all
  int indexed = 0;  // sets the index file covers
  int newer = 0;
  std::string folder;
  std::string storeFolder;
  std::string noMemoryFolder;
  bool noMemoryCopied = false;
  std::vector<BankSet> sets;  // keys only: the texts are drawn again by ForEachSet
  // A rare and a very common component, each with an equation id that some set of
  // that component alone carries: the repeated queries.
  int rare = 0, rareEq = 0, common = 1, commonEq = 0;
  std::vector<Query> rareQueries, commonQueries;
  std::vector<int> spreadReads;

 private:
  void CopyFiles(unsigned sides, const std::string& to) const {
    std::vector<std::string> names;
    if (sides & kLibrarySide) names = {ParameterDBAccess::kFileName, "Parameter.inx"};
    if (sides & kSqliteSide) names.insert(names.end(), {"bank.sqlite", "bank.sqlite-wal", "bank.sqlite-shm"});
    for (const std::string& name : names) {
      std::filesystem::remove(to + name);
      if (std::filesystem::exists(folder + name) && name.find("-") == std::string::npos)  // a bank of one side
        std::filesystem::copy_file(folder + name, to + name);                              // holds its files only
    }
    // The fresh copies (and the bank, filled without syncs) go to disk before anything is
    // timed: otherwise the first flush of a store writes back the whole copied database
    // (60 MB at 10^5 sets) and the disk is busy writing back the rest meanwhile, a cost
    // of this harness that grows with the bank, not of a store.
    SyncFileSystemOf(to);
  }

  void ChooseQueries() {
    std::vector<int> slots(kComponents + 1);
    for (int n = 1; n <= size; ++n)
      for (int c : sets[n].components) ++slots[static_cast<std::size_t>(c)];
    std::map<int, std::map<int, int>> alone;  // component -> eqid -> sets of it alone
    for (int n = 1; n <= size; ++n)
      if (sets[n].components.size() == 1) ++alone[sets[n].components[0]][sets[n].eqid];
    auto bestEquation = [&](int c) {
      const auto& byEq = alone[c];
      return std::max_element(byEq.begin(), byEq.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    };
    rare = 0;
    for (const auto& [c, byEq] : alone)
      if (rare == 0 || slots[static_cast<std::size_t>(c)] < slots[static_cast<std::size_t>(rare)]) rare = c;
    rareEq = bestEquation(rare);
    common = 1;
    commonEq = bestEquation(common);

    for (const auto& [c, byEq] : alone)
      for (const auto& [e, count] : byEq) {
        if (c >= kRareFrom) rareQueries.push_back({c, e});
        if (c <= kCommonUpTo) commonQueries.push_back({c, e});
      }
    std::mt19937 random(77);
    for (std::vector<Query>* queries : {&rareQueries, &commonQueries}) {
      std::shuffle(queries->begin(), queries->end(), random);
      if (queries->size() > kVariedQueries) queries->resize(kVariedQueries);
    }
    spreadReads = Picks(size, kSpreadReads, 13);
  }
};

// By the number of sets the bank was built with; a few more lie above its index.
Bank& TheBank(int size) {
  static std::map<int, std::unique_ptr<Bank>> banks;
  auto& bank = banks[size];
  if (!bank) {
    bank = std::make_unique<Bank>(size);
    bank->Fill(kBothSides);
  }
  bank->Activate();
  return *bank;
}

// Copies a file for a workload that changes it.
void CopyFile(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

[[noreturn]] void Differ(const char* what) {
  std::fprintf(stderr, "results differ: %s\n", what);
  std::abort();
}

// Whether this check was made before in this run; marks it made.
bool CheckedBefore(const std::string& what, int size) {
  static std::set<std::pair<std::string, int>> made;
  return !made.insert({what, size}).second;
}

// ---------------------------------------------------------------------------------
// Read a set by number, both connections kept open.

void LibraryRead(ParameterDBAccess& db, int n, TParameterDataset& ds) {
  if (!db.ReadDataset(n, ds)) std::abort();
}

void SqliteRead(SqliteBank& sql, int n, TParameterDataset& ds) {
  std::string text;
  if (!quelbar::bench::SqliteReadText(sql, n, text)) std::abort();
  ds.ParseText(text);
}

void CheckReads(const std::vector<int>& numbers, ParameterDBAccess& db, SqliteBank& sql) {
  TParameterDataset a, b;
  for (int n : numbers) {
    LibraryRead(db, n, a);
    SqliteRead(sql, n, b);
    if (a.GetKeyValuePairs() != b.GetKeyValuePairs()) Differ("read by number");
  }
}

// The same 4,096 picks over and over (they fit the library's record memory).
void BM_Read_Library(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  ParameterDBAccess db(0, true);
  SqliteBank sql(bank.SqlitePath());
  CheckReads(Picks(bank.size, 200, 7), db, sql);
  const std::vector<int> numbers = Picks(bank.size, 4096, 11);
  TParameterDataset ds;
  std::size_t i = 0;
  for (auto _ : state) LibraryRead(db, numbers[i++ % numbers.size()], ds);
}

void BM_Read_Sqlite(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  SqliteBank sql(bank.SqlitePath());
  const std::vector<int> numbers = Picks(bank.size, 4096, 11);
  TParameterDataset ds;
  std::size_t i = 0;
  for (auto _ : state) SqliteRead(sql, numbers[i++ % numbers.size()], ds);
}

// 20,000 picks over the whole bank, each read once in the timed pass (after a pass
// that checks them).
void BM_ReadSpread_Library(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  ParameterDBAccess db(0, true);
  if (!CheckedBefore("read spread", bank.size)) {
    SqliteBank sql(bank.SqlitePath());
    CheckReads(bank.spreadReads, db, sql);
  }
  TParameterDataset ds;
  std::size_t i = 0;
  for (auto _ : state) LibraryRead(db, bank.spreadReads[i++ % bank.spreadReads.size()], ds);
}

void BM_ReadSpread_Sqlite(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  SqliteBank sql(bank.SqlitePath());
  TParameterDataset ds;
  std::size_t i = 0;
  for (auto _ : state) SqliteRead(sql, bank.spreadReads[i++ % bank.spreadReads.size()], ds);
}

// ---------------------------------------------------------------------------------
// System searches: FindSystems and FindByGroups against GROUP BY ... HAVING.

// A list of searches through the index (over the bank's reader) against their SQL:
// checked equal once, then timed as a whole on one side.
template <class Query, class Ours, class Theirs>
void SearchesLibrary(benchmark::State& state, const std::vector<Query>& queries, Ours ours, Theirs theirs,
                     const char* what) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  quelbar::ReadParameterDB reader(0);
  quelbar::TParameterIndexFile index(0, &reader);
  SqliteBank sql(bank.SqlitePath());
  std::size_t found = 0;
  for (const Query& q : queries) {
    const std::vector<int> sets = ours(index, q);
    if (sets != theirs(sql, q)) Differ(what);
    found += sets.size();
  }
  for (auto _ : state)
    for (const Query& q : queries) benchmark::DoNotOptimize(ours(index, q));
  state.counters["found"] = static_cast<double>(found);
}

template <class Query, class Theirs>
void SearchesSqlite(benchmark::State& state, const std::vector<Query>& queries, Theirs theirs) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  SqliteBank sql(bank.SqlitePath());
  for (auto _ : state)
    for (const Query& q : queries) benchmark::DoNotOptimize(theirs(sql, q));
}

struct SystemQuery {
  std::vector<int> components;
  bool exact;
};

std::vector<SystemQuery> SystemQueries() {
  return {{{1, 2}, false}, {{1, 3}, true}, {{1, 2, 4}, false}, {{2, 5}, true}};
}

// Grouping the component rows of the wanted components.
std::vector<int> SqliteFindSystemGrouped(SqliteBank& sql, const SystemQuery& q) {
  const std::string n = std::to_string(q.components.size());
  const std::string text = "SELECT setnum FROM comps WHERE comp IN (" + quelbar::bench::InList(q.components) +
                           ") AND ncomp " + (q.exact ? "= " : ">= ") + n + " GROUP BY setnum HAVING count(*) = " + n +
                           " ORDER BY setnum";
  return sql.Prepared(text).Ints();
}

// How many rows each component has: what an application tuning its queries keeps at
// hand (its planner statistics), taken from the bank, untimed.
std::map<int, int> ComponentRows(SqliteBank& sql) {
  std::map<int, int> rows;
  Statement& all = sql.Prepared("SELECT comp, count(*) FROM comps GROUP BY comp");
  while (all.Step()) rows[all.Int(0)] = all.Int(1);
  all.Reset();
  return rows;
}

// The components of a system search, the rarest first, by the statistics of the
// connection's file.
std::vector<int> RarestFirst(SqliteBank& sql, const std::vector<int>& components) {
  static std::map<sqlite3*, std::map<int, int>> rowsOf;
  auto& rows = rowsOf.try_emplace(sql.Handle(), std::map<int, int>()).first->second;
  if (rows.empty()) rows = ComponentRows(sql);
  std::vector<int> order = components;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rows[a] < rows[b]; });
  return order;
}

// A self-join driven by the rarest component.
std::vector<int> SqliteFindSystemJoined(SqliteBank& sql, const SystemQuery& q) {
  return quelbar::bench::SqliteFindSystemInOrder(sql, RarestFirst(sql, q.components), q.exact);
}

std::vector<int> LibraryFindSystem(TQWIndexFile& index, const SystemQuery& q) {
  std::vector<int> sets;
  index.FindSystems(q.components, sets, q.exact);
  return sets;
}

void BM_FindSystems_Library(benchmark::State& state) {
  SearchesLibrary(state, SystemQueries(), LibraryFindSystem, SqliteFindSystemJoined, "FindSystems");
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  SqliteBank sql(bank.SqlitePath());
  for (const SystemQuery& q : SystemQueries())
    if (SqliteFindSystemGrouped(sql, q) != SqliteFindSystemJoined(sql, q)) Differ("FindSystems: SQLite's two ways");
}
void BM_FindSystems_SqliteSelfJoin(benchmark::State& state) {
  SearchesSqlite(state, SystemQueries(), SqliteFindSystemJoined);
}
void BM_FindSystems_SqliteGroupBy(benchmark::State& state) {
  SearchesSqlite(state, SystemQueries(), SqliteFindSystemGrouped);
}

// Groups of alternatives, disjoint, each led by a common component.
struct GroupQuery {
  std::vector<STLVector> groups;
  int minComponents;
  int maxComponents;
};

std::vector<GroupQuery> GroupQueries() {
  auto group = [](std::initializer_list<int> members) {
    STLVector g;
    for (int m : members) g.push_back(m);
    return g;
  };
  return {{{group({1, 7, 11, 19, 23}), group({2, 8, 12, 20, 24})}, 2, 2},
          {{group({1, 9, 13, 29}), group({3, 10, 14, 30}), group({4, 15, 16, 31})}, 1, 0}};
}

std::vector<int> SqliteFindByGroups(SqliteBank& sql, const GroupQuery& q) {
  return quelbar::bench::SqliteFindByGroupsOf(sql, std::vector<std::vector<int>>(q.groups.begin(), q.groups.end()),
                                              q.minComponents, q.maxComponents);
}

std::vector<int> LibraryFindByGroups(TQWIndexFile& index, const GroupQuery& q) {
  std::vector<int> sets;
  index.FindByGroups(q.groups, sets, q.minComponents, q.maxComponents);
  return sets;
}

void BM_FindByGroups_Library(benchmark::State& state) {
  SearchesLibrary(state, GroupQueries(), LibraryFindByGroups, SqliteFindByGroups, "FindByGroups");
}
void BM_FindByGroups_Sqlite(benchmark::State& state) { SearchesSqlite(state, GroupQueries(), SqliteFindByGroups); }

// ---------------------------------------------------------------------------------
// Index build: every record parsed, against REINDEX of the ready columns.

// The index of every set, written where it replaces nothing of the bank's.
class FullIndex : public TQWIndexFile {
 public:
  explicit FullIndex(const std::string& path) : TQWIndexFile(path, nullptr) { skipSetsWithoutKey2 = false; }
};

void CheckIndex(Bank& bank, const std::string& indexPath, SqliteBank& sql) {
  FullIndex index(indexPath);
  if (index.LastSet() != bank.size) Differ("index build: last set");
  std::vector<int> ours;
  for (int c : {1, 2, 3, bank.rare, 100, 4000}) {
    index.FindSets(c, ours);
    if (ours != sql.Prepared("SELECT setnum FROM comps WHERE comp = ?1 ORDER BY setnum").Bind(1, c).Ints())
      Differ("index build: component list");
  }
  for (int e : {1, bank.commonEq, kEquations}) {
    index.FindByKey2(e, ours);
    if (ours != sql.Prepared("SELECT setnum FROM params WHERE eqid = ?1 ORDER BY setnum").Bind(1, e).Ints())
      Differ("index build: equation list");
  }
}

// A full scan of every set, as a rebuild without an index of its own to start from.
void BuildIndex(const std::string& path) {
  quelbar::ReadParameterDB reader(0);
  FullIndex index(path);
  if (!index.Build(reader)) std::abort();
}

void BM_Build_Library(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  const std::string path = bank.folder + "build.inx";
  BuildIndex(path);
  {
    SqliteBank sql(bank.SqlitePath());
    CheckIndex(bank, path, sql);
  }
  for (auto _ : state) BuildIndex(path);
  std::filesystem::remove(path);
}

void BM_Build_Sqlite(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  SqliteBank sql(bank.SqlitePath());
  for (auto _ : state) sql.Exec("REINDEX");
  sql.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// ---------------------------------------------------------------------------------
// Pack a database of which 30 % of the sets were deleted, against VACUUM.

std::vector<int> Dead(int size) {
  std::mt19937 random(99);
  std::vector<int> numbers(static_cast<std::size_t>(size));
  for (int n = 1; n <= size; ++n) numbers[static_cast<std::size_t>(n - 1)] = n;
  std::shuffle(numbers.begin(), numbers.end(), random);
  numbers.resize(static_cast<std::size_t>(size) * 3 / 10);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// The database and the SQLite file with the dead sets deleted, made once per size.
struct Holey {
  std::string database, sqlite;
};

// The bank's database with the dead sets deleted, at `path`.
void MakeHoleyLibrary(const Bank& bank, const std::string& path) {
  SyncsOff quiet;
  CopyFile(bank.DatabasePath(), path);
  TKeyValueDBAccess db(path, kPlainLocation, 0);
  for (int n : Dead(bank.size))
    if (!db.DeleteDataset(n)) std::abort();
}

// The bank's SQLite file with the same sets deleted, at `path`.
void MakeHoleySqlite(const Bank& bank, const std::string& path) {
  CopyFile(bank.SqlitePath(), path);
  SqliteBank sql(path);
  sql.Exec("BEGIN");
  for (int n : Dead(bank.size)) {
    sql.Prepared("DELETE FROM params WHERE setnum = ?1").Bind(1, n).Run();
    // The component rows by their key: comps has no index on the set number.
    const BankSet& set = bank.sets[static_cast<std::size_t>(n)];
    for (int c : set.components)
      sql.Prepared("DELETE FROM comps WHERE comp = ?1 AND ncomp = ?2 AND eqid = ?3 AND setnum = ?4")
          .Bind(1, c)
          .Bind(2, static_cast<int>(set.components.size()))
          .Bind(3, set.eqid)
          .Bind(4, n)
          .Run();
  }
  sql.Exec("COMMIT");
  sql.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

const Holey& HoleyFiles(Bank& bank) {
  static std::map<int, Holey> made;
  auto it = made.find(bank.size);
  if (it != made.end()) return it->second;
  Holey files{bank.folder + "holey.zyr", bank.folder + "holey.sqlite"};
  MakeHoleyLibrary(bank, files.database);
  MakeHoleySqlite(bank, files.sqlite);
  return made.emplace(bank.size, files).first->second;
}

void CheckPacked(const std::string& database, const std::string& sqlite) {
  TKeyValueDBAccess db(database, kPlainLocation, 1);
  SqliteBank sql(sqlite);
  Statement& all = sql.Prepared("SELECT setnum, text FROM params ORDER BY setnum");
  const STLVector numbers = db.GetDatasetNumbers();
  quelbar::TBasicKeyValueDBDataset record;
  std::size_t i = 0;
  while (all.Step()) {
    if (i >= numbers.size() || numbers[i] != all.Int(0)) Differ("pack: numbers");
    if (!db.ReadDataset(numbers[i], record) || record.GetText() != all.Blob(1)) Differ("pack: texts");
    ++i;
  }
  all.Reset();
  if (i != numbers.size()) Differ("pack: count");
}

void BM_Pack_Library(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  const Holey& holey = HoleyFiles(bank);
  const std::string path = bank.folder + "pack.zyr";
  bool checked = false;
  for (auto _ : state) {
    state.PauseTiming();
    CopyFile(holey.database, path);
    TKeyValueDBAccess db(path, kPlainLocation, 0);
    state.ResumeTiming();
    if (!db.PackDatabase(true)) std::abort();
    state.PauseTiming();
    if (!checked) CheckPacked(path, holey.sqlite + ".packed");
    checked = true;
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
}

void BM_Pack_Sqlite(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  const Holey& holey = HoleyFiles(bank);
  // VACUUM first, untimed, into the file the library's pack is checked against.
  const std::string packed = holey.sqlite + ".packed";
  CopyFile(holey.sqlite, packed);
  {
    SqliteBank sql(packed);
    sql.Exec("VACUUM");
  }
  const std::string path = bank.folder + "vacuum.sqlite";
  for (auto _ : state) {
    state.PauseTiming();
    CopyFile(holey.sqlite, path);
    {
      auto sql = std::make_unique<SqliteBank>(path);
      state.ResumeTiming();
      sql->Exec("VACUUM");
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  std::filesystem::remove(path);
}

// ---------------------------------------------------------------------------------
// Find the sets of one component and equation id: TParameterDBIO::FindDatasets of
// location 0 against a join over the component index.

std::vector<TParameterDataset> LibraryFind(quelbar::TParameterDBIO& io, int component, int eqid) {
  return io.FindDatasets({component}, eqid);
}

std::vector<TParameterDataset> SqliteFind(SqliteBank& sql, int component, int eqid) {
  std::vector<TParameterDataset> found;
  quelbar::bench::SqliteFindRows(sql, component, eqid, [&](int n, const std::string& text) {
    found.emplace_back();
    found.back().ParseText(text);
    found.back().SetSetNumAndLocation(n, 0);
  });
  return found;
}

void CheckFinds(const std::vector<TParameterDataset>& ours, const std::vector<TParameterDataset>& theirs,
                const char* what) {
  if (ours.size() != theirs.size() || ours.empty()) Differ(what);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    TParameterDataset a = ours[i], b = theirs[i];
    if (a.GetKeyValuePairs() != b.GetKeyValuePairs()) Differ(what);
  }
}

quelbar::TParameterDBIO& LocationZeroOnly() {
  static quelbar::TParameterDBIO io;
  io.DisableLocation(1);
  return io;
}

void FindLibrary(benchmark::State& state, bool common) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  const int c = common ? bank.common : bank.rare, e = common ? bank.commonEq : bank.rareEq;
  quelbar::TParameterDBIO& io = LocationZeroOnly();
  {
    SqliteBank sql(bank.SqlitePath());
    CheckFinds(LibraryFind(io, c, e), SqliteFind(sql, c, e), "find");
  }
  for (auto _ : state) benchmark::DoNotOptimize(LibraryFind(io, c, e));
  state.counters["found"] = static_cast<double>(LibraryFind(io, c, e).size());
}

void FindSqlite(benchmark::State& state, bool common) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  const int c = common ? bank.common : bank.rare, e = common ? bank.commonEq : bank.rareEq;
  SqliteBank sql(bank.SqlitePath());
  for (auto _ : state) benchmark::DoNotOptimize(SqliteFind(sql, c, e));
}

void BM_FindRare_Library(benchmark::State& state) { FindLibrary(state, false); }
void BM_FindRare_Sqlite(benchmark::State& state) { FindSqlite(state, false); }
void BM_FindCommon_Library(benchmark::State& state) { FindLibrary(state, true); }
void BM_FindCommon_Sqlite(benchmark::State& state) { FindSqlite(state, true); }

// Finds over the first range(1) different queries of the bank, in turn; both sides'
// answers to every one of them checked equal once. `what` names the check.
void CheckVariedFinds(Bank& bank, const std::vector<Query>& queries, const std::string& what) {
  if (CheckedBefore(what + std::to_string(queries.size()), bank.size)) return;
  SqliteBank sql(bank.SqlitePath());
  for (const Query& q : queries)
    CheckFinds(LibraryFind(LocationZeroOnly(), q.component, q.eqid), SqliteFind(sql, q.component, q.eqid),
               what.c_str());
}

void FindVariedLibrary(benchmark::State& state, bool common) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  const std::vector<Query> queries = bank.Varied(common, static_cast<std::size_t>(state.range(1)));
  CheckVariedFinds(bank, queries, common ? "find, common components" : "find, rare components");
  quelbar::TParameterDBIO& io = LocationZeroOnly();
  std::size_t i = 0;
  for (auto _ : state) {
    const Query& q = queries[i++ % queries.size()];
    benchmark::DoNotOptimize(LibraryFind(io, q.component, q.eqid));
  }
  state.counters["different"] = static_cast<double>(queries.size());
}

void FindVariedSqlite(benchmark::State& state, bool common) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  const std::vector<Query> queries = bank.Varied(common, static_cast<std::size_t>(state.range(1)));
  SqliteBank sql(bank.SqlitePath());
  std::size_t i = 0;
  for (auto _ : state) {
    const Query& q = queries[i++ % queries.size()];
    benchmark::DoNotOptimize(SqliteFind(sql, q.component, q.eqid));
  }
  state.counters["different"] = static_cast<double>(queries.size());
}

void BM_FindRareVaried_Library(benchmark::State& state) { FindVariedLibrary(state, false); }
void BM_FindRareVaried_Sqlite(benchmark::State& state) { FindVariedSqlite(state, false); }
void BM_FindCommonVaried_Library(benchmark::State& state) { FindVariedLibrary(state, true); }
void BM_FindCommonVaried_Sqlite(benchmark::State& state) { FindVariedSqlite(state, true); }

// ---------------------------------------------------------------------------------
// No memory across opens, as on a network folder: the library's files are a copy this
// process never opened, and no state of them is settled, so every open reads what it
// needs. SQLite keeps its connection (its page cache, checked against the file at every
// transaction, is its own memory across queries) as in the other rows.

constexpr int kNoMemoryQueries = 256;
constexpr int kNoMemoryStores = 64;

void BM_FindRareNoMemory_Library(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  const std::vector<Query> queries = bank.Varied(false, kNoMemoryQueries);
  NoMemoryAcrossOpens forget;
  bank.ActivateNoMemoryCopy();
  CheckVariedFinds(bank, queries, "find without memory");
  quelbar::TParameterDBIO& io = LocationZeroOnly();
  std::size_t i = 0;
  for (auto _ : state) {
    const Query& q = queries[i++ % queries.size()];
    benchmark::DoNotOptimize(LibraryFind(io, q.component, q.eqid));
  }
  bank.Activate();
}

void BM_FindRareNoMemory_Sqlite(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  const std::vector<Query> queries = bank.Varied(false, kNoMemoryQueries);
  SqliteBank sql(bank.SqlitePath());
  std::size_t i = 0;
  for (auto _ : state) {
    const Query& q = queries[i++ % queries.size()];
    benchmark::DoNotOptimize(SqliteFind(sql, q.component, q.eqid));
  }
}

// Each read opens the database, as a program's single read or a search does.
void BM_ReadNoMemory_Library(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  NoMemoryAcrossOpens forget;
  bank.ActivateNoMemoryCopy();
  const std::vector<int> numbers(bank.spreadReads.begin(), bank.spreadReads.begin() + kNoMemoryQueries);
  if (!CheckedBefore("read without memory", bank.size)) {
    ParameterDBAccess db(0, true);
    SqliteBank sql(bank.SqlitePath());
    CheckReads(numbers, db, sql);
  }
  TParameterDataset ds;
  std::size_t i = 0;
  for (auto _ : state) {
    ParameterDBAccess db(0, true);
    LibraryRead(db, numbers[i++ % numbers.size()], ds);
  }
  bank.Activate();
}

void BM_ReadNoMemory_Sqlite(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  SqliteBank sql(bank.SqlitePath());
  TParameterDataset ds;
  std::size_t i = 0;
  for (auto _ : state) SqliteRead(sql, bank.spreadReads[i++ % kNoMemoryQueries], ds);
}

// ---------------------------------------------------------------------------------
// Store one set, with its index upkeep, into a location of N sets: a fixed number of
// stores, so that the index rebuilds the library's stores run now and then are
// spread over them.

constexpr int kStores = 256;

std::vector<BankSet> NewSets(int count) {
  std::mt19937_64 random(4242);
  std::vector<BankSet> sets(static_cast<std::size_t>(count));
  for (BankSet& set : sets) {
    do {
      set = BankSet();
      MakeDataset(random, set);
    } while (set.recommended);  // no rival recommended sets to look up: a plain store
  }
  return sets;
}

// Stores a few sets on both sides and checks that they got the same numbers and are
// found alike.
void CheckStores(Bank& bank) {
  const std::string sqlitePath = bank.ActivateCopy();
  SqliteBank sql(sqlitePath);
  quelbar::TParameterDBIO& io = LocationZeroOnly();
  for (const BankSet& set : NewSets(3)) {
    const int ours = io.AddDataset(0, TParameterDataset(set.text), 2);
    if (ours != sql.Store(set, true)) Differ("store: set number");
    CheckFinds(LibraryFind(io, set.components[0], set.eqid), SqliteFind(sql, set.components[0], set.eqid),
               "store: found");
  }
}

// Stores of new sets into a copy of the bank, each checked to take the next number;
// the bank is active again afterwards.
class LibraryStores {
 public:
  explicit LibraryStores(Bank& bank) : bank(bank) {
    bank.ActivateCopy(kLibrarySide);
    for (const BankSet& set : NewSets(kStores)) datasets.emplace_back(set.text);
    // A session's first rebuild reads every set (the Build row); the stores made here
    // are those that follow it, whose rebuilds start from the index the process wrote.
    quelbar::RebuildParameterIndex(0);
  }
  ~LibraryStores() { bank.Activate(); }
  LibraryStores(const LibraryStores&) = delete;
  LibraryStores& operator=(const LibraryStores&) = delete;

  void StoreNext() {
    const int stored = io.AddDataset(0, datasets[made % datasets.size()], 2);
    if (stored != bank.size + static_cast<int>(made) + 1) {
      std::fprintf(stderr, "stored as %d, expected %d\n", stored, bank.size + static_cast<int>(made) + 1);
      std::abort();
    }
    ++made;
  }
  std::size_t Made() const { return made; }

 private:
  Bank& bank;
  std::vector<TParameterDataset> datasets;
  quelbar::TParameterDBIO& io = LocationZeroOnly();
  std::size_t made = 0;
};

class SqliteStores {
 public:
  SqliteStores(Bank& bank, const char* synchronous)
      : bank(bank), sql(bank.ActivateCopy(kSqliteSide), synchronous), sets(NewSets(kStores)) {}
  ~SqliteStores() { bank.Activate(); }
  SqliteStores(const SqliteStores&) = delete;
  SqliteStores& operator=(const SqliteStores&) = delete;

  void StoreNext() {
    if (sql.Store(sets[made % sets.size()], true) != bank.size + static_cast<int>(made) + 1) std::abort();
    ++made;
  }

 private:
  Bank& bank;
  SqliteBank sql;
  std::vector<BankSet> sets;
  std::size_t made = 0;
};

void StoreLibrary(benchmark::State& state, bool syncs) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  if (syncs) CheckStores(bank);
  LibraryStores stores(bank);
  Files().SetSyncsDoNothing(!syncs);
  Files().ResetCounts();
  for (auto _ : state) stores.StoreNext();
  Files().SetSyncsDoNothing(false);
  state.counters["syncs_per_store"] =
      static_cast<double>(Files().Count(FaultFileSystem::kSync)) / static_cast<double>(stores.Made());
}

void StoreSqlite(benchmark::State& state, const char* synchronous) {
  SqliteStores stores(TheBank(static_cast<int>(state.range(0))), synchronous);
  for (auto _ : state) stores.StoreNext();
}

void BM_Store_Library(benchmark::State& state) { StoreLibrary(state, true); }
void BM_Store_Sqlite(benchmark::State& state) { StoreSqlite(state, "FULL"); }
// WAL at NORMAL: a commit is not flushed, only checkpoints are; a power cut can lose the
// last commits (not the library's durability: shown beside the ratio, not in it).
void BM_Store_SqliteNormal(benchmark::State& state) { StoreSqlite(state, "NORMAL"); }
// The same without flushes on either side: what the flushes cost, and the CPU of a store.
void BM_StoreUnflushed_Library(benchmark::State& state) { StoreLibrary(state, false); }
void BM_StoreUnflushed_Sqlite(benchmark::State& state) { StoreSqlite(state, "OFF"); }

// Stores with nothing remembered across opens, into a fresh copy (with syncs).
void BM_StoreNoMemory_Library(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  NoMemoryAcrossOpens forget;
  LibraryStores stores(bank);
  for (auto _ : state) stores.StoreNext();
}
void BM_StoreNoMemory_Sqlite(benchmark::State& state) { StoreSqlite(state, "FULL"); }

// The rebuild a store runs once too many sets lie above the index, from the index the
// process wrote last plus the newer sets (no SQLite counterpart: reported alone).
void BM_IndexRebuild_Library(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  bank.ActivateCopy(kLibrarySide);
  if (!quelbar::RebuildParameterIndex(0)) std::abort();
  const std::vector<BankSet> sets = NewSets(64);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      ParameterDBAccess db(0, false);
      TParameterDataset ds(sets[i++ % sets.size()].text);
      if (db.AddDataset(ds) == 0) std::abort();
    }
    state.ResumeTiming();
    if (!quelbar::RebuildParameterIndex(0)) std::abort();
  }
  bank.Activate();
}

// ---------------------------------------------------------------------------------
// Programs of their own: the one-shot programs of bench/oneshot/, started with
// posix_spawn and timed from the start to the end of the process.

std::string ProgramPath(const char* name) { return std::string(QUELBAR_BENCH_PROGRAMS) + "/" + name; }

// The environment of a child: this process's, with the library's folders pointed at
// `publicFolder` and a private folder of the run, and the key stores in the run's folder.
std::vector<std::string> ChildEnvironment(const std::string& publicFolder) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("@ZYR", 0) == 0 || entry.rfind("XDG_CONFIG_", 0) == 0) continue;
    env.push_back(entry);
  }
  const std::string root = Locations().root();
  for (const char* folder : {"/private/", "/scratch/", "/xdg-home/", "/xdg-dirs/"})
    std::filesystem::create_directories(root + folder);
  env.push_back("@ZYRPTH=" + publicFolder);
  env.push_back("@ZYRPRV=" + root + "/private/");
  env.push_back("@ZYRSCR=" + root + "/scratch/");
  env.push_back("XDG_CONFIG_HOME=" + root + "/xdg-home");
  env.push_back("XDG_CONFIG_DIRS=" + root + "/xdg-dirs");
  return env;
}

struct ChildRun {
  double seconds = 0;
  quelbar::bench::ProgramReport report;
};

double Now() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs a program to its end and reads its report from its output; aborts when it fails.
ChildRun RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  ChildRun run;
  std::fflush(nullptr);
  const double start = Now();
  pid_t child = 0;
  if (::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[0]);
    std::abort();
  }
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(got));
  int status = 0;
  ::waitpid(child, &status, 0);
  run.seconds = Now() - start;
  ::close(fds[0]);
  ::posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0], status);
    std::abort();
  }
  std::size_t from = 0;
  while (from < output.size()) {
    const std::size_t end = std::min(output.find('\n', from), output.size());
    run.report.Take(output.substr(from, end - from).c_str());
    from = end + 1;
  }
  return run;
}

// One side's program doing the work of a file: the library's with location 0 at
// `folder`, SQLite's on the file `sqlite` with memory-mapped reads of mmapBytes.
ChildRun RunLibrary(const std::string& work, const std::string& folder) {
  return RunProgram({ProgramPath("bench_oneshot_library"), work}, ChildEnvironment(folder));
}
ChildRun RunSqlite(const std::string& work, const std::string& sqlite,
                   long long mmapBytes = quelbar::bench::kSqliteMmapBytes, bool keepWal = false) {
  std::vector<std::string> args{ProgramPath("bench_oneshot_sqlite"), work, sqlite, std::to_string(mmapBytes)};
  if (keepWal) args.push_back("keep-wal");
  return RunProgram(args, ChildEnvironment(std::filesystem::path(sqlite).parent_path().string() + "/"));
}

std::string WorkFile(const std::vector<WorkItem>& items) {
  const std::string path = Locations().root() + "/work.txt";
  if (!quelbar::bench::WriteWork(path, items)) std::abort();
  return path;
}

WorkItem FindItem(const Query& q) {
  WorkItem item;
  item.kind = WorkItem::kFind;
  item.numbers = {q.component, q.eqid};
  return item;
}
WorkItem ReadItem(int n) {
  WorkItem item;
  item.kind = WorkItem::kRead;
  item.numbers = {n};
  return item;
}
WorkItem SystemItem(const SystemQuery& q, SqliteBank& sql) {
  WorkItem item;
  item.kind = WorkItem::kSystem;
  item.numbers = RarestFirst(sql, q.components);
  item.exact = q.exact;
  return item;
}
WorkItem GroupsItem(const GroupQuery& q) {
  WorkItem item;
  item.kind = WorkItem::kGroups;
  item.groups.assign(q.groups.begin(), q.groups.end());
  item.minComponents = q.minComponents;
  item.maxComponents = q.maxComponents;
  return item;
}
WorkItem StoreItem(const BankSet& set) {
  WorkItem item;
  item.kind = WorkItem::kStore;
  item.set = set;
  return item;
}
WorkItem PathItem(WorkItem::Kind kind, const std::string& path) {
  WorkItem item;
  item.kind = kind;
  item.path = path;
  return item;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}
long Median(std::vector<long> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs of the sides in turn: library, SQLite, library, SQLite, ... by side as the
// benchmarks' names call them (Library, Sqlite, Sqlite<setup>).
struct PairedRuns {
  std::map<std::string, std::vector<ChildRun>> sides;
  std::vector<int> indexReplacedBy;  // stores: the processes (from 1) after which the index file was another

  std::vector<double> Seconds(const std::string& side) const {
    std::vector<double> seconds;
    for (const ChildRun& run : sides.at(side)) seconds.push_back(run.seconds);
    return seconds;
  }
  std::vector<long> ResidentAtStart(const std::string& side) const {
    std::vector<long> kib;
    for (const ChildRun& run : sides.at(side)) kib.push_back(run.report.residentAtStart);
    return kib;
  }
};

std::map<std::pair<std::string, int>, PairedRuns>& AllPairedRuns() {
  static std::map<std::pair<std::string, int>, PairedRuns> runs;
  return runs;
}

constexpr int kOneShotPairs = 31;
constexpr int kFreshStores = 64;

// The one-shot programs: a fresh process doing one rare find (a different query each
// pair), one read (a different number over the bank) or one system search, in pairs,
// each pair's results checked equal.
const PairedRuns& OneShotRuns(const std::string& operation, Bank& bank) {
  auto [it, fresh] = AllPairedRuns().try_emplace({operation, bank.indexed});
  PairedRuns& runs = it->second;
  if (!fresh) return runs;
  SqliteBank sql(bank.SqlitePath());
  const std::vector<SystemQuery> systems = SystemQueries();
  for (int i = 0; i < kOneShotPairs; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    const WorkItem item = operation == "FindRare" ? FindItem(bank.rareQueries[k % bank.rareQueries.size()])
                          : operation == "Read"   ? ReadItem(bank.spreadReads[k])
                                                  : SystemItem(systems[k % systems.size()], sql);
    const std::string work = WorkFile({item});
    const ChildRun& ours = runs.sides["Library"].emplace_back(RunLibrary(work, bank.folder));
    const ChildRun& theirs = runs.sides["Sqlite"].emplace_back(RunSqlite(work, bank.SqlitePath()));
    if (ours.report.digest != theirs.report.digest) Differ(("one-shot " + operation).c_str());
  }
  return runs;
}

// A store from a fresh process: one set per process into a copy of the bank, each
// process finding the index as the one before left it; whether a process replaced the
// index file (a rebuild) shows in the file's inode. SQLite two ways: its last connection
// writing the WAL back as it closes (the default), and leaving it (KeepWal).
const PairedRuns& FreshStoreRuns(Bank& bank) {
  auto [it, fresh] = AllPairedRuns().try_emplace({"Store", bank.indexed});
  PairedRuns& runs = it->second;
  if (!fresh) return runs;
  const std::string sqlite = bank.ActivateCopy();
  const std::string keepWal = bank.storeFolder + "keepwal.sqlite";
  CopyFile(bank.SqlitePath(), keepWal);
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(keepWal + suffix);
  SyncFileSystemOf(bank.storeFolder);
  bank.Activate();
  const std::vector<BankSet> sets = NewSets(kFreshStores);
  auto inode = [&] {
    struct stat st {};
    return ::stat((bank.storeFolder + "Parameter.inx").c_str(), &st) == 0 ? st.st_ino : 0;
  };
  for (int i = 0; i < kFreshStores; ++i) {
    const std::string work = WorkFile({StoreItem(sets[static_cast<std::size_t>(i)])});
    const ino_t before = inode();
    runs.sides["Library"].push_back(RunLibrary(work, bank.storeFolder));
    if (inode() != before) runs.indexReplacedBy.push_back(i + 1);
    runs.sides["Sqlite"].push_back(RunSqlite(work, sqlite));
    runs.sides["SqliteKeepWal"].push_back(RunSqlite(work, keepWal, quelbar::bench::kSqliteMmapBytes, true));
    quelbar::bench::Digest expected;
    expected.Add(bank.size + i + 1);
    for (const auto& [side, list] : runs.sides)
      if (list.back().report.digest != expected.Value()) Differ("store from a fresh process: set number");
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(keepWal + suffix);
  return runs;
}

void ReportPaired(benchmark::State& state, const PairedRuns& runs, const char* side) {
  const std::vector<double> seconds = runs.Seconds(side);
  for (auto _ : state) state.SetIterationTime(Median(seconds));
  state.counters["max_ms"] = *std::max_element(seconds.begin(), seconds.end()) * 1e3;
  state.counters["runs"] = static_cast<double>(seconds.size());
}

void OneShot(benchmark::State& state, const char* operation, const char* side) {
  ReportPaired(state, OneShotRuns(operation, TheBank(static_cast<int>(state.range(0)))), side);
}
void BM_FindRareOneShot_Library(benchmark::State& state) { OneShot(state, "FindRare", "Library"); }
void BM_FindRareOneShot_Sqlite(benchmark::State& state) { OneShot(state, "FindRare", "Sqlite"); }
void BM_ReadOneShot_Library(benchmark::State& state) { OneShot(state, "Read", "Library"); }
void BM_ReadOneShot_Sqlite(benchmark::State& state) { OneShot(state, "Read", "Sqlite"); }
void BM_FindSystemsOneShot_Library(benchmark::State& state) { OneShot(state, "FindSystems", "Library"); }
void BM_FindSystemsOneShot_Sqlite(benchmark::State& state) { OneShot(state, "FindSystems", "Sqlite"); }

void FreshStore(benchmark::State& state, const char* side) {
  const PairedRuns& runs = FreshStoreRuns(TheBank(static_cast<int>(state.range(0))));
  ReportPaired(state, runs, side);
  if (std::strcmp(side, "Library") == 0)
    state.counters["index_replaced"] = static_cast<double>(runs.indexReplacedBy.size());
}
void BM_StoreFresh_Library(benchmark::State& state) { FreshStore(state, "Library"); }
void BM_StoreFresh_Sqlite(benchmark::State& state) { FreshStore(state, "Sqlite"); }
void BM_StoreFresh_SqliteKeepWal(benchmark::State& state) { FreshStore(state, "SqliteKeepWal"); }

// ---------------------------------------------------------------------------------
// Peak memory of each workload per side, each run alone in a one-shot program: the
// library, SQLite with memory-mapped reads, SQLite without. Peak = the program's
// high-water resident size (VmHWM) once its work is done.

constexpr int kPeakStores = 300;
constexpr int kPeakRepeats = 50;

struct PeakRow {
  std::string workload;
  int size = 0;
  long library = 0, sqliteMapped = 0, sqliteUnmapped = 0;  // KiB
};

std::vector<PeakRow>& PeakRows() {
  static std::vector<PeakRow> rows;
  return rows;
}

void BM_PeakMemory_All(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  const double start = Now();
  std::vector<WorkItem> reads, finds, searches;
  for (int n : bank.spreadReads) reads.push_back(ReadItem(n));
  for (bool common : {false, true})
    for (const Query& q : bank.Varied(common, kFewQueries)) finds.push_back(FindItem(q));
  {
    SqliteBank sql(bank.SqlitePath());
    for (int i = 0; i < kPeakRepeats; ++i) {
      for (const SystemQuery& q : SystemQueries()) searches.push_back(SystemItem(q, sql));
      for (const GroupQuery& q : GroupQueries()) searches.push_back(GroupsItem(q));
    }
  }
  std::vector<WorkItem> stores;
  for (const BankSet& set : NewSets(kPeakStores)) stores.push_back(StoreItem(set));
  const Holey& holey = HoleyFiles(bank);
  const std::string packPath = bank.folder + "peak-pack";

  auto measure = [&](const char* workload, const std::vector<WorkItem>& library,
                     const std::vector<WorkItem>& sqlite, auto prepareLibrary, auto prepareSqlite) {
    PeakRow row{workload, bank.indexed};
    prepareLibrary();
    const ChildRun ours = RunLibrary(WorkFile(library), bank.storeFolder);
    row.library = ours.report.peak;
    for (long long mmapBytes : {quelbar::bench::kSqliteMmapBytes, 0LL}) {
      const std::string file = prepareSqlite();
      const ChildRun theirs = RunSqlite(WorkFile(sqlite), file, mmapBytes);
      if (theirs.report.digest != ours.report.digest) Differ((std::string("peak memory: ") + workload).c_str());
      (mmapBytes ? row.sqliteMapped : row.sqliteUnmapped) = theirs.report.peak;
    }
    PeakRows().push_back(row);
  };
  // Workloads that only read run on copies made once; stores and packs on fresh ones.
  auto copyLibrary = [&] { bank.ActivateCopy(kLibrarySide); };
  auto copySqlite = [&] { return bank.ActivateCopy(kSqliteSide); };
  bank.ActivateCopy();
  const std::string sqliteCopy = bank.storeFolder + "bank.sqlite";
  auto nothing = [] {};
  auto sameSqlite = [&] { return sqliteCopy; };
  measure("Read", reads, reads, nothing, sameSqlite);
  measure("Find", finds, finds, nothing, sameSqlite);
  measure("FindSystems, FindByGroups", searches, searches, nothing, sameSqlite);
  measure("Build", {PathItem(WorkItem::kBuild, bank.storeFolder + "build.inx")}, {PathItem(WorkItem::kBuild, sqliteCopy)},
          nothing, sameSqlite);
  measure("Store", stores, stores, copyLibrary, copySqlite);
  measure("Pack", {PathItem(WorkItem::kPack, packPath + ".zyr")}, {PathItem(WorkItem::kPack, packPath + ".sqlite")},
          [&] { CopyFile(holey.database, packPath + ".zyr"); },
          [&] {
            CopyFile(holey.sqlite, packPath + ".sqlite");
            return bank.SqlitePath();
          });
  bank.Activate();
  std::filesystem::remove(packPath + ".zyr");
  std::filesystem::remove(packPath + ".sqlite");
  std::filesystem::remove(bank.storeFolder + "build.inx");
  for (auto _ : state) state.SetIterationTime(Now() - start);
}

// ---------------------------------------------------------------------------------
// Registration.

void Processes(benchmark::internal::Benchmark* b) { b->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond); }

// Every size selected; real time, or the time of the processes.
void Register(const char* name, void (*function)(benchmark::State&), void (*configure)(benchmark::internal::Benchmark*),
              std::vector<long> extra = {}) {
  benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name, function);
  for (int size : SelectedSizes()) {
    std::vector<int64_t> args{size};
    args.insert(args.end(), extra.begin(), extra.end());
    b->Args(args);
  }
  if (configure != Processes) b->UseRealTime();
  if (configure) configure(b);
}

template <int N>
void Iterations(benchmark::internal::Benchmark* b) {
  b->Iterations(N);
}
template <int N>
void IterationsInMs(benchmark::internal::Benchmark* b) {
  b->Iterations(N)->Unit(benchmark::kMillisecond);
}
void ProcessCpu(benchmark::internal::Benchmark* b) { b->Iterations(kStores)->MeasureProcessCPUTime(); }

void RegisterWorkloads() {
  // Today's rows (the pack's SQLite first: the library's check compares with the file
  // SQLite's run packed).
  Register("BM_Store_Library", BM_Store_Library, Iterations<kStores>);
  Register("BM_Store_Sqlite", BM_Store_Sqlite, Iterations<kStores>);
  Register("BM_Store_SqliteNormal", BM_Store_SqliteNormal, Iterations<kStores>);
  Register("BM_StoreUnflushed_Library", BM_StoreUnflushed_Library, ProcessCpu);
  Register("BM_StoreUnflushed_Sqlite", BM_StoreUnflushed_Sqlite, ProcessCpu);
  Register("BM_FindRare_Library", BM_FindRare_Library, nullptr);
  Register("BM_FindRare_Sqlite", BM_FindRare_Sqlite, nullptr);
  Register("BM_FindCommon_Library", BM_FindCommon_Library, nullptr);
  Register("BM_FindCommon_Sqlite", BM_FindCommon_Sqlite, nullptr);
  Register("BM_Read_Library", BM_Read_Library, nullptr);
  Register("BM_Read_Sqlite", BM_Read_Sqlite, nullptr);
  Register("BM_FindSystems_Library", BM_FindSystems_Library, nullptr);
  Register("BM_FindSystems_SqliteSelfJoin", BM_FindSystems_SqliteSelfJoin, nullptr);
  Register("BM_FindSystems_SqliteGroupBy", BM_FindSystems_SqliteGroupBy, nullptr);
  Register("BM_FindByGroups_Library", BM_FindByGroups_Library, nullptr);
  Register("BM_FindByGroups_Sqlite", BM_FindByGroups_Sqlite, nullptr);
  Register("BM_Build_Library", BM_Build_Library, IterationsInMs<3>);
  Register("BM_Build_Sqlite", BM_Build_Sqlite, IterationsInMs<3>);
  Register("BM_IndexRebuild_Library", BM_IndexRebuild_Library, IterationsInMs<16>);
  Register("BM_Pack_Sqlite", BM_Pack_Sqlite, IterationsInMs<3>);
  Register("BM_Pack_Library", BM_Pack_Library, IterationsInMs<3>);
  // As users meet it: many different queries (each of the 20,000 once in the timed
  // pass; the 1,024 over and over), reads over the whole bank.
  for (long count : {long{kVariedQueries}, long{kFewQueries}}) {
    void (*configure)(benchmark::internal::Benchmark*) = nullptr;
    if (count == kVariedQueries) configure = Iterations<kVariedQueries>;
    Register("BM_FindRareVaried_Library", BM_FindRareVaried_Library, configure, {count});
    Register("BM_FindRareVaried_Sqlite", BM_FindRareVaried_Sqlite, configure, {count});
    Register("BM_FindCommonVaried_Library", BM_FindCommonVaried_Library, configure, {count});
    Register("BM_FindCommonVaried_Sqlite", BM_FindCommonVaried_Sqlite, configure, {count});
  }
  Register("BM_ReadSpread_Library", BM_ReadSpread_Library, Iterations<kSpreadReads>);
  Register("BM_ReadSpread_Sqlite", BM_ReadSpread_Sqlite, Iterations<kSpreadReads>);
  Register("BM_FindRareNoMemory_Library", BM_FindRareNoMemory_Library, nullptr);
  Register("BM_FindRareNoMemory_Sqlite", BM_FindRareNoMemory_Sqlite, nullptr);
  Register("BM_ReadNoMemory_Library", BM_ReadNoMemory_Library, nullptr);
  Register("BM_ReadNoMemory_Sqlite", BM_ReadNoMemory_Sqlite, nullptr);
  Register("BM_StoreNoMemory_Library", BM_StoreNoMemory_Library, Iterations<kNoMemoryStores>);
  Register("BM_StoreNoMemory_Sqlite", BM_StoreNoMemory_Sqlite, Iterations<kNoMemoryStores>);
  // Programs of their own.
  Register("BM_StoreFresh_Library", BM_StoreFresh_Library, Processes);
  Register("BM_StoreFresh_Sqlite", BM_StoreFresh_Sqlite, Processes);
  Register("BM_StoreFresh_SqliteKeepWal", BM_StoreFresh_SqliteKeepWal, Processes);
  Register("BM_FindRareOneShot_Library", BM_FindRareOneShot_Library, Processes);
  Register("BM_FindRareOneShot_Sqlite", BM_FindRareOneShot_Sqlite, Processes);
  Register("BM_ReadOneShot_Library", BM_ReadOneShot_Library, Processes);
  Register("BM_ReadOneShot_Sqlite", BM_ReadOneShot_Sqlite, Processes);
  Register("BM_FindSystemsOneShot_Library", BM_FindSystemsOneShot_Library, Processes);
  Register("BM_FindSystemsOneShot_Sqlite", BM_FindSystemsOneShot_Sqlite, Processes);
  Register("BM_PeakMemory_All", BM_PeakMemory_All, Processes);
}

// ---------------------------------------------------------------------------------
// The tables printed after the usual report.

std::string Human(double seconds) {
  char buffer[32];
  if (seconds >= 1e-3)
    std::snprintf(buffer, sizeof buffer, "%.2f ms", seconds * 1e3);
  else
    std::snprintf(buffer, sizeof buffer, "%.1f us", seconds * 1e6);
  return buffer;
}

std::string Mebibytes(long kib) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(kib) / 1024.0);
  return buffer;
}

std::string Fixed(double value, const char* format = "%.2f") {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// A row of the ratio table: the workload as today's table names it, how it is met,
// and the number of sets.
struct RowKey {
  std::string workload, how;
  int sets = 0;
  bool operator<(const RowKey& o) const {
    return std::tie(workload, how, sets) < std::tie(o.workload, o.how, o.sets);
  }
};

// What a benchmark's name says: BM_<workload><manner>_<side>/<sets>[/<queries>]/...
struct NameParts {
  std::string workload, manner, side;
  int sets = 0;
  long extra = 0;
};

NameParts Parse(const std::string& name) {
  NameParts parts;
  const std::size_t slash = name.find('/');
  const std::string head = name.substr(3, slash - 3);
  const std::size_t side = head.rfind('_');
  parts.side = head.substr(side + 1);
  parts.workload = head.substr(0, side);
  for (const char* manner : {"Varied", "Spread", "NoMemory", "Fresh", "OneShot"}) {
    const std::string m = manner;
    if (parts.workload.size() > m.size() && parts.workload.compare(parts.workload.size() - m.size(), m.size(), m) == 0) {
      parts.manner = m;
      parts.workload.resize(parts.workload.size() - m.size());
    }
  }
  std::size_t from = slash + 1;
  const std::size_t next = name.find('/', from);
  parts.sets = std::atoi(name.substr(from, next - from).c_str());
  if (next != std::string::npos && std::isdigit(static_cast<unsigned char>(name[next + 1])))
    parts.extra = std::atol(name.c_str() + next + 1);
  return parts;
}

std::string How(const NameParts& parts, double different) {
  if (parts.manner == "Varied") {
    std::string how = Fixed(different, "%.0f") + " different";
    if (different < static_cast<double>(parts.extra)) how += " (all the bank has)";
    return how;
  }
  if (parts.manner == "Spread") return "spread over the bank";
  if (parts.manner == "NoMemory") return "no memory across opens";
  if (parts.manner == "Fresh") return "fresh process each, median";
  if (parts.manner == "OneShot") return "one-shot program, median";
  if (parts.workload == "FindRare" || parts.workload == "FindCommon" || parts.workload == "Read" ||
      parts.workload == "FindSystems" || parts.workload == "FindByGroups")
    return "repeated query";
  return "";
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const NameParts parts = Parse(run.benchmark_name());
      auto different = run.counters.find("different");
      const RowKey key{parts.workload, How(parts, different == run.counters.end() ? 0 : different->second.value),
                       parts.sets};
      const double multiplier = benchmark::GetTimeUnitMultiplier(run.time_unit);
      times[key][parts.side] = run.GetAdjustedRealTime() / multiplier;
      if (parts.workload == "StoreUnflushed")
        times[{parts.workload, "CPU time", parts.sets}][parts.side] = run.GetAdjustedCPUTime() / multiplier;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    PrintRatios();
    PrintPrograms();
    PrintPeaks();
    PrintTargets();
  }

 private:
  // Library time over the fastest SQLite setup at synchronous=FULL (the library's
  // durability); the NORMAL store beside it with its own ratio. 0 when a side is missing.
  double Ratio(const RowKey& key) const {
    auto it = times.find(key);
    if (it == times.end()) return 0;
    auto lib = it->second.find("Library");
    const double fastest = Fastest(it->second);
    return lib == it->second.end() || fastest <= 0 ? 0 : lib->second / fastest;
  }
  static double Fastest(const std::map<std::string, double>& sides) {
    double fastest = 0;
    for (const auto& [side, seconds] : sides)
      if (side.rfind("Sqlite", 0) == 0 && side != "SqliteNormal" && (fastest == 0 || seconds < fastest)) fastest = seconds;
    return fastest;
  }

  void PrintRatios() const {
    std::printf(
        "\n| workload | how | sets | library | SQLite NORMAL | vs NORMAL | SQLite FULL (fastest setup) | ratio |\n"
        "|---|---|---:|---:|---:|---:|---:|---:|\n");
    for (const auto& [key, sides] : times) {
      auto lib = sides.find("Library");
      if (lib == sides.end()) continue;
      const std::pair<const std::string, double>* fastest = nullptr;
      for (const auto& side : sides)
        if (side.first.rfind("Sqlite", 0) == 0 && side.first != "SqliteNormal" &&
            (!fastest || side.second < fastest->second))
          fastest = &side;
      if (!fastest) continue;
      std::string normal = "-", normalRatio = "-";
      if (auto it = sides.find("SqliteNormal"); it != sides.end()) {
        normal = Human(it->second);
        normalRatio = Fixed(lib->second / it->second);
      }
      std::string setup = Human(fastest->second);
      if (fastest->first != "Sqlite") setup += " (" + fastest->first.substr(6) + ")";
      std::printf("| %s | %s | %d | %s | %s | %s | %s | %.2f |\n", key.workload.c_str(), key.how.c_str(), key.sets,
                  Human(lib->second).c_str(), normal.c_str(), normalRatio.c_str(), setup.c_str(),
                  lib->second / fastest->second);
    }
  }

  // The one-shot programs' own figures, and the fresh-process stores' spread.
  static void PrintPrograms() {
    if (AllPairedRuns().empty()) return;
    std::printf(
        "\nPrograms of their own (medians over the runs; resident memory in MB = 2^20 bytes at the start of main\n"
        "and after the first operation; shared objects loaded then):\n\n"
        "| workload | sets | side | median | max | resident at start | after first operation | shared objects |\n"
        "|---|---:|---|---:|---:|---:|---:|---:|\n");
    for (const auto& [key, runs] : AllPairedRuns())
      for (const auto& [side, list] : runs.sides) {
        std::vector<long> first;
        int objects = 0;
        for (const ChildRun& run : list) {
          first.push_back(run.report.residentAfterFirst);
          objects = std::max(objects, run.report.objects);
        }
        const std::vector<double> seconds = runs.Seconds(side);
        const std::vector<long> start = runs.ResidentAtStart(side);
        std::printf("| %s | %d | %s | %s | %s | %s | %s | %d |\n", key.first.c_str(), key.second, side.c_str(),
                    Human(Median(seconds)).c_str(), Human(*std::max_element(seconds.begin(), seconds.end())).c_str(),
                    Mebibytes(Median(start)).c_str(), Mebibytes(Median(first)).c_str(), objects);
      }
    for (const auto& [key, runs] : AllPairedRuns()) {
      if (key.first != "Store") continue;
      std::string which;
      for (int p : runs.indexReplacedBy) which += (which.empty() ? "" : ", ") + std::to_string(p);
      std::printf("\nStores from a fresh process at %d sets: the index file was replaced by %zu of %zu processes%s%s.\n",
                  key.second, runs.indexReplacedBy.size(), runs.sides.at("Library").size(), which.empty() ? "" : ": ",
                  which.c_str());
    }
  }

  static void PrintPeaks() {
    if (PeakRows().empty()) return;
    std::printf(
        "\nPeak memory, each workload alone in a program of its own (high-water resident size, MB = 2^20 bytes):\n\n"
        "| workload | sets | library | SQLite, mmap on | SQLite, mmap off | library / mmap on |\n"
        "|---|---:|---:|---:|---:|---:|\n");
    for (const PeakRow& row : PeakRows())
      std::printf("| %s | %d | %s | %s | %s | %.2f |\n", row.workload.c_str(), row.size, Mebibytes(row.library).c_str(),
                  Mebibytes(row.sqliteMapped).c_str(), Mebibytes(row.sqliteUnmapped).c_str(),
                  static_cast<double>(row.library) / static_cast<double>(row.sqliteMapped));
  }

  // The targets, at 10^5 and 10^6 sets where they were run.
  void PrintTargets() const {
    std::printf("\nTargets at 10^5 and 10^6 sets, where run (ratio = library / best SQLite at FULL):\n\n"
                "| target | sets | value | limit | met |\n|---|---:|---:|---:|---|\n");
    auto line = [](const std::string& what, const std::string& sets, double value, double limit, const char* unit) {
      if (value <= 0)
        std::printf("| %s | %s | - | %s%.1f%s | not run |\n", what.c_str(), sets.c_str(), "<= ", limit, unit);
      else
        std::printf("| %s | %s | %.2f%s | <= %.1f%s | %s |\n", what.c_str(), sets.c_str(), value, unit, limit, unit,
                    value <= limit ? "yes" : "NO");
    };
    const std::pair<RowKey, double> ratios[] = {
        {{"Store", "", 0}, 1.5},
        {{"Store", "fresh process each, median", 0}, 1.5},
        {{"StoreUnflushed", "CPU time", 0}, 2.0},
        {{"FindRare", "20000 different", 0}, 1.5},
        {{"FindCommon", "20000 different", 0}, 1.5},
        {{"Read", "spread over the bank", 0}, 1.0},
        {{"FindSystems", "repeated query", 0}, 1.0},
        {{"FindByGroups", "repeated query", 0}, 1.0},
        {{"Build", "", 0}, 1.0},
        {{"Pack", "", 0}, 1.0},
        {{"FindRare", "one-shot program, median", 0}, 1.5},
        {{"Read", "one-shot program, median", 0}, 1.5},
        {{"FindSystems", "one-shot program, median", 0}, 1.5},
        {{"FindRare", "no memory across opens", 0}, 10.0},
        {{"Read", "no memory across opens", 0}, 10.0},
    };
    for (int sets : SelectedSizes())
      for (auto [key, limit] : ratios) {
        if (sets != 100000 && sets != 1000000) continue;
        key.sets = sets;
        line(key.workload + (key.how.empty() ? "" : ", " + key.how), std::to_string(sets), Ratio(key), limit, "");
      }
    // Store CPU without flushes, its growth from 10^4 to 10^6 sets (SQLite's beside it).
    auto cpu = [&](int sets, const char* side) {
      auto it = times.find({"StoreUnflushed", "CPU time", sets});
      if (it == times.end() || !it->second.count(side)) return 0.0;
      return it->second.at(side);
    };
    auto growth = [&](const char* side) {
      return cpu(10000, side) > 0 && cpu(1000000, side) > 0 ? cpu(1000000, side) / cpu(10000, side) : 0;
    };
    line(growth("Sqlite") > 0 ? "StoreUnflushed, CPU time, growth (SQLite's " + Fixed(growth("Sqlite")) + "x)"
                              : "StoreUnflushed, CPU time, growth",
         "10^4 to 10^6", growth("Library"), 1.5, "x");
    // Resident memory before any work, from the one-shot programs at the largest size run.
    for (auto it = AllPairedRuns().rbegin(); it != AllPairedRuns().rend(); ++it) {
      if (it->first.first == "Store") continue;
      const std::vector<long> ours = it->second.ResidentAtStart("Library"), theirs = it->second.ResidentAtStart("Sqlite");
      line("Resident memory before any work, library / SQLite (" + Mebibytes(Median(ours)) + " against " +
               Mebibytes(Median(theirs)) + ")",
           "any", static_cast<double>(Median(ours)) / static_cast<double>(Median(theirs)), 2.0, "x");
      break;
    }
    for (const PeakRow& row : PeakRows())
      if (row.size >= 100000)
        line("Peak memory in a program of its own, " + row.workload + ", library / SQLite with mmap",
             std::to_string(row.size), static_cast<double>(row.library) / static_cast<double>(row.sqliteMapped), 1.0,
             "");
  }

  std::map<RowKey, std::map<std::string, double>> times;
};

// ---------------------------------------------------------------------------------
// Peak memory of each side (`--memory`), the earlier measure: each side at each size
// runs alone in a child process of its own, so that neither side's memory, nor a
// process-wide cache, is counted for the other. A child draws the bank's keys (the same
// data on both sides: the baseline, nothing stored yet), then fills its side's store and
// runs that side of every workload above once over: reads, finds, system and group
// searches, the index build (REINDEX), stores at FULL, deleting 30 % of the sets and the
// pack (VACUUM). Peak = the child's high-water resident size (VmHWM) once its last step
// is done (not at its exit, where the destructors of the libraries loaded bring code
// pages back in); own = peak minus the resident size at the baseline. Code pages count
// for the side that runs them: a forked child maps in again only the pages it touches.

struct MemoryMark {
  char after[24] = {};
  long resident = 0, highWater = 0, anon = 0, file = 0;  // KiB, from /proc/self/status
  long heap = 0;  // KiB allocated through malloc and not freed
};

MemoryMark TakeMark(const char* after) {
  MemoryMark mark;
  std::snprintf(mark.after, sizeof mark.after, "%s", after);
  mark.resident = quelbar::bench::StatusKiB("VmRSS:");
  mark.highWater = quelbar::bench::StatusKiB("VmHWM:");
  mark.anon = quelbar::bench::StatusKiB("RssAnon:");
  mark.file = quelbar::bench::StatusKiB("RssFile:");
  const struct mallinfo2 info = ::mallinfo2();
  mark.heap = static_cast<long>((info.uordblks + info.hblkhd) / 1024);
  return mark;
}

constexpr int kMemoryRepeats = 50;

void LibraryMemoryWork(Bank& bank, std::vector<MemoryMark>& marks) {
  bank.Fill(kLibrarySide);
  marks.push_back(TakeMark("fill"));
  {
    ParameterDBAccess db(0, true);
    TParameterDataset ds;
    for (int n : Picks(bank.size, 4096, 11)) LibraryRead(db, n, ds);
    marks.push_back(TakeMark("read"));
  }
  for (int i = 0; i < kMemoryRepeats; ++i) {
    LibraryFind(LocationZeroOnly(), bank.rare, bank.rareEq);
    LibraryFind(LocationZeroOnly(), bank.common, bank.commonEq);
  }
  marks.push_back(TakeMark("find"));
  {
    quelbar::ReadParameterDB reader(0);
    quelbar::TParameterIndexFile index(0, &reader);
    for (int i = 0; i < kMemoryRepeats; ++i) {
      for (const SystemQuery& q : SystemQueries()) LibraryFindSystem(index, q);
      for (const GroupQuery& q : GroupQueries()) LibraryFindByGroups(index, q);
    }
    marks.push_back(TakeMark("system searches"));
  }
  BuildIndex(bank.folder + "build.inx");
  std::filesystem::remove(bank.folder + "build.inx");
  marks.push_back(TakeMark("build"));
  {
    LibraryStores stores(bank);
    for (int i = 0; i < kStores; ++i) stores.StoreNext();
    marks.push_back(TakeMark("store"));
  }
  const std::string holey = bank.folder + "holey.zyr";
  MakeHoleyLibrary(bank, holey);
  marks.push_back(TakeMark("delete 30 %"));
  {
    TKeyValueDBAccess db(holey, kPlainLocation, 0);
    if (!db.PackDatabase(true)) std::abort();
    marks.push_back(TakeMark("pack"));
  }
}

void SqliteMemoryWork(Bank& bank, std::vector<MemoryMark>& marks) {
  bank.Fill(kSqliteSide);
  marks.push_back(TakeMark("fill"));
  {
    SqliteBank sql(bank.SqlitePath());
    TParameterDataset ds;
    for (int n : Picks(bank.size, 4096, 11)) SqliteRead(sql, n, ds);
    marks.push_back(TakeMark("read"));
  }
  {
    SqliteBank sql(bank.SqlitePath());
    for (int i = 0; i < kMemoryRepeats; ++i) {
      SqliteFind(sql, bank.rare, bank.rareEq);
      SqliteFind(sql, bank.common, bank.commonEq);
    }
    marks.push_back(TakeMark("find"));
  }
  {
    SqliteBank sql(bank.SqlitePath());
    for (int i = 0; i < kMemoryRepeats; ++i) {
      for (const SystemQuery& q : SystemQueries()) {
        SqliteFindSystemJoined(sql, q);
        SqliteFindSystemGrouped(sql, q);
      }
      for (const GroupQuery& q : GroupQueries()) SqliteFindByGroups(sql, q);
    }
    marks.push_back(TakeMark("system searches"));
  }
  {
    SqliteBank sql(bank.SqlitePath());
    sql.Exec("REINDEX");
    sql.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    marks.push_back(TakeMark("build"));
  }
  {
    SqliteStores stores(bank, "FULL");
    for (int i = 0; i < kStores; ++i) stores.StoreNext();
    marks.push_back(TakeMark("store"));
  }
  const std::string holey = bank.folder + "holey.sqlite";
  MakeHoleySqlite(bank, holey);
  marks.push_back(TakeMark("delete 30 %"));
  {
    SqliteBank sql(holey);
    sql.Exec("VACUUM");
    marks.push_back(TakeMark("pack"));
  }
}

struct MemorySide {
  const char* name;
  void (*work)(Bank&, std::vector<MemoryMark>&);
};
constexpr MemorySide kMemorySides[] = {{"library", LibraryMemoryWork}, {"SQLite", SqliteMemoryWork}};

struct MemoryRow {
  const char* side;
  int sets;
  std::vector<MemoryMark> marks;  // the first at the baseline, the last after the last step
  long Peak() const { return marks.back().highWater; }
  long Baseline() const { return marks.front().resident; }
};

std::vector<MemoryMark> RunSide(const MemorySide& side, int size) {
  std::vector<MemoryMark> marks;
  Bank bank(size);
  marks.push_back(TakeMark("bank data"));
  side.work(bank, marks);
  return marks;
}

// In a child process of its own; false if it failed.
bool RunSideAlone(const MemorySide& side, int size, MemoryRow& row) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(fds[0]);
    const std::vector<MemoryMark> marks = RunSide(side, size);
    const auto bytes = static_cast<ssize_t>(marks.size() * sizeof(MemoryMark));
    const bool written = ::write(fds[1], marks.data(), static_cast<std::size_t>(bytes)) == bytes;
    ::close(fds[1]);
    std::exit(written ? 0 : 1);  // exit, not _exit: the bank's folder is removed
  }
  ::close(fds[1]);
  row = MemoryRow{side.name, size, {}};
  MemoryMark mark;
  while (::read(fds[0], &mark, sizeof mark) == static_cast<ssize_t>(sizeof mark)) row.marks.push_back(mark);
  ::close(fds[0]);
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !row.marks.empty();
}

void PrintMemory(const std::vector<MemoryRow>& rows) {
  std::printf(
      "\nPeak memory, each side alone in its own process (MB = 2^20 bytes). Baseline: resident\n"
      "once the bank's keys are drawn in memory (the same data on both sides), before the\n"
      "side touches its store; own = peak - baseline.\n\n"
      "| side | sets | peak RSS | baseline | own |\n|---|---:|---:|---:|---:|\n");
  for (const MemoryRow& row : rows)
    std::printf("| %s | %d | %s | %s | %s |\n", row.side, row.sets, Mebibytes(row.Peak()).c_str(),
                Mebibytes(row.Baseline()).c_str(), Mebibytes(row.Peak() - row.Baseline()).c_str());
  std::printf(
      "\nHigh water after each step, and what is resident at its end, its files and connections\n"
      "still open (anonymous memory; file pages mapped, SQLite's memory-mapped reads among them),\n"
      "and the memory allocated and not freed then (heap in use):\n\n"
      "| side | sets | after | high water | resident anon | resident file | heap in use |\n"
      "|---|---:|---|---:|---:|---:|---:|\n");
  for (const MemoryRow& row : rows)
    for (const MemoryMark& mark : row.marks)
      std::printf("| %s | %d | %s | %s | %s | %s | %s |\n", row.side, row.sets, mark.after,
                  Mebibytes(mark.highWater).c_str(), Mebibytes(mark.anon).c_str(), Mebibytes(mark.file).c_str(),
                  Mebibytes(mark.heap).c_str());
}

// `--memory`: every side at both sizes, each in a child process. `--memory <side> <sets>`
// (side library or SQLite): that one run in this process, for a heap profiler.
int MeasureMemory(int argc, char** argv) {
  std::vector<MemoryRow> rows;
  if (argc == 4) {
    for (const MemorySide& side : kMemorySides)
      if (strcasecmp(side.name, argv[2]) == 0) {
        const int size = std::atoi(argv[3]);
        rows.push_back(MemoryRow{side.name, size, RunSide(side, size)});
      }
  } else {
    for (int size : {10000, 100000})
      for (const MemorySide& side : kMemorySides) {
        MemoryRow row;
        if (!RunSideAlone(side, size, row)) {
          std::fprintf(stderr, "memory run of %s at %d sets failed\n", side.name, size);
          return 1;
        }
        rows.push_back(std::move(row));
      }
  }
  if (rows.empty()) {
    std::fprintf(stderr, "usage: %s --memory [library|SQLite <sets>]\n", argv[0]);
    return 1;
  }
  PrintMemory(rows);
  return 0;
}

// Takes --sets=a,b,c out of the arguments; false when its list is not numbers.
bool TakeSizes(int& argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--sets=", 7) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    SelectedSizes().clear();
    for (const char* p = argv[i] + 7; *p;) {
      char* end = nullptr;
      const long n = std::strtol(p, &end, 10);
      if (end == p || n < 1000 || n > 10000000) return false;
      SelectedSizes().push_back(static_cast<int>(n));
      p = *end == ',' ? end + 1 : end;
      if (*end && *end != ',') return false;
    }
  }
  argc = kept;
  return !SelectedSizes().empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--memory") == 0) {
    Files();
    return MeasureMemory(argc, argv);
  }
  if (!TakeSizes(argc, argv)) {
    std::fprintf(stderr, "--sets takes numbers of sets (1000 to 10^7) separated by commas\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Files();
  RegisterWorkloads();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
