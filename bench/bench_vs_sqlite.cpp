// The parameter database and its index side by side with SQLite, on one seeded bank
// of parameter sets, at 10^4 and 10^5 sets, in one process and on one file system.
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
// before it is timed. The program ends with the table of ratios, library time over
// the fastest SQLite setup at synchronous=FULL.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <sys/wait.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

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

namespace {

using quelbar::ParameterDBAccess;
using quelbar::STLVector;
using quelbar::TKeyValueDBAccess;
using quelbar::TParameterDataset;
using quelbar::TQWIndexFile;
using quelbar::test::FaultFileSystem;

constexpr int kComponents = 5000;
constexpr int kEquations = 300;
constexpr int kPlainLocation = 9;  // a path taken as it is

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

struct BankSet {
  std::vector<int> components;
  int eqid = 0;
  bool recommended = false;
  std::string text;
};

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
  for (std::size_t k = 0; k < count; ++k) ds.SetValue("C" + std::to_string(k + 1), std::to_string(set.components[k]));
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

// ---------------------------------------------------------------------------------
// SQLite.

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
    std::abort();
  }
}

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db(db) {
    Check(sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr), db, sql.c_str());
  }
  ~Statement() { sqlite3_finalize(statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, int value) {
    Check(sqlite3_bind_int(statement, i, value), db, "bind");
    return *this;
  }
  Statement& Bind(int i, const std::string& blob) {
    Check(sqlite3_bind_blob(statement, i, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC), db, "bind");
    return *this;
  }
  bool Step() {
    const int rc = sqlite3_step(statement);
    Check(rc, db, "step");
    return rc == SQLITE_ROW;
  }
  void Run() {
    while (Step()) {
    }
    Reset();
  }
  void Reset() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
  int Int(int column) { return sqlite3_column_int(statement, column); }
  std::string Blob(int column) {
    const void* data = sqlite3_column_blob(statement, column);
    return std::string(static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
  }
  // Every first column of the result, as ints.
  std::vector<int> Ints() {
    std::vector<int> values;
    while (Step()) values.push_back(Int(0));
    Reset();
    return values;
  }

 private:
  sqlite3* db;
  sqlite3_stmt* statement = nullptr;
};

class SqliteBank {
 public:
  explicit SqliteBank(const std::string& path, const char* synchronous = "FULL") {
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db, "open");
    Exec("PRAGMA journal_mode=WAL");
    Exec(std::string("PRAGMA synchronous=") + synchronous);
    Exec("PRAGMA mmap_size=1073741824");  // reads straight from the page cache
  }
  ~SqliteBank() {
    statements.clear();
    sqlite3_close_v2(db);
  }
  SqliteBank(const SqliteBank&) = delete;
  SqliteBank& operator=(const SqliteBank&) = delete;

  void Exec(const std::string& sql) { Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str()); }

  void CreateSchema() {
    Exec("CREATE TABLE params(setnum INTEGER PRIMARY KEY, eqid INTEGER, autoselect INTEGER, ncomp INTEGER, text BLOB)");
    Exec(
        "CREATE TABLE comps(comp INTEGER, ncomp INTEGER, eqid INTEGER, setnum INTEGER, "
        "PRIMARY KEY(comp, ncomp, eqid, setnum)) WITHOUT ROWID");
    Exec("CREATE INDEX params_eqid ON params(eqid, setnum)");
  }

  // One statement per text, prepared once.
  Statement& Prepared(const std::string& sql) {
    auto it = statements.find(sql);
    if (it == statements.end()) it = statements.emplace(sql, std::make_unique<Statement>(db, sql)).first;
    return *it->second;
  }

  // Stores one set in a transaction of its own (unless one is open) and returns its number.
  int Store(const BankSet& set, bool ownTransaction) {
    if (ownTransaction) Prepared("BEGIN").Run();
    Prepared("INSERT INTO params(eqid, autoselect, ncomp, text) VALUES(?1, ?2, ?3, ?4)")
        .Bind(1, set.eqid)
        .Bind(2, set.recommended ? 1 : 0)
        .Bind(3, static_cast<int>(set.components.size()))
        .Bind(4, set.text)
        .Run();
    const int n = static_cast<int>(sqlite3_last_insert_rowid(db));
    Statement& comp = Prepared("INSERT INTO comps(comp, ncomp, eqid, setnum) VALUES(?1, ?2, ?3, ?4)");
    for (int c : set.components)
      comp.Bind(1, c).Bind(2, static_cast<int>(set.components.size())).Bind(3, set.eqid).Bind(4, n).Run();
    if (ownTransaction) Prepared("COMMIT").Run();
    return n;
  }

  sqlite3* Handle() { return db; }

 private:
  sqlite3* db = nullptr;
  std::map<std::string, std::unique_ptr<Statement>> statements;
};

