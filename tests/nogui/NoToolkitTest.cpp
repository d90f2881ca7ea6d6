// A program that only stores and finds, and meets the library's windows without a GUI,
// loads no GUI toolkit: this program links the library and the test framework only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "paramdb/TParameterDBIO.h"
#include "paramdb/TPCPEquationParameterDataset.h"
#include "platform/locations/Locations.h"
#include "services/HourGlass.h"
#include "services/SystemUtilities.h"
#include "services/TOLESearchForm.h"
#include "services/TZYRVariables.h"
#include "tests/support/LoadedObjects.h"
#include "tests/support/TempLocations.h"

using namespace quelbar;

TEST(ProgramWithoutGui, StoresFindsAndAnswersWindowsWithoutLoadingTheToolkit) {
  // The dialog module is there to be loaded; it must not be.
  ASSERT_TRUE(std::filesystem::exists(platform::LibraryFolder() + "/libquelbar-gui.so"));
  test::TempLocations locations;
  std::filesystem::create_directories(locations.root() + "/public");
  std::filesystem::create_directories(locations.root() + "/private");
  TZYRVariables::Instance()->overrides["ZYRPTH"] = locations.root() + "/public/";
  TZYRVariables::Instance()->overrides["ZYRPRV"] = locations.root() + "/private/";

  TParameterDataset mixture;
  TPCPEquationParameterDataset::SetComponentKeys(mixture, {1921, 438});
  mixture.SetEqID(201);
  mixture.SetValue("A12", "-0.5716");
  TParameterDBIO dbio;
  EXPECT_GT(dbio.AddDataset(1, mixture, 0), 0);
  EXPECT_EQ(dbio.FindDatasets({438, 1921}, 201).size(), 1u);
  {
    HourGlass busy;
    TOLESearchForm form;
    form.SetEdit1Text("VOSK.EXE");
    EXPECT_EQ(form.ShowModal(), gui::mrCancel);
    std::string folder;
    EXPECT_FALSE(BrowseForFolder("Folder", locations.root(), folder));
  }

  for (const std::string& object : test::LoadedObjects()) EXPECT_FALSE(test::IsGuiObject(object)) << object;
  TZYRVariables::Instance()->overrides.clear();
}
