// The SQLite side of the side-by-side benchmarks: the tuned schema, a connection with
// its prepared statements, and the statements each workload runs. SQLite only: the
// one-shot program of the SQLite side includes it without the library.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BankSet.h"

namespace quelbar::bench {

inline void Check(int rc, sqlite3* db, const char* what) {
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

// Memory-mapped reads of up to 1 GiB (more than the largest bank's file): reads
// straight from the page cache. 0 turns them off.
constexpr long long kSqliteMmapBytes = 1LL << 30;

class SqliteBank {
 public:
  explicit SqliteBank(const std::string& path, const char* synchronous = "FULL", long long mmapBytes = kSqliteMmapBytes) {
    Check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), db, "open");
    Exec("PRAGMA journal_mode=WAL");
    Exec(std::string("PRAGMA synchronous=") + synchronous);
    Exec("PRAGMA mmap_size=" + std::to_string(mmapBytes));
  }
  ~SqliteBank() {
    statements.clear();
    sqlite3_close_v2(db);
  }
  SqliteBank(const SqliteBank&) = delete;
  SqliteBank& operator=(const SqliteBank&) = delete;

  // The last connection to close leaves the WAL to a later checkpoint instead of
  // writing it back and flushing the database file: a one-shot writer's cheaper close.
  void KeepWalOnClose() { Check(sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr), db, "config"); }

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

inline std::string InList(const std::vector<int>& values) {
  std::string list;
  for (int v : values) {
    if (!list.empty()) list += ',';
    list += std::to_string(v);
  }
  return list;
}

// The sets of one component alone with one equation id, in set order: row(setnum, text).
template <class Row>
void SqliteFindRows(SqliteBank& sql, int component, int eqid, Row row) {
  Statement& select = sql.Prepared(
      "SELECT p.setnum, p.text FROM comps c JOIN params p ON p.setnum = c.setnum "
      "WHERE c.comp = ?1 AND c.ncomp = 1 AND c.eqid = ?2 ORDER BY c.setnum");
  select.Bind(1, component).Bind(2, eqid);
  while (select.Step()) row(select.Int(0), select.Blob(1));
  select.Reset();
}

// The record text of set n; false when there is none.
inline bool SqliteReadText(SqliteBank& sql, int n, std::string& text) {
  Statement& select = sql.Prepared("SELECT text FROM params WHERE setnum = ?1");
  select.Bind(1, n);
  const bool found = select.Step();
  if (found) text = select.Blob(0);
  select.Reset();
  return found;
}

// A system search as a self-join driven by the first component given (the rarest, as
// the caller orders them from its statistics): its rows are walked, and each further
// component is one probe of the key (comp, ncomp, eqid, setnum), since a set's count
// and equation id are the same on all its rows. CROSS JOIN keeps the order given.
inline std::vector<int> SqliteFindSystemInOrder(SqliteBank& sql, const std::vector<int>& order, bool exact) {
  std::string from = "comps a0", where = "a0.comp = ";
  where += std::to_string(order[0]);
  where += exact ? " AND a0.ncomp = " : " AND a0.ncomp >= ";
  where += std::to_string(order.size());
  for (std::size_t k = 1; k < order.size(); ++k) {
    std::string a = "a";
    a += std::to_string(k);
    from += " CROSS JOIN comps " + a;
    where += " AND " + a + ".comp = " + std::to_string(order[k]) + " AND " + a + ".ncomp = a0.ncomp AND " + a +
             ".eqid = a0.eqid AND " + a + ".setnum = a0.setnum";
  }
  return sql.Prepared("SELECT a0.setnum FROM " + from + " WHERE " + where + " ORDER BY a0.setnum").Ints();
}

// A data set matches when the groups it covers (one different component each; the
// groups are disjoint) are all of them, or are as many as its own components.
inline std::vector<int> SqliteFindByGroupsOf(SqliteBank& sql, const std::vector<std::vector<int>>& groups,
                                             int minComponents, int maxComponents) {
  std::vector<int> all;
  std::string which = "CASE";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    all.insert(all.end(), groups[g].begin(), groups[g].end());
    which += " WHEN c.comp IN (" + InList(groups[g]) + ") THEN " + std::to_string(g);
  }
  which += " END";
  const std::string t = std::to_string(groups.size());
  // The component count sits on every row: no join with params.
  std::string bounds = "c.ncomp >= " + std::to_string(minComponents);
  if (maxComponents > 0) bounds += " AND c.ncomp <= " + std::to_string(maxComponents);
  const std::string text = "SELECT c.setnum FROM comps c WHERE c.comp IN (" + InList(all) + ") AND " + bounds +
                           " GROUP BY c.setnum HAVING count(DISTINCT " + which + ") IN (" + t +
                           ", max(c.ncomp)) ORDER BY c.setnum";
  return sql.Prepared(text).Ints();
}

}  // namespace quelbar::bench
