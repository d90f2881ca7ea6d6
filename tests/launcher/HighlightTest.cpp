/*
 * Checks the highlight of the setup rows. Exactly one setup button and its label use the
 * window-text colour, and the others use the inactive-caption colour. The highlight follows
 * keyboard focus and starts on the first present setup button. It moves to a button the mouse
 * rests on only once the form's one-second Timer1 fires. Mouse enter and leave are delivered
 * directly as events, so no real pointer is needed, and every test starts with the whole package
 * present.
 */
#include <QApplication>
#include <QEnterEvent>
#include <QTest>

#include "platform/gui/FlatIconButton.h"
#include "platform/gui/Label.h"
#include "platform/gui/SystemColors.h"
#include "platform/gui/Timer.h"
#include "tests/launcher/LauncherFixture.h"

using quelbar::gui::FlatIconButton;
using quelbar::gui::InactiveCaptionColor;
using quelbar::gui::Label;
using quelbar::gui::WindowTextColor;

namespace quelbar::test {
namespace {

// Builds an enter event at (5,5) inside the control, with the same point mapped to window and
// screen coordinates, and delivers it synchronously.
void SendMouseEnter(QWidget* control) {
  QEnterEvent enter(QPointF(5, 5), control->mapTo(control->window(), QPointF(5, 5)),
                    control->mapToGlobal(QPointF(5, 5)));
  QApplication::sendEvent(control, &enter);
}

// A Leave event carries no position, so a bare event of that type is enough to end a hover.
void SendMouseLeave(QWidget* control) {
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(control, &leave);
}

class HighlightTest : public LauncherFixture {
 protected:
  void SetUp() override {
    LauncherFixture::SetUp();
    // Every row and guide button exists, so each test starts from the full layout.
    AddWholePackage();
  }

