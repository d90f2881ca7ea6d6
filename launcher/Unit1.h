// The launcher dialog: one row per installation program found below the current
// folder, guide buttons for the installation guides, and a highlight that follows the
// keyboard focus (or the mouse resting on a setup button).
#pragma once

#include <QString>

#include <map>

#include "platform/gui/DialogForm.h"
#include "platform/gui/ProgramStarter.h"

namespace quelbar::gui {
class Bevel;
class DocumentOpener;
class FlatIconButton;
class Label;
class Timer;
}  // namespace quelbar::gui

namespace quelbar::launcher {

// Paths relative to the folder the launcher is started in.
extern const QString SetupYear;
extern const QString PackageSetupPath;
extern const QString OverviewSetupPath;
extern const QString ClientSetupPath;
extern const QString PackageGuidePath;
extern const QString ClientGuidePath;

// Setup button name -> the label describing its row; the labels belong to their form.
extern std::map<QString, gui::Label*> ButtonLabels;

class TForm1 : public gui::DialogForm {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Controls, named as their object names.
  gui::Label* SetupLabel;
  gui::FlatIconButton* TamrelIconColBtn;
  gui::Label* TamrelLabel;
  gui::FlatIconButton* TamrelDocIconColBtn;
  gui::Bevel* TamrelBevel;
  gui::Bevel* ZYROverviewSetupTopBevel;
  gui::FlatIconButton* ZYROverviewSetupIconColBtn;
  gui::Label* ZYROverviewSetupLabel;
  gui::Bevel* ZYROverviewSetupBevel;
  gui::FlatIconButton* PELMOClientSetupIconColBtn;
  gui::Label* PELMOClientSetupLabel;
  gui::FlatIconButton* PELMOClientSetupDocIconColBtn;
  gui::ProgramStarter RunProg;
  gui::Timer* Timer1;
  gui::DocumentOpener* DocumentOpener;

  // Handlers; a sender of the wrong kind is ignored.
  void FormShow();
  void TamrelIconColBtnClick(QObject* sender);
  void ZYROverviewSetupIconColBtnClick(QObject* sender);
  void PELMOClientSetupIconColBtnClick(QObject* sender);
  void TamrelDocIconColBtnClick(QObject* sender);
  void PELMOClientSetupDocIconColBtnClick(QObject* sender);
  void TamrelIconColBtnMouseEnter(QObject* sender);
  void TamrelIconColBtnMouseLeave(QObject* sender);
  void Timer1Timer(QObject* sender);
  void TamrelIconColBtnEnter(QObject* sender);
  void TamrelIconColBtnExit(QObject* sender);

  // Draws the button's row in the window-text colour when on, else greyed.
  void HighlightButton(gui::FlatIconButton* button, bool on);
  // Opens a guide with the desktop's viewer; tells the user when that is not possible.
  void OpenDocument(const QString& path);

 private:
  void RunSetup(const QString& path);
  void ShowOpenFailure();

  // The setup button under the mouse, waiting for the hover delay.
  QWidget* FHoverControl = nullptr;
};

extern TForm1* Form1;

}  // namespace quelbar::launcher
