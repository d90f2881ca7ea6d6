// A library form made of the toolkit's widgets: a fixed-size dialog with named
// controls at fixed positions. Made only where the GUI is available.
#pragma once

#include <memory>

#include "platform/gui/GuiModule.h"

namespace quelbar::gui {

// Implements ModalFormWindow with the toolkit's widgets. Controls are addressed by the name given
// when they are added, and SetText and Text look them up by that name later.
class QtModalFormWindow final : public ModalFormWindow {
 public:
  // Takes the form's object name, its caption and the size of its client area.
  QtModalFormWindow(const std::string& objectName, const std::string& caption, int clientWidth, int clientHeight);
  ~QtModalFormWindow() override;

  void AddLabel(const std::string& name, const std::string& parent, Bounds bounds, const std::string& caption,
                std::uint32_t fontColour) override;
  void AddPanel(const std::string& name, Bounds bounds) override;
  void AddGroupBox(const std::string& name, Bounds bounds, const std::string& caption) override;
  void AddEdit(const std::string& name, const std::string& parent, Bounds bounds, const std::string& text,
               bool readOnly) override;
  void AddButton(const std::string& name, Bounds bounds, const std::string& caption, Picture glyph, int modalResult,
                 bool isDefault, bool isCancel, std::function<void()> onClick) override;
  void AddImage(const std::string& name, Bounds bounds, Picture picture) override;
  void SetText(const std::string& name, const std::string& text) override;
  std::string Text(const std::string& name) const override;
  void SetPosition(int left, int top) override;
  int Left() const override;
  int Top() const override;
  void SetOnShow(std::function<void()> onShow) override;
  int ShowModal() override;

 private:
  struct Widgets;
  // Widgets is only declared here, so this header needs none of the toolkit's headers. The
  // destructor is declared out of line because unique_ptr needs the complete type wherever it
  // destroys one.
  std::unique_ptr<Widgets> widgets;
};

}  // namespace quelbar::gui