  // The one setup row drawn in the window-text colour ("none"); every other row must be
  // grey, and a button and its label must agree.
  static std::string Highlighted(TForm1& form) {
    std::string name = "none";
    for (FlatIconButton* button :
         {form.TamrelIconColBtn, form.ZYROverviewSetupIconColBtn, form.PELMOClientSetupIconColBtn}) {
      // ButtonLabels maps a button's object name to its row label. at() throws if a button is
      // missing, which fails the test.
      const Label* label = quelbar::launcher::ButtonLabels.at(button->objectName());
      EXPECT_EQ(button->FontColor(), label->FontColor()) << qPrintable(button->objectName());
      if (button->FontColor() == WindowTextColor()) {
        // A second button in the window-text colour fails here, because name is no longer "none".
        EXPECT_EQ(name, "none") << "two rows highlighted";
        name = button->objectName().toStdString();
      } else {
        EXPECT_EQ(button->FontColor(), InactiveCaptionColor()) << qPrintable(button->objectName());
      }
    }
    return name;
  }
};

TEST_F(HighlightTest, FirstSetupButtonStartsFocusedAndHighlighted) {
  TForm1 form;
  ShowActive(form);
  EXPECT_EQ(QApplication::focusWidget(), form.TamrelIconColBtn);
  EXPECT_EQ(Highlighted(form), "TamrelIconColBtn");
  // Guide buttons are drawn grey too.
  EXPECT_EQ(form.TamrelDocIconColBtn->FontColor(), InactiveCaptionColor());
}

TEST_F(HighlightTest, WithoutTheMainSetupTheOverviewRowStartsHighlighted) {
  // Removing only the main setup hides its row, so focus and highlight start on the next setup
  // row.
  std::filesystem::remove(InPackage(PackageSetupPath));
  TForm1 form;
  ShowActive(form);
  EXPECT_EQ(QApplication::focusWidget(), form.ZYROverviewSetupIconColBtn);
  EXPECT_EQ(Highlighted(form), "ZYROverviewSetupIconColBtn");
}

TEST_F(HighlightTest, RestingOnASetupButtonMovesFocusAndHighlightAfterTheDelay) {
  TForm1 form;
  ShowActive(form);
  SendMouseEnter(form.PELMOClientSetupIconColBtn);
  // Entering only arms the timer, with a 1000 ms interval. The highlight stays on the first row
  // until it fires.
  EXPECT_TRUE(form.Timer1->Enabled());
  EXPECT_EQ(form.Timer1->Interval(), 1000);
  EXPECT_EQ(Highlighted(form), "TamrelIconColBtn");

  // Up to 3 s leaves room for the 1000 ms interval plus event delivery.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == form.PELMOClientSetupIconColBtn; }, 3000));
  EXPECT_EQ(Highlighted(form), "PELMOClientSetupIconColBtn");
  EXPECT_FALSE(form.Timer1->Enabled());

  // Entering the same button again does not start another delay.
  SendMouseEnter(form.PELMOClientSetupIconColBtn);
  EXPECT_FALSE(form.Timer1->Enabled());
}

TEST_F(HighlightTest, LeavingBeforeTheDelayChangesNothing) {
  TForm1 form;
  ShowActive(form);
  SendMouseEnter(form.ZYROverviewSetupIconColBtn);
  // The leave of another control does not stop the delay.
  SendMouseLeave(form.PELMOClientSetupIconColBtn);
  EXPECT_TRUE(form.Timer1->Enabled());
  SendMouseLeave(form.ZYROverviewSetupIconColBtn);
  EXPECT_FALSE(form.Timer1->Enabled());

  // 1300 ms is past the 1000 ms interval, which proves the stopped timer does not move focus
  // later.
  QTest::qWait(1300);
  EXPECT_EQ(QApplication::focusWidget(), form.TamrelIconColBtn);
  EXPECT_EQ(Highlighted(form), "TamrelIconColBtn");
}

TEST_F(HighlightTest, HandlersIgnoreSendersOfTheWrongKind) {
  TForm1 form;
  ShowActive(form);
  QObject stranger;
  // Handlers called directly with a plain QObject, or a non-button widget, as sender must do
  // nothing: no timer starts and the highlight stays put.
  form.TamrelIconColBtnMouseEnter(&stranger);
  EXPECT_FALSE(form.Timer1->Enabled());
  form.Timer1Timer(&stranger);
  form.TamrelIconColBtnEnter(form.SetupLabel);
  form.TamrelIconColBtnExit(&stranger);
  EXPECT_EQ(Highlighted(form), "TamrelIconColBtn");
}

TEST_F(HighlightTest, TabMovesTheHighlightAndGuideButtonsHighlightNothing) {
  TForm1 form;
  ShowActive(form);
  const struct {
    Qt::Key key;
    QWidget* focus;
    const char* highlighted;
  } steps[] = {
      {Qt::Key_Tab, form.ZYROverviewSetupIconColBtn, "ZYROverviewSetupIconColBtn"},
      {Qt::Key_Tab, form.PELMOClientSetupIconColBtn, "PELMOClientSetupIconColBtn"},
      {Qt::Key_Tab, form.TamrelDocIconColBtn, "none"},
      {Qt::Key_Tab, form.PELMOClientSetupDocIconColBtn, "none"},
      {Qt::Key_Tab, form.TamrelIconColBtn, "TamrelIconColBtn"},
      {Qt::Key_Backtab, form.PELMOClientSetupDocIconColBtn, "none"},
      {Qt::Key_Backtab, form.TamrelDocIconColBtn, "none"},
      {Qt::Key_Backtab, form.PELMOClientSetupIconColBtn, "PELMOClientSetupIconColBtn"},
  };
  int step = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(step++);
    // Each key goes to whatever widget has focus now, as a real keypress would. The steps show the
    // tab order: the three setup buttons, then both guide buttons, wrapping to the first.
    QTest::keyClick(QApplication::focusWidget(), s.key);
    EXPECT_EQ(QApplication::focusWidget(), s.focus);
    EXPECT_EQ(Highlighted(form), s.highlighted);
  }
}

}  // namespace
}  // namespace quelbar::test
