#include <QDir>
#include <QTest>

#include <filesystem>
#include <set>

#include "platform/gui/Bevel.h"
#include "platform/gui/FlatIconButton.h"
#include "platform/gui/Label.h"
#include "tests/launcher/LauncherFixture.h"

namespace quelbar::test {
namespace {

// Every control whose visibility depends on what is present. SetupLabel is left out because it
// must show in every case.
const char* const kRowControls[] = {
    "TamrelIconColBtn",         "TamrelLabel",           "TamrelDocIconColBtn",        "TamrelBevel",
    "ZYROverviewSetupTopBevel", "ZYROverviewSetupIconColBtn", "ZYROverviewSetupLabel", "ZYROverviewSetupBevel",
    "PELMOClientSetupIconColBtn", "PELMOClientSetupLabel", "PELMOClientSetupDocIconColBtn",
};

// One scenario: which setups and guides exist, and the exact names of the controls expected
// visible. Any row control not named in visible must be hidden.
struct Presence {
  const char* name;
  bool mainSetup, overviewSetup, clientSetup, packageGuide, clientGuide;
  std::set<std::string> visible;
};

const std::set<std::string> kMainRow = {"TamrelIconColBtn", "TamrelLabel"};
const std::set<std::string> kOverviewRow = {"ZYROverviewSetupIconColBtn", "ZYROverviewSetupLabel"};
const std::set<std::string> kClientRow = {"PELMOClientSetupIconColBtn", "PELMOClientSetupLabel"};

// Unions several name sets. For example, kMainRow plus {"TamrelDocIconColBtn"} gives the three
// names of a main row with its guide.
std::set<std::string> Join(std::initializer_list<std::set<std::string>> parts) {
  std::set<std::string> all;
  for (const auto& part : parts) all.insert(part.begin(), part.end());
  return all;
}

class FormShowTest : public LauncherFixture {};

TEST_F(FormShowTest, RowsGuidesAndSeparatorsFollowWhatIsPresent) {
  // The cases show the rules. A guide button appears only with its own setup row and its own
  // guide. TamrelBevel shows when the main row and any other setup row show.
  // ZYROverviewSetupTopBevel shows for main plus overview. ZYROverviewSetupBevel shows when the
  // client row shows with any other row.
  const Presence cases[] = {
      {"nothing", false, false, false, false, false, {}},
      {"guides without setups", false, false, false, true, true, {}},
      {"everything",
       true,
       true,
       true,
       true,
       true,
       Join({kMainRow, kOverviewRow, kClientRow,
             {"TamrelDocIconColBtn", "PELMOClientSetupDocIconColBtn", "TamrelBevel", "ZYROverviewSetupTopBevel",
              "ZYROverviewSetupBevel"}})},
      {"all setups, no guides",
       true,
       true,
       true,
       false,
       false,
       Join({kMainRow, kOverviewRow, kClientRow, {"TamrelBevel", "ZYROverviewSetupTopBevel", "ZYROverviewSetupBevel"}})},
      {"main only", true, false, false, true, false, Join({kMainRow, {"TamrelDocIconColBtn"}})},
      {"overview only", false, true, false, true, true, kOverviewRow},
      {"client only with its guide", false, false, true, true, true,
       Join({kClientRow, {"PELMOClientSetupDocIconColBtn"}})},
      {"client only without its guide", false, false, true, true, false, kClientRow},
      {"main and client", true, false, true, false, false, Join({kMainRow, kClientRow, {"TamrelBevel", "ZYROverviewSetupBevel"}})},
      {"main and overview", true, true, false, false, true,
       Join({kMainRow, kOverviewRow, {"TamrelBevel", "ZYROverviewSetupTopBevel"}})},
      {"overview and client", false, true, true, false, false,
       Join({kOverviewRow, kClientRow, {"ZYROverviewSetupBevel"}})},
  };
  for (const Presence& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty package folder, so files from the previous case cannot leak
    // into it.
    std::filesystem::remove_all(dir.File("package"));
    std::filesystem::create_directory(dir.File("package"));
    // The old folder is gone; the launcher must look into the new one.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.File("package"))));
    if (c.mainSetup) AddProgram(PackageSetupPath, markers + "/unused");
    if (c.overviewSetup) AddProgram(OverviewSetupPath, markers + "/unused");
    if (c.clientSetup) AddProgram(ClientSetupPath, markers + "/unused");
    if (c.packageGuide) AddGuide(PackageGuidePath);
    if (c.clientGuide) AddGuide(ClientGuidePath);

    // A fresh form per case, shown so that the check made on show runs against this case's files.
    TForm1 form;
    form.show();
    EXPECT_TRUE(form.SetupLabel->isVisible());
    for (const char* name : kRowControls) {
      const auto* control = form.findChild<QWidget*>(name);
      ASSERT_NE(control, nullptr) << name;
      // count(name) == 1 turns set membership into the expected visibility.
      EXPECT_EQ(control->isVisible(), c.visible.count(name) == 1) << name;
    }
  }
}

// A directory sitting at the setup's path must count as absent, so the main row stays hidden.
TEST_F(FormShowTest, AFolderUnderASetupNameIsNoProgram) {
  std::filesystem::create_directories(InPackage(PackageSetupPath));
  TForm1 form;
  form.show();
  EXPECT_FALSE(form.TamrelIconColBtn->isVisible());
  EXPECT_FALSE(form.TamrelLabel->isVisible());
}

// Presence is checked at each show, not only at construction, so a program added while the form is
// hidden appears on the next show.
TEST_F(FormShowTest, EachShowLooksAgain) {
  TForm1 form;
  form.show();
  EXPECT_FALSE(form.ZYROverviewSetupIconColBtn->isVisible());
  form.hide();
  AddProgram(OverviewSetupPath, markers + "/unused");
  form.show();
  EXPECT_TRUE(form.ZYROverviewSetupIconColBtn->isVisible());
  EXPECT_TRUE(form.ZYROverviewSetupLabel->isVisible());
}

TEST_F(FormShowTest, ControlsSitAtTheirPlacesInAFixedDialog) {
  AddWholePackage();
  TForm1 form;
  form.show();
  // The dialog has one size, and its minimum equals its maximum, so it cannot be resized.
  EXPECT_EQ(form.size(), QSize(436, 242));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());

