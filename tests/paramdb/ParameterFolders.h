// Points the public (location 0) and private (location 1) data-bank folders at fresh
// temporary folders, and builds parameter data sets for the tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

// A stored parameter set as the store tests describe it.
struct SetContent {
  std::vector<int> components;
  int eqID;
  std::string tag;
  bool recommended = false;

  TParameterDataset Dataset() const {
    TParameterDataset ds = ParameterSet(components, eqID, tag);
    if (recommended) ds.SetAutoSelect(1);
    return ds;
  }
  // The record text the set is stored as.
  std::string Text() const { return Dataset().ToText(); }
};

// The sets of a location by number.
using Contents = std::map<int, SetContent>;

inline Contents With(Contents contents, int n, SetContent content) {
  contents[n] = std::move(content);
  return contents;
}

// The set to store over set n.
inline TParameterDataset Replacing(int n, const SetContent& content) {
  TParameterDataset ds = content.Dataset();
  ds.SetSetNum(n);
  return ds;
}

}  // namespace quelbar::test
