/*
 * Checks that each KMXFileName accessor returns one string object holding its name with the .KMX
 * extension. That object is the same on every call and from another thread, and no two accessors
 * share one. GLECoefficientUnits must return a new map on each call, with 25 codes from 10 to 90.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "index/KMXFileNames.h"

namespace KMX = quelbar::KMXFileName;

TEST(KMXFileNames, OneSharedConstantPerType) {
  const struct {
    const std::string& (*name)();
    const char* expected;
  } cases[] = {
      {KMX::AAE, "AAE.KMX"}, {KMX::ACM, "ACM.KMX"}, {KMX::ACT, "ACT.KMX"},   {KMX::AZD, "AZD.KMX"},
      {KMX::CPE, "CPE.KMX"}, {KMX::CRI, "CRI.KMX"}, {KMX::ELE, "ELE.KMX"},   {KMX::ESLE, "ESLE.KMX"},
      {KMX::GLE, "GLE.KMX"}, {KMX::HE, "HE.KMX"},   {KMX::HPV, "HPV.KMX"},   {KMX::LLE, "LLE.KMX"},
      {KMX::PC, "PC.KMX"},   {KMX::PCP, "PCP.KMX"}, {KMX::POW, "POW.KMX"},   {KMX::SLE, "SLE.KMX"},
      {KMX::VE, "VE.KMX"},   {KMX::VLE, "VLE.KMX"}, {KMX::EZYR, "EZYR.KMX"},
  };
  // One object per name, the same on every call and in every thread, no two names sharing one.
  std::set<const std::string*> objects;
  for (const auto& c : cases) {
    EXPECT_EQ(c.name(), c.expected);
    // Collecting addresses in a set means a final size equal to the case count shows that no two
    // accessors return the same object.
    objects.insert(&c.name());
  }
  EXPECT_EQ(objects.size(), std::size(cases));
  std::vector<const std::string*> fromThread;
  // A second thread calls every accessor; join makes its pushes visible before the comparison
  // below.
  std::thread([&] {
    for (const auto& c : cases) fromThread.push_back(&c.name());
  }).join();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(fromThread[i], &cases[i].name()) << cases[i].expected << " must be one object";
    EXPECT_EQ(*fromThread[i], cases[i].expected);
  }
}

TEST(GLECoefficientUnits, TableAsPublished) {
  const auto units = quelbar::GLECoefficientUnits();
  ASSERT_EQ(units.size(), 25u);
  EXPECT_EQ(units.begin()->first, 10);
  EXPECT_EQ(units.rbegin()->first, 90);
  for (const auto& [code, entry] : units) {
    // Every first field has exactly 21 characters, and every second field is non-empty with no
    // trailing blank.
    EXPECT_EQ(entry.first.size(), 21u) << code;
    EXPECT_FALSE(entry.second.empty() || entry.second.back() == ' ') << code;
  }
  EXPECT_EQ(units.at(61), std::make_pair(std::string("mole gas/g solv.*10^7"), std::string("mol/10t")));
  EXPECT_EQ(units.at(11), std::make_pair(std::string("mole gas/mole solvent"), std::string("mol/mol")));
  EXPECT_EQ(units.at(22).second, "1000*Punit/(mol/mol)");
  // Codes 24 and 25 share the first field and differ only in the second.
  EXPECT_EQ(units.at(24).first, units.at(25).first);
  EXPECT_NE(units.at(24).second, units.at(25).second);
  // Codes inside the table's range that it does not hold; count gives 0 where at() would throw.
  for (int missing : {14, 19, 23, 26, 29, 32, 39, 43, 53, 65, 71, 81, 89})
    EXPECT_EQ(units.count(missing), 0u) << missing;
}

TEST(GLECoefficientUnits, EachCallBuildsAFreshMap) {
  auto first = quelbar::GLECoefficientUnits();
  // Changes to the returned map must not reach a later call, so the function cannot hand out one
  // shared object.
  first.erase(10);
  first[11].first = "changed";
  const auto second = quelbar::GLECoefficientUnits();
  EXPECT_EQ(second.size(), 25u);
  EXPECT_EQ(second.at(11).first, "mole gas/mole solvent");
}
