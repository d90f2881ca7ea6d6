#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/ReadParameterDB.h"
#include "paramdb/TParameterIndexFile.h"
#include "services/TQWError.h"
#include "tests/paramdb/KeyValueDBTestSupport.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

class ReadParameterDBTest : public ParameterFolders {
 protected:
  // Set n of location 1 as reading it alone through the database and parsing it gives
  // it: its components and equation id, or nothing for a set that cannot be read.
  static std::pair<std::vector<int>, int> ReadAlone(int n) {
    ParameterDBAccess db(1, true);
    TParameterDataset ds;
    std::vector<int> components;
    try {
      if (db.ReadDataset(n, ds)) {
        ds.ReadComponents(components);
        return {components, ds.GetEqID()};
      }
    } catch (const TBasicKeyValueDBDatasetError&) {
    } catch (const TParameterDatasetError&) {
    }
    return {{}, 0};
  }
  // The current set's keys; what the reader appends of them (as an index's snapshot of
  // the sets above it takes them) must be what it gives.
  static std::pair<std::vector<int>, int> Current(ReadParameterDB& reader) {
    std::vector<int> components = reader.GetComponents();
    const std::set<int> key2s = reader.GetKey2Set();
    std::vector<int> appended{-5};
    reader.AppendComponents(appended);
    EXPECT_EQ(std::vector<int>(appended.begin() + 1, appended.end()), components);
    appended.assign(1, -5);
    reader.AppendKey2s(appended);
    EXPECT_EQ(std::vector<int>(appended.begin() + 1, appended.end()), std::vector<int>(key2s.begin(), key2s.end()));
    return {std::move(components), reader.GetKey2()};
  }
  // Every way of visiting sets 1..count reads each as ReadAlone does: a scan from First,
  // GoTo of each number, and GoTo of a number followed by Next calls.
  static void ExpectEveryVisitReadsAlone(int count) {
    std::vector<std::pair<std::vector<int>, int>> alone(static_cast<std::size_t>(count) + 1);
    for (int n = 1; n <= count; ++n) alone[static_cast<std::size_t>(n)] = ReadAlone(n);
    {
      ReadParameterDB scan(1);
      int n = 1;
      for (bool more = scan.First(); more; more = scan.Next(), ++n) {
        ASSERT_LE(n, count);
        EXPECT_EQ(Current(scan), alone[static_cast<std::size_t>(n)]) << "scan, set " << n;
      }
      EXPECT_EQ(n - 1, count);
      EXPECT_FALSE(scan.MissedSets());
    }
    {
      ReadParameterDB reader(1);
      for (int n = count; n >= 1; --n) {
        ASSERT_TRUE(reader.GoTo(n));
        EXPECT_EQ(Current(reader), alone[static_cast<std::size_t>(n)]) << "GoTo, set " << n;
      }
      EXPECT_FALSE(reader.MissedSets());
    }
    for (int from : {1, count / 2, count}) {
      ReadParameterDB reader(1);
      int n = from;
      for (bool more = reader.GoTo(from); more; more = reader.Next(), ++n)
        EXPECT_EQ(Current(reader), alone[static_cast<std::size_t>(n)]) << "GoTo " << from << ", set " << n;
      EXPECT_EQ(n - 1, count);
    }
  }

  // Stores the sets under 1..n of location 1.
  void Store(std::vector<TParameterDataset> sets) {
    ParameterDBAccess db(1, false);
    for (auto& ds : sets) ASSERT_NE(db.AddDataset(ds), 0);
  }
};

TEST_F(ReadParameterDBTest, EmptyDatabaseHasNoFirstSet) {
  ReadParameterDB reader(1);
  EXPECT_FALSE(reader.First());
  EXPECT_FALSE(reader.GoTo(1));
  EXPECT_FALSE(reader.GoTo(7));
  EXPECT_TRUE(reader.IsValid());
}