std::string InList(const std::vector<int>& values) {
  std::string list;
  for (int v : values) list += (list.empty() ? "" : ",") + std::to_string(v);
  return list;
}

// ---------------------------------------------------------------------------------
// One bank per size: the library's database and index in the folder of location 0,
// and the SQLite file beside them.

// Which stores a bank is written into: both for the timed runs, one alone for the
// memory of one side (see MeasureMemory).
enum Sides : unsigned { kLibrarySide = 1, kSqliteSide = 2, kBothSides = 3 };

struct Bank {
  // The bank's sets, drawn from the seed, and its queries: nothing is stored yet.
  explicit Bank(int count) : indexed(count) {
    folder = Locations().root() + "/bank" + std::to_string(count) + "/";
    storeFolder = Locations().root() + "/store" + std::to_string(count) + "/";
    std::filesystem::create_directories(storeFolder);
    std::filesystem::create_directories(folder);
    // A location whose stores keep its index current holds, on average, half the bound
    // of sets above the index: every search scans them.
    newer = quelbar::TParameterDBIO::kDefaultMaxSetsNewerThanIndex / 2;
    size = indexed + newer;
    std::mt19937_64 random(20261214u + static_cast<unsigned>(count));
    sets.resize(static_cast<std::size_t>(size) + 1);  // sets[n] is set n; sets[0] unused
    for (int n = 1; n <= size; ++n) MakeDataset(random, sets[static_cast<std::size_t>(n)]);
    ChooseQueries();
  }

  // Stores the sets: the first `indexed` of them, the index, then the newer ones.
  void Fill(unsigned sides) {
    Activate();
    SyncsOff quiet;
    if (sides & kLibrarySide) {
      auto store = [&](int from, int to) {
        ParameterDBAccess db(0, false);
        for (int n = from; n <= to; ++n) {
          TParameterDataset ds(sets[static_cast<std::size_t>(n)].text);
          if (db.AddDataset(ds) != n) std::abort();
        }
      };
      store(1, indexed);
      if (!quelbar::RebuildParameterIndex(0)) std::abort();
      store(indexed + 1, size);
    }
    if (sides & kSqliteSide) {
      {
        SqliteBank sql(SqlitePath());
        sql.CreateSchema();
        sql.Exec("BEGIN");
        for (int n = 1; n <= indexed; ++n)
          if (sql.Store(sets[static_cast<std::size_t>(n)], false) != n) std::abort();
        sql.Exec("COMMIT");
        sql.Exec("ANALYZE");
        sql.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
      }
      SqliteBank sql(SqlitePath());
      for (int n = indexed + 1; n <= size; ++n)
        if (sql.Store(sets[static_cast<std::size_t>(n)], true) != n) std::abort();
    }
  }

  // Points location 0 at this bank's folder.
  void Activate() const { Locations().SetEnv("@ZYRPTH", folder); }
  // Points location 0 at a fresh copy of the bank for workloads that store, and gives
  // the path of the SQLite copy beside it.
  std::string ActivateCopy() const {
    for (const char* name : {ParameterDBAccess::kFileName, "Parameter.inx", "bank.sqlite"})
      if (std::filesystem::exists(folder + name))  // a bank of one side holds that side's files only
        std::filesystem::copy_file(folder + name, storeFolder + name, std::filesystem::copy_options::overwrite_existing);
    for (const char* name : {"bank.sqlite-wal", "bank.sqlite-shm"}) std::filesystem::remove(storeFolder + name);
    // The fresh copies (and the bank, filled without syncs) go to disk before anything is
    // timed: otherwise the first flush of a store writes back the whole copied database
    // (60 MB at 10^5 sets) and the disk is busy writing back the rest meanwhile, a cost
    // of this harness that grows with the bank, not of a store.
    SyncFileSystemOf(storeFolder);
    Locations().SetEnv("@ZYRPTH", storeFolder);
    return storeFolder + "bank.sqlite";
  }

