// Points the public (location 0) and private (location 1) data-bank folders at fresh
// temporary folders, and builds parameter data sets for the tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "paramdb/TParameterDataset.h"
#include "services/TZYRVariables.h"
#include "tests/support/TempLocations.h"

namespace quelbar::test {

class ParameterFolders : public ::testing::Test {
 protected:
  TempLocations locations;
  std::string publicFolder = locations.root() + "/public/";
  std::string privateFolder = locations.root() + "/private/";

  void SetUp() override {
    std::filesystem::create_directories(publicFolder);
    std::filesystem::create_directories(privateFolder);
    TZYRVariables::Instance()->overrides["ZYRPTH"] = publicFolder;
    TZYRVariables::Instance()->overrides["ZYRPRV"] = privateFolder;
  }

  std::string Folder(int location) const { return location == 0 ? publicFolder : privateFolder; }
};

// A parameter data set of these components and equation id (none when eqID is -1),
// with a tag to tell stored sets apart.
inline TParameterDataset ParameterSet(const std::vector<int>& components, int eqID, const std::string& tag = "") {
  TParameterDataset ds;
  ds.SetValue("COUNT", std::to_string(components.size()));
  for (std::size_t k = 0; k < components.size(); ++k)
    ds.SetValue("C" + std::to_string(k + 1), std::to_string(components[k]));
  if (eqID != -1) ds.SetEqID(eqID);
  if (!tag.empty()) ds.SetValue("Tag", tag);
  return ds;
}

// The set marked recommended (AUTOSELECT "true").
inline TParameterDataset Recommended(TParameterDataset ds) {
  ds.SetAutoSelect(1);
  return ds;
}

}  // namespace quelbar::test
