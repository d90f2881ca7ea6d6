/*
 * Builds the setup launcher dialog in code and wires its controls. Setup buttons start an
 * installer by relative path through RunProg, and guide buttons open a PDF through DocumentOpener.
 * On showing, FormShow greys every row and hides each row, guide button and separator whose file
 * is missing from the current folder. Focus entering a setup button highlights it and its
 * description label, which is found by object name in the shared ButtonLabels map. A mouse resting
 * on a setup button for the hover delay moves focus to it.
 */
#include "launcher/Unit1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <iostream>

#include "launcher/Glyphs.h"
#include "platform/gui/Bevel.h"
#include "platform/gui/DocumentOpener.h"
#include "platform/gui/ErrorMessage.h"
#include "platform/gui/FlatIconButton.h"
#include "platform/gui/Label.h"
#include "platform/gui/SystemColors.h"
#include "platform/gui/Timer.h"

namespace quelbar::launcher {

const QString SetupYear = "2006";
const QString PackageSetupPath = "Tamrel/Setup.exe";
// With SetupYear "2006" this yields "ZYROverview/ZYR Overview 2006.EXE".
const QString OverviewSetupPath = "ZYROverview/ZYR Overview " + SetupYear + ".EXE";
const QString ClientSetupPath = "ClientSetup/PELMO " + SetupYear + "-Client.EXE";
const QString PackageGuidePath = "Doc/Installation Guide for PELMO.pdf";
const QString ClientGuidePath = "Doc/Installation Guide for PELMO Client.pdf";

// The map is keyed by object name, so FormShow and HighlightButton can reach a row's label from
// the button alone.
std::map<QString, gui::Label*> ButtonLabels;

// main points this at the running form; the destructor clears it only when it still points at that
// form.
TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 436;
constexpr int kClientHeight = 242;
// This value is handed to Timer1. The mouse handlers enable the timer, and Timer1Timer moves focus
// when it fires.
constexpr int kHoverDelayMs = 1000;

// isFile is used, so a folder with a matching name counts as missing.
bool FileExists(const QString& path) { return QFileInfo(path).isFile(); }

gui::Label* MakeLabel(QWidget* form, const char* name, int left, int top, const QString& caption) {
  auto* label = new gui::Label(caption, form);
  label->setObjectName(name);
  label->move(left, top);
  return label;
}

gui::Bevel* MakeBevel(QWidget* form, const char* name, int top) {
  auto* bevel = new gui::Bevel(form);
  bevel->setObjectName(name);
  // Every bevel spans x 40 to 409 inside the 436-pixel client width.
  bevel->setGeometry(40, top, 369, 11);
  return bevel;
}

gui::FlatIconButton* MakeSetupButton(QWidget* form, const char* name, int top, const QString& caption) {
  auto* button = new gui::FlatIconButton(form);
  button->setObjectName(name);
  button->setGeometry(64, top, 146, 44);
  button->setText(caption);
  button->SetLook(gui::FlatIconButton::Look::None);
  button->SetShowFocus(false);
  button->SetGlyphs(SetupGlyph(GlyphState::Enabled), SetupGlyph(GlyphState::Down),
                    SetupGlyph(GlyphState::Disabled));
  return button;
}

gui::FlatIconButton* MakeGuideButton(QWidget* form, const char* name, int top) {
  auto* button = new gui::FlatIconButton(form);
  button->setObjectName(name);
  button->setGeometry(8, top, 45, 44);
  button->setToolTip("Installation guide");
  button->SetLook(gui::FlatIconButton::Look::Frame);
  const QPixmap glyph = DocumentGlyph();
  // One pixmap serves all three states, so a guide button looks the same whether normal, down or
  // disabled.
  button->SetGlyphs(glyph, glyph, glyph);
  return button;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : gui::DialogForm(kClientWidth, kClientHeight, parent) {
  // Metrics close to the classic 8-point dialog font, so every caption fits its place.
  QFont dialogFont("MS Sans Serif");
  dialogFont.setPixelSize(11);
  dialogFont.setStretch(QFont::SemiCondensed);
  setFont(dialogFont);
  setWindowIcon(QPixmap(SetupGlyph(GlyphState::Enabled)));

  SetupLabel = MakeLabel(this, "SetupLabel", 16, 8, "Please Select Setup:");
  QFont bold = SetupLabel->font();
  bold.setBold(true);
  SetupLabel->setFont(bold);

  TamrelIconColBtn = MakeSetupButton(this, "TamrelIconColBtn", 32, "  ZYR/PELMO");
  TamrelLabel = MakeLabel(this, "TamrelLabel", 224, 41, "Main setup for all programs and\r\ndatabanks");
  TamrelDocIconColBtn = MakeGuideButton(this, "TamrelDocIconColBtn", 32);
  TamrelBevel = MakeBevel(this, "TamrelBevel", 77);
  ZYROverviewSetupTopBevel = MakeBevel(this, "ZYROverviewSetupTopBevel", 125);
  ZYROverviewSetupIconColBtn = MakeSetupButton(this, "ZYROverviewSetupIconColBtn", 128, "  ZYR Overview");
  ZYROverviewSetupLabel = MakeLabel(this, "ZYROverviewSetupLabel", 224, 144, "Setup ZYR overview programs");
  ZYROverviewSetupBevel = MakeBevel(this, "ZYROverviewSetupBevel", 173);
  PELMOClientSetupIconColBtn = MakeSetupButton(this, "PELMOClientSetupIconColBtn", 176, "  ZYR/PELMO Client");
  PELMOClientSetupLabel = MakeLabel(this, "PELMOClientSetupLabel", 224, 179,
                                    "Setup links to ZYR/PELMO \r\nprograms, update Windows registry\r\n"
                                    "and create folder and configuration file.");
  PELMOClientSetupDocIconColBtn = MakeGuideButton(this, "PELMOClientSetupDocIconColBtn", 176);

  // Tab visits the three setup buttons first and then the two guide buttons.
  setTabOrder(TamrelIconColBtn, ZYROverviewSetupIconColBtn);
  setTabOrder(ZYROverviewSetupIconColBtn, PELMOClientSetupIconColBtn);
  setTabOrder(PELMOClientSetupIconColBtn, TamrelDocIconColBtn);
  setTabOrder(TamrelDocIconColBtn, PELMOClientSetupDocIconColBtn);
  SetDefaultButton(TamrelIconColBtn);

  Timer1 = new gui::Timer(this, kHoverDelayMs);
  Timer1->setObjectName("Timer1");
  DocumentOpener = new gui::DocumentOpener(this);
  DocumentOpener->setObjectName("DocumentOpener");

  const QString caption = "PELMO " + SetupYear + " Setup";
  setWindowTitle(caption);
  QApplication::setApplicationDisplayName(caption);

  // These keys must match the object names set above. A button without an entry keeps its label in
  // whatever colour it last had.
  ButtonLabels[TamrelIconColBtn->objectName()] = TamrelLabel;
  ButtonLabels[ZYROverviewSetupIconColBtn->objectName()] = ZYROverviewSetupLabel;
  ButtonLabels[PELMOClientSetupIconColBtn->objectName()] = PELMOClientSetupLabel;

  // Which rows show is settled in FormShow, on the Shown signal, rather than in the constructor.
  connect(this, &gui::DialogForm::Shown, this, &TForm1::FormShow);
  connect(TamrelIconColBtn, &QAbstractButton::clicked, this, [this] { TamrelIconColBtnClick(TamrelIconColBtn); });
  connect(ZYROverviewSetupIconColBtn, &QAbstractButton::clicked, this,
          [this] { ZYROverviewSetupIconColBtnClick(ZYROverviewSetupIconColBtn); });
  connect(PELMOClientSetupIconColBtn, &QAbstractButton::clicked, this,
          [this] { PELMOClientSetupIconColBtnClick(PELMOClientSetupIconColBtn); });
  connect(TamrelDocIconColBtn, &QAbstractButton::clicked, this,
          [this] { TamrelDocIconColBtnClick(TamrelDocIconColBtn); });
  connect(PELMOClientSetupDocIconColBtn, &QAbstractButton::clicked, this,
          [this] { PELMOClientSetupDocIconColBtnClick(PELMOClientSetupDocIconColBtn); });
  // Only the three setup buttons get hover and focus tracking, so the guide buttons are never
  // highlighted.
  for (gui::FlatIconButton* button : {TamrelIconColBtn, ZYROverviewSetupIconColBtn, PELMOClientSetupIconColBtn}) {
    connect(button, &gui::FlatIconButton::MouseEntered, this, [this, button] { TamrelIconColBtnMouseEnter(button); });
    connect(button, &gui::FlatIconButton::MouseLeft, this, [this, button] { TamrelIconColBtnMouseLeave(button); });
    connect(button, &gui::FlatIconButton::Entered, this, [this, button] { TamrelIconColBtnEnter(button); });
    connect(button, &gui::FlatIconButton::Exited, this, [this, button] { TamrelIconColBtnExit(button); });
  }
  connect(Timer1, &gui::Timer::Fired, this, [this] { Timer1Timer(Timer1); });
  connect(DocumentOpener, &gui::DocumentOpener::Failed, this, &TForm1::ShowOpenFailure);
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
  // The map outlives the form; it must not keep pointers to this form's labels.
  for (auto entry = ButtonLabels.begin(); entry != ButtonLabels.end();) {
    // Labels are matched by the window they sit in, so entries belonging to other forms stay in
    // the map.
    if (entry->second && entry->second->window() == this)
      entry = ButtonLabels.erase(entry);
    else
      ++entry;
  }
}

void TForm1::FormShow() {
  // findChildren also returns the guide buttons. They have no map entry, so only their own font is
  // greyed.
  for (gui::FlatIconButton* button : findChildren<gui::FlatIconButton*>()) {
    button->SetFontColor(gui::InactiveCaptionColor());
    const auto entry = ButtonLabels.find(button->objectName());
    if (entry != ButtonLabels.end()) entry->second->SetFontColor(gui::InactiveCaptionColor());
  }

  const bool mainSetup = FileExists(PackageSetupPath);
  const bool overviewSetup = FileExists(OverviewSetupPath);
  const bool clientSetup = FileExists(ClientSetupPath);

  TamrelDocIconColBtn->setVisible(mainSetup && FileExists(PackageGuidePath));
  TamrelIconColBtn->setVisible(mainSetup);
  TamrelLabel->setVisible(mainSetup);

  ZYROverviewSetupIconColBtn->setVisible(overviewSetup);
  ZYROverviewSetupLabel->setVisible(overviewSetup);

  PELMOClientSetupDocIconColBtn->setVisible(clientSetup && FileExists(ClientGuidePath));
  PELMOClientSetupIconColBtn->setVisible(clientSetup);
  PELMOClientSetupLabel->setVisible(clientSetup);

  // A separator shows only between rows that are both present. For example, with the main and
  // client setups but no overview setup, TamrelBevel and ZYROverviewSetupBevel show while
  // ZYROverviewSetupTopBevel hides.
  TamrelBevel->setVisible(mainSetup && (overviewSetup || clientSetup));
  ZYROverviewSetupTopBevel->setVisible(mainSetup && overviewSetup);
  ZYROverviewSetupBevel->setVisible(clientSetup && (mainSetup || overviewSetup));
}

void TForm1::RunSetup(const QString& path) {
  // The command has a single element, the path encoded for the file system, so the setup starts
  // with no arguments.
  RunProg.SetCommand({QFile::encodeName(path).toStdString()});
  // A setup that cannot be started changes nothing in the dialog; the reason is logged.
  if (!RunProg.Run())
    std::cerr << "Tamrel: cannot start " << RunProg.Command().front() << ": " << std::strerror(RunProg.ErrorCode())
              << '\n';
}

// The sender is not used; each click handler only passes its fixed path.
void TForm1::TamrelIconColBtnClick(QObject*) { RunSetup(PackageSetupPath); }

void TForm1::ZYROverviewSetupIconColBtnClick(QObject*) { RunSetup(OverviewSetupPath); }

void TForm1::PELMOClientSetupIconColBtnClick(QObject*) { RunSetup(ClientSetupPath); }

void TForm1::TamrelDocIconColBtnClick(QObject*) { OpenDocument(PackageGuidePath); }

void TForm1::PELMOClientSetupDocIconColBtnClick(QObject*) { OpenDocument(ClientGuidePath); }

void TForm1::TamrelIconColBtnMouseEnter(QObject* sender) {
  auto* control = qobject_cast<QWidget*>(sender);
  // A repeated enter on the button already waiting returns before touching the timer, so the delay
  // is not restarted.
  if (!control || control == FHoverControl) return;
  FHoverControl = control;
  Timer1->SetEnabled(true);
}

void TForm1::TamrelIconColBtnMouseLeave(QObject* sender) {
  auto* control = qobject_cast<QWidget*>(sender);
  // A leave from any other widget is ignored, so it cannot cancel the wait for the button now
  // under the mouse.
  if (!control || control != FHoverControl) return;
  Timer1->SetEnabled(false);
  FHoverControl = nullptr;
}

void TForm1::Timer1Timer(QObject* sender) {
  auto* timer = qobject_cast<gui::Timer*>(sender);
  if (!timer) return;
  // The timer is stopped before focusing, so it acts once. FHoverControl stays set until the mouse
  // leaves, so resting longer does not focus the button again.
  timer->SetEnabled(false);
  if (FHoverControl) FHoverControl->setFocus(Qt::MouseFocusReason);
}

void TForm1::TamrelIconColBtnEnter(QObject* sender) {
  if (auto* button = qobject_cast<gui::FlatIconButton*>(sender)) HighlightButton(button, true);
}

void TForm1::TamrelIconColBtnExit(QObject* sender) {
  if (auto* button = qobject_cast<gui::FlatIconButton*>(sender)) HighlightButton(button, false);
}

void TForm1::HighlightButton(gui::FlatIconButton* button, bool on) {
  // Turning the highlight off restores the same inactive-caption colour that FormShow gives every
  // row.
  const QColor color = on ? gui::WindowTextColor() : gui::InactiveCaptionColor();
  button->SetFontColor(color);
  const auto entry = ButtonLabels.find(button->objectName());
  if (entry != ButtonLabels.end()) entry->second->SetFontColor(color);
}

void TForm1::OpenDocument(const QString& path) {
  // Absolute, so the viewer gets the file whatever its own folder, and never an option.
  const QString absolute = path.isEmpty() ? QString() : QDir::current().absoluteFilePath(path);
  // An empty path, or a guide removed since FormShow ran, shows the error message without calling
  // the opener.
  if (absolute.isEmpty() || !FileExists(absolute)) {
    ShowOpenFailure();
    return;
  }
  // Failures inside the opener reach ShowOpenFailure through its Failed signal, connected in the
  // constructor.
  DocumentOpener->Open(absolute);
}

void TForm1::ShowOpenFailure() { gui::ShowErrorMessage(this, "Sorry. Service not available on your machine."); }

}  // namespace quelbar::launcher
