// Two processes storing into the same location at once, while a third searches it:
// every store either reports its set number or fails with the library's error, and
// every set whose number was reported is found afterwards, whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/TParameterDBIO.h"
#include "services/TQWError.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FlockAsOnNfs.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

constexpr int kWriters = 2;
constexpr int kStoresEach = 100;
constexpr int kAttempts = 10000;  // refusals of one store before the writer gives up on it
enum { kDone = 0, kForeignError = 3 };

// Writer w's i-th set: components only it stores, so that a search names one set.
TParameterDataset WriterSet(int writer, int i) {
  return ParameterSet({writer + 1, 1000 + i}, 7, "w" + std::to_string(writer) + "-" + std::to_string(i));
}

class ParameterStoreConcurrencyTest : public ParameterFolders {
 protected:
  std::string ResultFile(int writer) const { return locations.root() + "/stored-" + std::to_string(writer); }

  // Blocks until the parent closes the pipe and so lets every process go at once.
  static void AwaitStart(const int startPipe[2]) {
    ::close(startPipe[1]);
    char c;
    while (::read(startPipe[0], &c, 1) < 0) {
    }
  }

  // Stores this writer's sets, each tried again while the other writer holds the
  // database or its index; each reported number goes to its result file.
  int Write(int writer, const int startPipe[2]) {
    AwaitStart(startPipe);
    std::ofstream out(ResultFile(writer));
    TParameterDBIO io;
    for (int i = 0; i < kStoresEach; ++i) {
      for (int attempt = 0;; ++attempt) {
        try {
          const int n = io.AddDataset(0, WriterSet(writer, i), 2);
          out << i << ' ' << n << '\n' << std::flush;
          break;
        } catch (const TParameterDBIOError&) {
          if (attempt == kAttempts) break;  // the set goes missing from the results
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        } catch (const TQWError&) {
          return kForeignError;
        }
      }
    }
    return kDone;
  }

  // Searches while the writers store: a search may miss what is being stored, never fail.
  int Search(const int startPipe[2]) {
    AwaitStart(startPipe);
    TParameterDBIO io;
    io.DisableLocation(1);
    for (int i = 0; i < kStoresEach; ++i) {
      try {
        io.FindDatasets({1, 1000 + i}, 7);
        io.FindDatasets({}, 7);
      } catch (const TQWError&) {
        return kForeignError;
      }
    }
    return kDone;
  }
};

TEST_F(ParameterStoreConcurrencyTest, EveryAcknowledgedStoreIsFoundWhole) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(publicFolder + "Parameter.zyr");
    std::filesystem::remove(publicFolder + "Parameter.inx");
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) children.push_back(StartChild([&, w] { return Write(w, start); }));
    children.push_back(StartChild([&] { return Search(start); }));
    ::close(start[0]);
    ::close(start[1]);  // every process starts now
    for (pid_t child : children) EXPECT_EQ(WaitChild(child), kDone);

    std::map<int, std::string> owner;  // set number -> tag of the store that reported it
    TParameterDBIO io;
    io.DisableLocation(1);
    ParameterDBAccess db(0, true);
    for (int w = 0; w < kWriters; ++w) {
      std::ifstream in(ResultFile(w));
      int i = 0, n = 0;
      int stored = 0;
      while (in >> i >> n) {
        EXPECT_EQ(i, stored++) << "every store went through, in order";
        TParameterDataset expected = WriterSet(w, i);
        SCOPED_TRACE(expected.GetValue("Tag") + " as set " + std::to_string(n));
        ASSERT_GT(n, 0);
        EXPECT_TRUE(owner.emplace(n, expected.GetValue("Tag")).second) << "reported twice";
        TBasicKeyValueDBDataset stored;
        ASSERT_TRUE(db.ReadDataset(n, stored));
        EXPECT_EQ(stored.GetText(), expected.ToText());
        auto found = io.FindDatasets({w + 1, 1000 + i}, 7);
        ASSERT_EQ(found.size(), 1u) << "a search must find it, once";
        EXPECT_EQ(found[0].GetSetNum(), n);
      }
      EXPECT_EQ(stored, kStoresEach) << "writer " << w;
    }
    // Nothing but the acknowledged sets is in the database.
    std::vector<int> held;
    for (int n : db.GetDatasetNumbers()) held.push_back(n);
    std::vector<int> acknowledged;
    for (const auto& entry : owner) acknowledged.push_back(entry.first);
    EXPECT_EQ(held, acknowledged);
  }
}

TEST(FlockAsOnNfs, InForceWhenAsked) {
  if (!FlockAsOnNfsExpected()) GTEST_SKIP() << "a local run";
  EXPECT_TRUE(FlockBehavesAsOnNfs());
}

}  // namespace
