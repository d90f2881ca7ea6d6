// A modal dialog form built from named controls at fixed positions, for the
// library's dialogs. The widgets are made by the dialog module (see GuiModule.h), so
// the library itself never links the widget toolkit: texts are UTF-8, colours
// 0xRRGGBB, pictures drawn by the module. A form made without a GUI (see
// GuiAvailable; also where the module is missing) builds no widgets at all: its texts
// read back "", its position (0, 0), and ShowModal answers mrCancel, as it does for
// any form shown without a GUI.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quelbar::gui {

enum ModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2 };

enum class Picture {
  None,
  SearchHand,    // a hand that points at a dotted line
  NoEntry,       // a red circle with a slash
  QuestionMark,  // a red question mark on a transparent ground
};

class ModalFormWindow;

struct Bounds {
  int left;
  int top;
  int width;
  int height;
};

class ModalForm {
 public:
  // A dialog border; objectName names the window for tests and accessibility.
  ModalForm(const std::string& objectName, const std::string& caption, int clientWidth, int clientHeight);
  ~ModalForm();
  ModalForm(const ModalForm&) = delete;
  ModalForm& operator=(const ModalForm&) = delete;

  // Controls are placed on the form, or inside the panel or group box named parent.
  // Line breaks in texts may be written "\r\n".
  void AddLabel(const std::string& name, const std::string& parent, Bounds bounds, const std::string& caption,
                std::uint32_t fontColour = 0x000000);
  void AddPanel(const std::string& name, Bounds bounds);  // lowered outer bevel
  void AddGroupBox(const std::string& name, Bounds bounds, const std::string& caption);
  void AddEdit(const std::string& name, const std::string& parent, Bounds bounds, const std::string& text,
               bool readOnly);
  // Buttons take the tab order in which they are added; the first has the focus. A
  // click runs onClick, then closes the form with modalResult unless it is mrNone.
  // The default button answers Enter, the cancel button Esc.
  void AddButton(const std::string& name, Bounds bounds, const std::string& caption, Picture glyph, int modalResult,
                 bool isDefault, bool isCancel, std::function<void()> onClick = {});
  void AddImage(const std::string& name, Bounds bounds, Picture picture);

  // The text of a label, edit, group box or button; "" for an unknown name.
  void SetText(const std::string& name, const std::string& text);
  std::string Text(const std::string& name) const;

  // Screen position of the form's window.
  void SetPosition(int left, int top);
  int Left() const;
  int Top() const;

  // Runs each time the form is about to be shown.
  void SetOnShow(std::function<void()> onShow);

  // Shows the form until a button, Esc or the close box ends it: mrCancel for Esc and
  // the close box.
  int ShowModal();

 private:
  std::unique_ptr<ModalFormWindow> window;
};

}  // namespace quelbar::gui