  std::string DatabasePath() const { return folder + ParameterDBAccess::kFileName; }
  std::string IndexPath() const { return folder + "Parameter.inx"; }
  std::string SqlitePath() const { return folder + "bank.sqlite"; }

  // A rare and a very common component, each with an equation id that some set of
  // that component alone carries.
  void ChooseQueries() {
    std::map<int, int> slots;
    for (int n = 1; n <= size; ++n)
      for (int c : sets[n].components) ++slots[c];
    std::map<int, std::map<int, int>> alone;  // component -> eqid -> sets of it alone
    for (int n = 1; n <= size; ++n)
      if (sets[n].components.size() == 1) ++alone[sets[n].components[0]][sets[n].eqid];
    auto bestEquation = [&](int c) {
      const auto& byEq = alone[c];
      return std::max_element(byEq.begin(), byEq.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    };
    rare = 0;
    for (const auto& [c, byEq] : alone)
      if (rare == 0 || slots[c] < slots[rare]) rare = c;
    rareEq = bestEquation(rare);
    common = 1;
    commonEq = bestEquation(common);
  }

  int size = 0;  // sets in all
  int indexed = 0;  // sets the index file covers
  int newer = 0;
  std::string folder;
  std::string storeFolder;
  std::vector<BankSet> sets;
  int rare = 0, rareEq = 0, common = 1, commonEq = 0;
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

// ---------------------------------------------------------------------------------
// Read a set by number, both connections kept open.

std::vector<int> Picks(int size, int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(1, size);
  std::vector<int> numbers(static_cast<std::size_t>(count));
  for (int& n : numbers) n = pick(random);
  return numbers;
}

void LibraryRead(ParameterDBAccess& db, int n, TParameterDataset& ds) {
  if (!db.ReadDataset(n, ds)) std::abort();
}

void SqliteRead(SqliteBank& sql, int n, TParameterDataset& ds) {
  Statement& select = sql.Prepared("SELECT text FROM params WHERE setnum = ?1");
  select.Bind(1, n);
  if (!select.Step()) std::abort();
  ds.ParseText(select.Blob(0));
  select.Reset();
}

void CheckReads(Bank& bank, ParameterDBAccess& db, SqliteBank& sql) {
  TParameterDataset a, b;
  for (int n : Picks(bank.size, 200, 7)) {
    LibraryRead(db, n, a);
    SqliteRead(sql, n, b);
    if (a.GetKeyValuePairs() != b.GetKeyValuePairs()) Differ("read by number");
  }
}

void BM_Read_Library(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  ParameterDBAccess db(0, true);
  SqliteBank sql(bank.SqlitePath());
  CheckReads(bank, db, sql);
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
  const std::string text = "SELECT setnum FROM comps WHERE comp IN (" + InList(q.components) + ") AND ncomp " +
                           (q.exact ? "= " : ">= ") + n + " GROUP BY setnum HAVING count(*) = " + n +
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

// A self-join driven by the rarest component: its rows are walked, and each further
// component is one probe of the key (comp, ncomp, eqid, setnum), since a set's count and
// equation id are the same on all its rows. CROSS JOIN keeps the order given.
std::vector<int> SqliteFindSystemJoined(SqliteBank& sql, const SystemQuery& q) {
  static std::map<sqlite3*, std::map<int, int>> rowsOf;
  auto& rows = rowsOf.try_emplace(sql.Handle(), std::map<int, int>()).first->second;
  if (rows.empty()) rows = ComponentRows(sql);
  std::vector<int> order = q.components;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rows[a] < rows[b]; });
  const std::string n = std::to_string(q.components.size());
  std::string from = "comps a0", where = "a0.comp = " + std::to_string(order[0]) + " AND a0.ncomp " +
                                         (q.exact ? "= " : ">= ") + n;
  for (std::size_t k = 1; k < order.size(); ++k) {
    const std::string a = "a" + std::to_string(k);
    from += " CROSS JOIN comps " + a;
    where += " AND " + a + ".comp = " + std::to_string(order[k]) + " AND " + a + ".ncomp = a0.ncomp AND " + a +
             ".eqid = a0.eqid AND " + a + ".setnum = a0.setnum";
  }
  return sql.Prepared("SELECT a0.setnum FROM " + from + " WHERE " + where + " ORDER BY a0.setnum").Ints();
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

// A data set matches when the groups it covers (one different component each; the
// groups are disjoint) are all of them, or are as many as its own components.
std::vector<int> SqliteFindByGroups(SqliteBank& sql, const GroupQuery& q) {
  std::vector<int> all;
  std::string which = "CASE";
  for (std::size_t g = 0; g < q.groups.size(); ++g) {
    std::vector<int> members(q.groups[g].begin(), q.groups[g].end());
    all.insert(all.end(), members.begin(), members.end());
    which += " WHEN c.comp IN (" + InList(members) + ") THEN " + std::to_string(g);
  }
  which += " END";
  const std::string t = std::to_string(q.groups.size());
  // The component count sits on every row: no join with params.
  std::string bounds = "c.ncomp >= " + std::to_string(q.minComponents);
  if (q.maxComponents > 0) bounds += " AND c.ncomp <= " + std::to_string(q.maxComponents);
  const std::string text = "SELECT c.setnum FROM comps c WHERE c.comp IN (" + InList(all) + ") AND " + bounds +
                           " GROUP BY c.setnum HAVING count(DISTINCT " + which + ") IN (" + t +
                           ", max(c.ncomp)) ORDER BY c.setnum";
  return sql.Prepared(text).Ints();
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
  Statement& select = sql.Prepared(
      "SELECT p.setnum, p.text FROM comps c JOIN params p ON p.setnum = c.setnum "
      "WHERE c.comp = ?1 AND c.ncomp = 1 AND c.eqid = ?2 ORDER BY c.setnum");
  select.Bind(1, component).Bind(2, eqid);
  std::vector<TParameterDataset> found;
  while (select.Step()) {
    found.emplace_back();
    found.back().ParseText(select.Blob(1));
    found.back().SetSetNumAndLocation(select.Int(0), 0);
  }
  select.Reset();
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
    bank.ActivateCopy();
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
      : bank(bank), sql(bank.ActivateCopy(), synchronous), sets(NewSets(kStores)) {}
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
// The same without flushes on either side: what the flushes cost.
void BM_StoreUnflushed_Library(benchmark::State& state) { StoreLibrary(state, false); }
void BM_StoreUnflushed_Sqlite(benchmark::State& state) { StoreSqlite(state, "OFF"); }

// The rebuild a store runs once too many sets lie above the index, from the index the
// process wrote last plus the newer sets (no SQLite counterpart: reported alone).
void BM_IndexRebuild_Library(benchmark::State& state) {
  Bank& bank = TheBank(static_cast<int>(state.range(0)));
  bank.ActivateCopy();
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
// Registration: every workload at both sizes, SQLite first so that the library's
// check can rely on what SQLite's run prepared.

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(10000)->Arg(100000)->UseRealTime(); }

BENCHMARK(BM_Store_Library)->Apply(Sizes)->Iterations(kStores);
BENCHMARK(BM_Store_Sqlite)->Apply(Sizes)->Iterations(kStores);
BENCHMARK(BM_Store_SqliteNormal)->Apply(Sizes)->Iterations(kStores);
BENCHMARK(BM_StoreUnflushed_Library)->Apply(Sizes)->Iterations(kStores);
BENCHMARK(BM_StoreUnflushed_Sqlite)->Apply(Sizes)->Iterations(kStores);
BENCHMARK(BM_FindRare_Library)->Apply(Sizes);
BENCHMARK(BM_FindRare_Sqlite)->Apply(Sizes);
BENCHMARK(BM_FindCommon_Library)->Apply(Sizes);
BENCHMARK(BM_FindCommon_Sqlite)->Apply(Sizes);
BENCHMARK(BM_Read_Library)->Apply(Sizes);
BENCHMARK(BM_Read_Sqlite)->Apply(Sizes);
BENCHMARK(BM_FindSystems_Library)->Apply(Sizes);
BENCHMARK(BM_FindSystems_SqliteSelfJoin)->Apply(Sizes);
BENCHMARK(BM_FindSystems_SqliteGroupBy)->Apply(Sizes);
BENCHMARK(BM_FindByGroups_Library)->Apply(Sizes);
BENCHMARK(BM_FindByGroups_Sqlite)->Apply(Sizes);
BENCHMARK(BM_Build_Library)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Build_Sqlite)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexRebuild_Library)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(16);
BENCHMARK(BM_Pack_Sqlite)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pack_Library)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------------------------
// The table of ratios, printed after the usual report.

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.benchmark_name();  // BM_<workload>_<side>/<size>/real_time
      const std::size_t slash = name.find('/');
      const std::string head = name.substr(0, slash);
      const std::size_t side = head.rfind('_');
      const std::string size = name.substr(slash + 1, name.find('/', slash + 1) - slash - 1);
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      times[{head.substr(3, side - 3), size}][head.substr(side + 1)] = seconds;
    }
  }
  // Ratio = library time over the fastest SQLite setup at synchronous=FULL (the
  // library's durability); the NORMAL store is shown beside it with its own ratio.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\n| workload | sets | library | SQLite NORMAL | vs NORMAL | SQLite FULL (fastest setup) | ratio |\n"
        "|---|---:|---:|---:|---:|---:|---:|\n");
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
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.2f", lib->second / it->second);
        normalRatio = buffer;
      }
      std::string setup = Human(fastest->second);
      if (fastest->first != "Sqlite") setup += " (" + fastest->first.substr(6) + ")";
      std::printf("| %s | %s | %s | %s | %s | %s | %.2f |\n", key.first.c_str(), key.second.c_str(),
                  Human(lib->second).c_str(), normal.c_str(), normalRatio.c_str(), setup.c_str(),
                  lib->second / fastest->second);
    }
  }

 private:
  static std::string Human(double seconds) {
    char buffer[32];
    if (seconds >= 1e-3)
      std::snprintf(buffer, sizeof buffer, "%.2f ms", seconds * 1e3);
    else
      std::snprintf(buffer, sizeof buffer, "%.1f us", seconds * 1e6);
    return buffer;
  }
  std::map<std::pair<std::string, std::string>, std::map<std::string, double>> times;
};