TEST_F(ReadParameterDBTest, ScanWalksGapsAndKeepsTheLastLoadedSetPastTheEnd) {
  Store({ParameterSet({11}, 1), ParameterSet({12, 13}, 2), ParameterSet({14}, 3), ParameterSet({15}, 4),
         ParameterSet({16, 17}, 5)});
  ParameterDBAccess(1, false).DeleteDataset(3);

  ReadParameterDB reader(1);
  ASSERT_TRUE(reader.First());
  EXPECT_EQ(reader.GetKey2(), 1);
  EXPECT_EQ(reader.GetComponents(), std::vector<int>{11});
  ASSERT_TRUE(reader.Next());
  EXPECT_EQ(reader.GetComponents(), (std::vector<int>{12, 13}));
  ASSERT_TRUE(reader.Next()) << "a deleted set is a gap, not the end";
  EXPECT_EQ(reader.GetKey2(), 0);
  EXPECT_TRUE(reader.GetComponents().empty());
  EXPECT_EQ(reader.GetKey2Set(), std::set<int>{0});
  ASSERT_TRUE(reader.Next());
  ASSERT_TRUE(reader.Next());
  EXPECT_FALSE(reader.Next());
  EXPECT_EQ(reader.GetKey2(), 5);
  EXPECT_EQ(reader.GetComponents(), (std::vector<int>{16, 17}));
}

TEST_F(ReadParameterDBTest, GoToZeroLoadsNothing) {
  Store({ParameterSet({11}, 1)});
  ReadParameterDB reader(1);
  ASSERT_TRUE(reader.First());
  EXPECT_TRUE(reader.GoTo(0));
  EXPECT_EQ(reader.GetKey2(), 0);
  EXPECT_TRUE(reader.GetComponents().empty());
}

TEST_F(ReadParameterDBTest, SetWithoutEquationIdHasKeyMinusOne) {
  Store({ParameterSet({11}, -1)});
  ReadParameterDB reader(1);
  ASSERT_TRUE(reader.First());
  EXPECT_EQ(reader.GetKey2(), -1);
  EXPECT_EQ(reader.GetKey2Set(), std::set<int>{-1});
}

TEST_F(ReadParameterDBTest, SetsAppendedAfterCreationAreNotVisited) {
  Store({ParameterSet({11}, 1)});
  ReadParameterDB reader(1);
  Store({ParameterSet({12}, 2)});
  EXPECT_TRUE(reader.First());
  EXPECT_FALSE(reader.Next());
  EXPECT_FALSE(reader.GoTo(2));
}

// Each damage makes set 2 an empty slot; the sets around it stay readable.
TEST_F(ReadParameterDBTest, UnreadableSetsAreEmptySlots) {
  struct Case {
    const char* what;
    TParameterDataset middle;
    std::int32_t patchedLength;  // 0: the record stays as written
  };
  TParameterDataset noCount = ParameterSet({12}, 2);
  noCount.RemoveKey("COUNT");
  TParameterDataset missingComponent = ParameterSet({12, 13}, 2);
  missingComponent.RemoveKey("C2");
  const Case cases[] = {
      {"no COUNT", noCount, 0},
      {"missing component key", missingComponent, 0},
      {"record length too large", ParameterSet({12}, 2), 200000},
      {"record length too small", ParameterSet({12}, 2), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(privateFolder + "Parameter.zyr");
    Store({ParameterSet({11}, 1), c.middle, ParameterSet({14}, 3)});
    if (c.patchedLength != 0) {
      const std::string file = privateFolder + "Parameter.zyr";
      std::string bytes = ReadWholeFile(file);
      const int offset = ParameterDBAccess(1, true).GetDatasetOffset(2);
      bytes.replace(static_cast<std::size_t>(offset), 4, Word(c.patchedLength));
      WriteWholeFile(file, bytes);
    }
    ReadParameterDB reader(1);
    ASSERT_TRUE(reader.First());
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.GetKey2(), 0);
    EXPECT_TRUE(reader.GetComponents().empty());
    ASSERT_TRUE(reader.Next());
    EXPECT_EQ(reader.GetComponents(), std::vector<int>{14});
    EXPECT_FALSE(reader.Next());
  }
}