  const struct {
    const char* name;
    QRect place;
  } fixed[] = {
      {"TamrelIconColBtn", {64, 32, 146, 44}},
      {"TamrelDocIconColBtn", {8, 32, 45, 44}},
      {"TamrelBevel", {40, 77, 369, 11}},
      {"ZYROverviewSetupTopBevel", {40, 125, 369, 11}},
      {"ZYROverviewSetupIconColBtn", {64, 128, 146, 44}},
      {"ZYROverviewSetupBevel", {40, 173, 369, 11}},
      {"PELMOClientSetupIconColBtn", {64, 176, 146, 44}},
      {"PELMOClientSetupDocIconColBtn", {8, 176, 45, 44}},
  };
  // Buttons and bevels are checked against exact rectangles. The whole package exists here, so
  // every one of them is shown.
  for (const auto& control : fixed)
    EXPECT_EQ(form.findChild<QWidget*>(control.name)->geometry(), control.place) << control.name;

  // Labels keep their corner and grow with their text, which must stay inside the dialog.
  const struct {
    const char* name;
    QPoint corner;
  } labels[] = {
      {"SetupLabel", {16, 8}},
      {"TamrelLabel", {224, 41}},
      {"ZYROverviewSetupLabel", {224, 144}},
      {"PELMOClientSetupLabel", {224, 179}},
  };
  // Only the top-left corner is pinned, because the width follows the text and font. The whole
  // rectangle must still fit inside form.rect().
  for (const auto& label : labels) {
    const QRect place = form.findChild<QWidget*>(label.name)->geometry();
    EXPECT_EQ(place.topLeft(), label.corner) << label.name;
    EXPECT_TRUE(form.rect().contains(place)) << label.name;
  }
  // The expected text keeps its embedded line breaks, including the blank just before the first
  // one.
  EXPECT_EQ(form.PELMOClientSetupLabel->text(),
            "Setup links to ZYR/PELMO \nprograms, update Windows registry\nand create folder and configuration file.");
  // The leading blanks are part of the expected button caption.
  EXPECT_EQ(form.TamrelIconColBtn->text(), "  ZYR/PELMO");
}

}  // namespace
}  // namespace quelbar::test