// ---------------------------------------------------------------------------------
// Peak memory of each side (`--memory`): each side at each size runs alone in a child
// process of its own, so that neither side's memory, nor a process-wide cache, is
// counted for the other. A child draws the bank's sets (the same data on both sides:
// the baseline, nothing stored yet), then fills its side's store and runs that side of
// every workload above once over: reads, finds, system and group searches, the index
// build (REINDEX), stores at FULL, deleting 30 % of the sets and the pack (VACUUM).
// Peak = the child's high-water resident size (VmHWM) once its last step is done (not
// at its exit, where the destructors of the libraries loaded bring code pages back in);
// own = peak minus the resident size at the baseline. Code pages count for the side
// that runs them: a forked child maps in again only the pages it touches.

struct MemoryMark {
  char after[24] = {};
  long resident = 0, highWater = 0, anon = 0, file = 0;  // KiB, from /proc/self/status
  long heap = 0;  // KiB allocated through malloc and not freed
};

MemoryMark TakeMark(const char* after) {
  MemoryMark mark;
  std::snprintf(mark.after, sizeof mark.after, "%s", after);
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) std::abort();
  char line[256];
  const std::pair<const char*, long*> fields[] = {
      {"VmRSS:", &mark.resident}, {"VmHWM:", &mark.highWater}, {"RssAnon:", &mark.anon}, {"RssFile:", &mark.file}};
  while (std::fgets(line, sizeof line, status))
    for (const auto& [name, value] : fields)
      if (std::strncmp(line, name, std::strlen(name)) == 0) *value = std::atol(line + std::strlen(name));
  std::fclose(status);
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

std::string Mebibytes(long kib) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(kib) / 1024.0);
  return buffer;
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
      "once the bank's sets are drawn in memory (the same data on both sides), before the\n"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--memory") == 0) {
    Files();
    return MeasureMemory(argc, argv);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Files();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