// A scan from First (and GoTo with the Next calls after it) reads the records in large
// reads; every set must read as the database alone gives it: records out of file order
// (replaced sets), gaps, records crossing the edge of a read, damaged records.
TEST_F(ReadParameterDBTest, BatchedReadsGiveEverySetAsTheDatabaseAlone) {
  std::vector<TParameterDataset> sets;
  for (int i = 1; i <= 3000; ++i) {
    TParameterDataset ds = ParameterSet({i % 97 + 1, i % 5 + 200}, i % 300 + 1);
    // Now and then a record of tens of kilobytes, so that records straddle reads.
    if (i % 211 == 0) ds.SetValue("BULK", std::string(static_cast<std::size_t>(20000 + i * 7), 'x'));
    if (i % 509 == 0) ds.RemoveKey("COUNT");
    sets.push_back(ds);
  }
  Store(sets);
  {
    ParameterDBAccess db(1, false);
    for (int n = 10; n <= 3000; n += 37) ASSERT_TRUE(db.DeleteDataset(n));
    for (int n = 5; n <= 3000; n += 113) {
      TParameterDataset ds = ParameterSet({n % 13 + 300}, 7);
      ASSERT_TRUE(db.WriteDataset(n, ds, false));  // a new record, further on in the file
    }
  }
  const std::string file = privateFolder + "Parameter.zyr";
  std::string bytes = ReadWholeFile(file);
  for (int n : {1001, 2002}) {
    const int offset = ParameterDBAccess(1, true).GetDatasetOffset(n);
    bytes.replace(static_cast<std::size_t>(offset), 4, Word(n == 1001 ? 200000 : 2));
  }
  WriteWholeFile(file, bytes);

  int loaded = 0;
  for (int n = 1; n <= 3000; ++n) loaded += !ReadAlone(n).first.empty();
  EXPECT_GT(loaded, 2800);
  ExpectEveryVisitReadsAlone(3000);
}

// The scan takes COUNT, C1..Cn and EQID from the record's text without building the
// map; for every text it must give what the parsed set gives.
TEST_F(ReadParameterDBTest, ScannedKeysAreThoseOfTheParsedSet) {
  std::string many = "@BEGIN\nCOUNT=70\n";
  for (int k = 1; k <= 70; ++k) many += "C" + std::to_string(k) + "=" + std::to_string(k * 3) + "\n";
  many += "EQID=4\n@END\n";
  const std::vector<std::string> texts = {
      "@BEGIN\nC1=5\nC2=6\nCOUNT=2\nEQID=3\n@END\n",
      "@BEGIN\nCOUNT=1\nC1=5\nCOUNT=2\nC2=8\nC1=7\nEQID=1\nEQID=9\n@END\n",  // later pairs win
      "@BEGIN\n@COUNT 2\n@C1 11\nC2=12\n@EQID\t5\n@END\n",                    // keys on @ lines
      "C1=9\nCOUNT=1\n@BEGIN\nCOUNT=1\nC1=5\n@END\nC1=6\nEQID=2\n",           // outside the block
      "@BEGIN\nCOUNT=1\nC01=5\n@END\n",                                          // C01 is not C1
      "@BEGIN\nCOUNT=\nEQID=\n@END\n",                                            // empty values
      "@BEGIN\nCOUNT=-1\nC1=1\nC2=2\nEQID=12abc\n@END\n",                      // a huge count
      "@BEGIN\nCOUNT=1x\nC1=abc\nEQID= 7\n@END\n",
      "@BEGIN\r\nCOUNT=1\r\nC1=5\r\nEQID=3\r\n@END\r\n",                  // CR LF
      "@BEGIN\nCOUNT=2\nC1=5\nC3=6\n@END\n",                                    // C2 missing
      "@BEGIN\nCOUNT=1\nC1\nEQID\n@END\n",                                      // keys without =
      "@BEGIN\nC1=5\n@END\n",                                                     // no COUNT
      "COUNT=1\nC1=5\n",                                                           // no block
      "@BEGIN\nCOUNT=1\nC1=5\n@ENDX\nEQID=8",                                    // no final LF
      many,                                                                          // past the scanner
  };
  {
    ParameterDBAccess db(1, false);
    for (const std::string& text : texts) {
      TBasicKeyValueDBDataset raw;
      raw.SetText(text);
      ASSERT_NE(db.AddDataset(raw), 0);
    }
  }
  ExpectEveryVisitReadsAlone(static_cast<int>(texts.size()));
  EXPECT_EQ(ReadAlone(1).first, (std::vector<int>{5, 6}));
  EXPECT_EQ(ReadAlone(2), (std::pair<std::vector<int>, int>{{7, 8}, 9}));
}

