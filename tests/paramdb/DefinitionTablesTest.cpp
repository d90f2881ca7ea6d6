/*
 * Checks the library's process-wide definition tables and its compound cache. The first test reads
 * the state at load and expects both definition slots to be null and the letter set and cache to
 * be empty, so it must run before anything in the process fills them. The second fills both slots,
 * reads them back from another thread and resets them. The cache tests store, find, replace and
 * clear entries keyed by a name and a number, and each one clears the cache when it ends, because
 * the next one counts entries from zero.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "paramdb/CompoundCache.h"
#include "paramdb/ESLEDefinitions.h"
#include "paramdb/GEModelKeys.h"
#include "paramdb/ParameterLetters.h"
#include "paramdb/TParameterDBDefinitions.h"

using namespace quelbar;

// What the library holds after load, before any test here has changed it.
TEST(DefinitionTables, ContentsAtLoad) {
  EXPECT_EQ(TParameterDBDefinitions::Instance(), nullptr);
  EXPECT_EQ(ESLEDefinitions::Instance(), nullptr);
  EXPECT_TRUE(ParameterLetters::LetterSet().empty());
  EXPECT_EQ(CompoundCache::Size(), 0u);

  std::string letters;
  for (std::string_view letter : ParameterLetters::kLetters) letters += letter;
  EXPECT_EQ(letters, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");

  EXPECT_EQ(TParameterDBDefinitions::kEquationsKeyword, "#EQUATIONS");
  EXPECT_EQ(TParameterDBDefinitions::kTypesKeyword, "#TYPES");
  EXPECT_EQ(TParameterDBDefinitions::kQMVExportKeyword, "#QMVEXPORT");

  const std::vector<std::string_view> geKeys = {
      GEModelKeys::kModel,          GEModelKeys::kComp,           GEModelKeys::kTDep,
      GEModelKeys::kTRef,           GEModelKeys::kInteraction[0], GEModelKeys::kInteraction[1],
      GEModelKeys::kInteraction[2], GEModelKeys::kAlpha};
  EXPECT_EQ(geKeys, (std::vector<std::string_view>{"MODEL", "COMP", "TDEP", "TREF", "AIJ", "BIJ", "CIJ", "ALPHA"}));
}

// Each table has one slot in the library: what one caller puts there every other call,
// from any thread, finds, and a reset empties it for all of them.
TEST(DefinitionTables, OneInstanceSlotPerTable) {
  // Instance() hands back a reference to the slot itself, so assigning through this reference
  // fills the library's single slot rather than a local copy.
  std::unique_ptr<TParameterDBDefinitions>& definitions = TParameterDBDefinitions::Instance();
  definitions = std::make_unique<TParameterDBDefinitions>();
  definitions->types["REAL"] = 1;
  std::unique_ptr<ESLEDefinitions>& esle = ESLEDefinitions::Instance();
  esle = std::make_unique<ESLEDefinitions>();
  esle->pairTextsA[{"x", 1}] = "y";

  // The checks run on a fresh thread, so a per-thread slot would show up here as a different
  // address or a null pointer.
  std::thread([&] {
    EXPECT_EQ(&TParameterDBDefinitions::Instance(), &definitions);
    ASSERT_NE(TParameterDBDefinitions::Instance(), nullptr);
    EXPECT_EQ(TParameterDBDefinitions::Instance()->types.at("REAL"), 1);
    EXPECT_EQ(&ESLEDefinitions::Instance(), &esle);
    ASSERT_NE(ESLEDefinitions::Instance(), nullptr);
    EXPECT_EQ((ESLEDefinitions::Instance()->pairTextsA.at({"x", 1})), "y");
  }).join();
  // The cast to void* is needed because the two slots have different types; distinct addresses
  // show that each table has a slot of its own.
  EXPECT_NE(static_cast<void*>(&definitions), static_cast<void*>(&esle));

  // Resetting through the references empties the shared slots for every caller, which leaves them
  // null as the load-time test expects.
  definitions.reset();
  esle.reset();
  EXPECT_EQ(TParameterDBDefinitions::Instance(), nullptr);
  EXPECT_EQ(ESLEDefinitions::Instance(), nullptr);
}

TEST(CompoundCache, StoresFindsReplacesAndClears) {
  TCompoundFileDataset first;
  first.SetValue("Author", "first");
  TCompoundFileDataset second;
  second.SetValue("Author", "second");

  // A key is a name paired with a number, so "water" 1, "water" 2 and "ethanol" 1 are three
  // separate entries and Size gives 3.
  CompoundCache::Store({"water", 1}, first);
  CompoundCache::Store({"water", 2}, second);
  CompoundCache::Store({"ethanol", 1}, second);
  EXPECT_EQ(CompoundCache::Size(), 3u);

  TCompoundFileDataset found;
  ASSERT_TRUE(CompoundCache::Find({"water", 1}, found));
  EXPECT_EQ(found.GetValue("Author"), "first");
  // What came out is a copy: changing it leaves the cache alone.
  found.SetValue("Author", "changed");
  ASSERT_TRUE(CompoundCache::Find({"water", 1}, found));
  EXPECT_EQ(found.GetValue("Author"), "first");

  // Storing under a key that is already present replaces its value and does not add a fourth
  // entry.
  CompoundCache::Store({"water", 1}, second);
  ASSERT_TRUE(CompoundCache::Find({"water", 1}, found));
  EXPECT_EQ(found.GetValue("Author"), "second");

  TCompoundFileDataset untouched;
  untouched.SetValue("Author", "kept");
  // A miss returns false and leaves the output dataset untouched, so "kept" survives.
  EXPECT_FALSE(CompoundCache::Find({"water", 3}, untouched));
  EXPECT_EQ(untouched.GetValue("Author"), "kept");

  CompoundCache::Clear();
  EXPECT_EQ(CompoundCache::Size(), 0u);
  EXPECT_FALSE(CompoundCache::Find({"water", 1}, found));
}

TEST(CompoundCache, ThreadsShareIt) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      TCompoundFileDataset dataset;
      dataset.SetValue("T", std::to_string(t));
      for (int i = 0; i < 200; ++i) {
        // Thread t uses keys t*1000+i for i from 0 to 199; thread 2, for example, writes 2000 to
        // 2199. No two threads share a key, so four threads give 4 × 200 = 800 entries.
        CompoundCache::Store({"c", t * 1000 + i}, dataset);
        TCompoundFileDataset back;
        CompoundCache::Find({"c", t * 1000 + i}, back);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(CompoundCache::Size(), 800u);
  CompoundCache::Clear();
}