// The keys a search's batch scanned are remembered across readers by file and slot
// word; a remembered answer must be the scan of exactly the bytes the file now holds
// there, whoever changed them (here: other keys written in place, same offsets, same
// lengths, same file).
TEST_F(ReadParameterDBTest, RememberedKeysOfABatchAnswerOnlyForTheBytesTheyWereScannedFrom) {
  const std::vector<std::string> texts = {
      "@BEGIN\nC1=5\nCOUNT=1\nEQID=3\n@END\n",
      "@BEGIN\nC1=5\nC2=7\nCOUNT=2\nEQID=3\n@END\n",
      "@BEGIN\nC1=5\nCOUNT=1\nEQID=3\n@END\n",  // the same bytes at another offset
      "@BEGIN\nC1=5\nCOUNT=1\nEQID=3\n@END\n",
  };
  {
    ParameterDBAccess db(1, false);
    for (const std::string& text : texts) {
      TBasicKeyValueDBDataset raw;
      raw.SetText(text);
      ASSERT_NE(db.AddDataset(raw), 0);
    }
  }
  const int count = static_cast<int>(texts.size());
  ExpectEveryVisitReadsAlone(count);  // scanned, then remembered
  ExpectEveryVisitReadsAlone(count);  // from the memory
  EXPECT_EQ(ReadAlone(2), (std::pair<std::vector<int>, int>{{5, 7}, 3}));

  const std::string file = privateFolder + "Parameter.zyr";
  std::string bytes = ReadWholeFile(file);
  for (int n : {1, 2, 4}) {
    const auto at = bytes.find("C1=5", static_cast<std::size_t>(ParameterDBAccess(1, true).GetDatasetOffset(n)));
    bytes.replace(at, 4, n == 4 ? "C9=5" : "C1=6");
  }
  const auto eq = bytes.find("EQID=3", static_cast<std::size_t>(ParameterDBAccess(1, true).GetDatasetOffset(2)));
  bytes.replace(eq, 6, "EQID=8");
  ASSERT_TRUE(WriteAt(file, 0, bytes));
  EXPECT_EQ(ReadAlone(1), (std::pair<std::vector<int>, int>{{6}, 3}));
  EXPECT_EQ(ReadAlone(2), (std::pair<std::vector<int>, int>{{6, 7}, 8}));
  EXPECT_TRUE(ReadAlone(4).first.empty()) << "C1 is gone";
  ExpectEveryVisitReadsAlone(count);
}

// Searches in several threads share the remembered keys of the sets above the index.
TEST_F(ReadParameterDBTest, ReadersInThreadsShareTheRememberedKeysConcurrently) {
  std::vector<TParameterDataset> sets;
  for (int i = 1; i <= 40; ++i) sets.push_back(ParameterSet({i % 7 + 1, i + 100}, i % 3 + 1));
  Store(sets);
  std::vector<std::pair<std::vector<int>, int>> alone;
  for (int n = 1; n <= 40; ++n) alone.push_back(ReadAlone(n));
  // Opened here: each thread reads through its own database object.
  std::vector<std::unique_ptr<ParameterDBAccess>> databases;
  for (int t = 0; t < 4; ++t) databases.push_back(std::make_unique<ParameterDBAccess>(1, true));
  std::vector<int> mismatches(databases.size(), 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < databases.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        ReadParameterDB reader(*databases[t]);
        int n = 1 + (round + static_cast<int>(t)) % 20;
        for (bool more = reader.GoTo(n); more; more = reader.Next(), ++n)
          mismatches[t] += Current(reader) != alone[static_cast<std::size_t>(n - 1)];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

// A search's batch scanned in a settled state of the file is played back to the next
// readers of exactly that state (no read of the records), and only to them: a change in
// place of the same size, another file renamed over the name, and a state the clock has
// not passed yet are read anew. A batch holding a set the database's own read has to
// judge (here a damaged length word) is never kept.
TEST_F(ReadParameterDBTest, ABatchIsPlayedBackOnlyInTheSettledStateItWasScannedIn) {
  std::vector<TParameterDataset> sets;
  for (int i = 1; i <= 24; ++i) {
    TParameterDataset ds = ParameterSet({i % 7 + 1, i + 100}, i % 3 + 1);
    if (i == 9) ds.RemoveKey("COUNT");
    sets.push_back(ds);
  }
  Store(sets);
  {
    ParameterDBAccess db(1, false);
    ASSERT_TRUE(db.DeleteDataset(12));
  }
  const std::string file = privateFolder + "Parameter.zyr";
  FaultFileSystem counting;
  ScopedFileSystem installed(&counting);
  // The batch from set `from` on as a search visits it, against each set read alone.
  auto batchReads = [&](int from) {
    std::vector<std::pair<std::vector<int>, int>> alone;
    for (int n = from; n <= 24; ++n) alone.push_back(ReadAlone(n));
    counting.ResetCounts();
    std::vector<std::pair<std::vector<int>, int>> visited;
    {
      ReadParameterDB reader(1);
      for (bool more = reader.GoTo(from); more; more = reader.Next()) visited.push_back(Current(reader));
      EXPECT_FALSE(reader.MissedSets());
    }
    EXPECT_EQ(visited, alone) << "from " << from;
    return counting.Count(FaultFileSystem::kRead);
  };
  LetTheClockPassTheLastChange();
  EXPECT_GT(batchReads(3), 0);
  EXPECT_EQ(batchReads(3), 0) << "played back";
  EXPECT_EQ(batchReads(3), 0);
  EXPECT_GT(batchReads(5), 0) << "another first set is another batch";

  // Other keys of the same length written in place: same file, same size.
  std::string bytes = ReadWholeFile(file);
  const auto at = bytes.find("C1=", static_cast<std::size_t>(ParameterDBAccess(1, true).GetDatasetOffset(4)));
  bytes.replace(at + 3, 1, bytes[at + 3] == '9' ? "8" : "9");
  ASSERT_TRUE(WriteAt(file, 0, bytes));
  // Read as the file now holds it, whether or not the clock has passed the change yet
  // (a batch of the earlier state played back here would give the old keys of set 4).
  batchReads(3);
  batchReads(3);
  LetTheClockPassTheLastChange();
  batchReads(3);
  EXPECT_EQ(batchReads(3), 0);

  // Another file of the same size renamed over the name.
  bytes.replace(at + 3, 1, bytes[at + 3] == '9' ? "7" : "9");
  WriteWholeFile(file + ".new", bytes);
  std::filesystem::rename(file + ".new", file);
  LetTheClockPassTheLastChange();
  EXPECT_GT(batchReads(3), 0);
  EXPECT_EQ(batchReads(3), 0);

  // A damaged length word within the batch: judged by the database at every search.
  const int offset = ParameterDBAccess(1, true).GetDatasetOffset(20);
  ASSERT_TRUE(WriteAt(file, offset, Word(200000)));
  LetTheClockPassTheLastChange();
  EXPECT_GT(batchReads(3), 0);
  EXPECT_GT(batchReads(3), 0) << "not kept";
}

// Slots that lead to one record, or into another set's record, are damage no writer
// makes: a scan judges each set against the other sets it scans (from where it started
// to the set count), and gives the same whether it reads them or plays back what a scan
// kept, a scan of more sets' batch only where none of its sets was so judged.
TEST_F(ReadParameterDBTest, ASetLeadingIntoAnotherSetsRecordIsDamageAmongTheSetsOfAScan) {
  auto text = [](int component) {
    return "@BEGIN\nC1=" + std::to_string(component) + "\nCOUNT=1\nEQID=1\n@END\n";
  };
  // Sets 1 to 150 in two tiles; set 20's record carries another record behind its text.
  const std::string inner = Record(text(999));
  std::string records;
  std::vector<std::int32_t> slots;
  for (int n = 1; n <= 150; ++n) {
    slots.push_back(4 + 2 * 512 + static_cast<std::int32_t>(records.size()));
    const std::string own = text(n);
    records += n == 20 ? Word(static_cast<std::int32_t>(own.size() + inner.size())) + own + inner + '\0' : Record(own);
  }
  slots[139] = slots[9];                                                 // set 140 leads to set 10's record
  slots[145] = slots[19] + 4 + static_cast<std::int32_t>(text(20).size());  // set 146 into set 20's
  WriteWholeFile(privateFolder + "Parameter.zyr",
                 Word(150) + Tile(std::vector<std::int32_t>(slots.begin(), slots.begin() + 127), 516) +
                     Tile(std::vector<std::int32_t>(slots.begin() + 127, slots.end())) + records);

  // The sets a walk from `from` finds with components, and theirs.
  auto walk = [](int from) {
    std::vector<std::pair<int, std::vector<int>>> found;
    ReadParameterDB reader(1);
    int n = from;
    for (bool more = reader.GoTo(from); more; more = reader.Next(), ++n)
      if (!reader.GetComponents().empty()) found.push_back({n, reader.GetComponents()});
    return found;
  };
  auto sound = [](int from, std::map<int, int> besides) {
    std::vector<std::pair<int, std::vector<int>>> found;
    for (int n = from; n <= 150; ++n)
      if (besides.count(n) == 0) found.push_back({n, {n}});
      else if (besides[n] != 0) found.push_back({n, {besides[n]}});
    return found;
  };
  auto kept = [](int from) { return ReadParameterDB(1).KeptSetsFrom(from); };
  LetTheClockPassTheLastChange();
  const struct {
    int from;
    std::map<int, int> besides;  // what sets hold other than their own number; 0 for none
  } scans[] = {
      {1, {{10, 0}, {140, 0}, {20, 0}, {146, 999}}},  // set 20's record holds set 146's slot word
      {11, {{140, 10}, {20, 0}, {146, 999}}},          // set 10 is not among the sets of the scan
      {129, {{140, 10}, {146, 999}}},                  // nor is set 20
  };
  for (const auto& scan : scans) {
    SCOPED_TRACE(scan.from);
    EXPECT_EQ(walk(scan.from), sound(scan.from, scan.besides));
    EXPECT_EQ(walk(scan.from), sound(scan.from, scan.besides)) << "played back";
  }
  // The scan from 11 kept sets 139 to 150, all standing apart: a scan from 139 takes them.
  EXPECT_NE(kept(139), nullptr);
  EXPECT_EQ(walk(139), sound(139, {{140, 10}, {146, 999}}));
}

// The flat lists a kept batch gives an index in place of its walk over the sets above it
// are the walk's, over sound and damaged sets; there are none for a batch that was not
// kept, for sets above the index that one batch does not reach to the last, and for any
// state of the file but the one the batch was scanned in.
TEST_F(ReadParameterDBTest, KeptListsOfABatchAreThoseOfTheWalk) {
  std::vector<TParameterDataset> sets;
  for (int i = 1; i <= 150; ++i) {
    TParameterDataset ds = ParameterSet({i % 7 + 1, i + 100}, i % 3 + 1);
    if (i == 29) ds.RemoveKey("COUNT");
    if (i == 30) ds.RemoveKey("C2");
    if (i == 31) ds = ParameterSet({5, 5, 6}, 2);  // a component given twice
    if (i == 33) ds.RemoveKey("EQID");
    if (i == 140) ds.RemoveKey("COUNT");
    sets.push_back(ds);
  }
  Store(sets);
  {
    ParameterDBAccess db(1, false);
    ASSERT_TRUE(db.DeleteDataset(32));
  }
  using Flat = std::vector<std::vector<int>>;  // per set: its number, components, then -7 and its keys
  auto flat = [](const SetKeyLists& lists) {
    Flat out;
    std::size_t c = 0, k = 0;
    for (const SetKeyLists::Set& set : lists.sets) {
      std::vector<int> row{set.setNumber};
      for (; c < set.componentsEnd; ++c) row.push_back(lists.components.at(c));
      row.push_back(-7);
      for (; k < set.key2sEnd; ++k) row.push_back(lists.key2s.at(k));
      out.push_back(row);
    }
    EXPECT_EQ(c, lists.components.size());
    EXPECT_EQ(k, lists.key2s.size());
    return out;
  };
  // What an index's walk from set `from` appends, as the index keeps it.
  auto walk = [](int from) {
    SetKeyLists lists;
    ReadParameterDB reader(1);
    std::int32_t n = from;
    for (bool more = reader.GoTo(from); more; more = reader.Next(), ++n) {
      reader.AppendComponents(lists.components);
      reader.AppendKey2s(lists.key2s);
      lists.sets.push_back({n, lists.components.size(), lists.key2s.size()});
    }
    return lists;
  };
  auto kept = [](int from) { return ReadParameterDB(1).KeptSetsFrom(from); };
  LetTheClockPassTheLastChange();
  EXPECT_EQ(kept(23), nullptr) << "nothing scanned yet";
  const Flat scanned = flat(walk(23));  // one batch: sets 23 to 150
  ASSERT_EQ(scanned.size(), 128u);
  EXPECT_EQ(scanned[6], (std::vector<int>{29, -7, 0}));  // no COUNT: an empty slot
  EXPECT_EQ(scanned[7], (std::vector<int>{30, -7, 0}));  // no C2
  EXPECT_EQ(scanned[8], (std::vector<int>{31, 5, 5, 6, -7, 2}));
  EXPECT_EQ(scanned[9], (std::vector<int>{32, -7, 0}));  // deleted
  EXPECT_EQ(scanned[10], (std::vector<int>{33, 6, 133, -7, -1}));
  for (int from : {23, 100, 150}) {
    SCOPED_TRACE(from);
    if (from != 23) walk(from);
    std::shared_ptr<const SetKeyLists> lists = kept(from);
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(flat(*lists), Flat(scanned.end() - (151 - from), scanned.end()));
    EXPECT_EQ(flat(walk(from)), flat(*lists)) << "played back";
  }
  // Sets 3 to 130 make one batch, 131 to 150 the next: no one batch holds the sets from 3.
  walk(3);
  EXPECT_EQ(kept(3), nullptr);
  EXPECT_NE(kept(131), nullptr);

  // Other keys of the same length written in place: same file, same size.
  const std::string file = privateFolder + "Parameter.zyr";
  std::string bytes = ReadWholeFile(file);
  const auto at = bytes.find("C1=", static_cast<std::size_t>(ParameterDBAccess(1, true).GetDatasetOffset(24)));
  ASSERT_EQ(bytes.substr(at, 4), "C1=4");
  bytes[at + 3] = '5';
  ASSERT_TRUE(WriteAt(file, 0, bytes));
  LetTheClockPassTheLastChange();
  EXPECT_EQ(kept(23), nullptr) << "a state no batch was scanned in";
  const Flat changed = flat(walk(23));
  ASSERT_NE(changed, scanned);
  ASSERT_NE(kept(23), nullptr);
  EXPECT_EQ(flat(*kept(23)), changed);

  // A damaged length word within the batch: the database judges it at every search.
  ASSERT_TRUE(WriteAt(file, ParameterDBAccess(1, true).GetDatasetOffset(40), Word(200000)));
  LetTheClockPassTheLastChange();
  walk(23);
  EXPECT_EQ(kept(23), nullptr);
}

// A reader that never offers kept lists: an index over it walks the sets above it.
class WalkingSource : public ReadWriteKMX_PV {
 public:
  explicit WalkingSource(ReadParameterDB& reader) : reader(reader) {}
  bool GoTo(int n) override { return reader.GoTo(n); }
  bool First() override { return reader.First(); }
  bool Next() override { return reader.Next(); }
  int GetKey2() override { return reader.GetKey2(); }
  std::vector<int> GetComponents() override { return reader.GetComponents(); }
  void AppendComponents(std::vector<int>& out) override { reader.AppendComponents(out); }
  void AppendKey2s(std::vector<int>& out) override { reader.AppendKey2s(out); }
  bool IsValid() override { return reader.IsValid(); }

 private:
  ReadParameterDB& reader;
};

// An index's searches give the same sets whether they take the kept lists of the sets
// above it or walk them.
TEST_F(ReadParameterDBTest, SearchesOverKeptListsFindWhatTheWalkFinds) {
  std::vector<TParameterDataset> sets;
  for (int i = 1; i <= 60; ++i) sets.push_back(ParameterSet({i % 5 + 1, i % 11 + 20}, i % 4 + 1));
  Store(sets);
  ASSERT_TRUE(RebuildParameterIndex(1));
  sets.clear();
  for (int i = 61; i <= 90; ++i) {
    TParameterDataset ds = ParameterSet({i % 5 + 1, i % 11 + 20, i % 3 + 40}, i % 4 + 1);
    if (i == 70) ds.RemoveKey("COUNT");
    if (i == 71) ds.RemoveKey("EQID");
    if (i == 72) ds = ParameterSet({3, 3}, 2);
    sets.push_back(ds);
  }
  Store(sets);
  {
    ParameterDBAccess db(1, false);
    ASSERT_TRUE(db.DeleteDataset(75));
  }
  LetTheClockPassTheLastChange();
  auto searches = [](bool kept) {
    std::vector<std::vector<int>> found;
    ReadParameterDB reader(1);
    WalkingSource walking(reader);
    TParameterIndexFile index(1, kept ? static_cast<ReadWriteKMX_PV*>(&reader) : &walking);
    EXPECT_EQ(index.LastSet(), 60);
    TQWIndexFile::NewerSetsSnapshot snapshot(index);
    std::vector<int> result;
    for (int key : {1, 3, 5, 20, 25, 30, 40, 41, 42, 99}) {
      index.FindSets(key, result);
      found.push_back(result);
      for (bool exact : {false, true}) {
        index.FindSystems({key, 41}, result, exact);
        found.push_back(result);
      }
    }
    for (int key2 : {-1, 0, 1, 2, 3, 4, 5}) {
      index.FindByKey2(key2, result);
      found.push_back(result);
    }
    index.FindSystems({3, 3}, result, true);
    found.push_back(result);
    return found;
  };
  const auto walked = searches(false);  // the walk's batch is kept
  ASSERT_NE(ReadParameterDB(1).KeptSetsFrom(61), nullptr);
  EXPECT_EQ(searches(true), walked);
  EXPECT_EQ(searches(false), walked);
}

TEST_F(ReadParameterDBTest, OnlyTheTwoDataBankLocations) {
  EXPECT_THROW(ReadParameterDB(2), TQWError);
  EXPECT_THROW(ReadParameterDB(-1), TQWError);
}

}  // namespace
