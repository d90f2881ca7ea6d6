/*
 * Forwards every call of ModalForm to the module's window when one was made, and otherwise answers
 * with fixed defaults, so callers need no GUI check of their own.
 */
#include "platform/gui/ModalForm.h"

#include "platform/gui/GuiModule.h"

namespace quelbar::gui {

// The window stays null both when the module is absent and when the module itself declines because
// this thread has no GUI.
ModalForm::ModalForm(const std::string& objectName, const std::string& caption, int clientWidth, int clientHeight) {
  // Without a GUI the form stays empty.
  if (GuiModule* module = TheGuiModule()) window = module->NewModalForm(objectName, caption, clientWidth, clientHeight);
}

// Defined here and not in the header because destroying the unique_ptr needs ModalFormWindow
// complete, and only GuiModule.h defines it.
ModalForm::~ModalForm() = default;

void ModalForm::AddLabel(const std::string& name, const std::string& parent, Bounds bounds, const std::string& caption,
                         std::uint32_t fontColour) {
  if (window) window->AddLabel(name, parent, bounds, caption, fontColour);
}

void ModalForm::AddPanel(const std::string& name, Bounds bounds) {
  if (window) window->AddPanel(name, bounds);
}

void ModalForm::AddGroupBox(const std::string& name, Bounds bounds, const std::string& caption) {
  if (window) window->AddGroupBox(name, bounds, caption);
}

void ModalForm::AddEdit(const std::string& name, const std::string& parent, Bounds bounds, const std::string& text,
                        bool readOnly) {
  if (window) window->AddEdit(name, parent, bounds, text, readOnly);
}

void ModalForm::AddButton(const std::string& name, Bounds bounds, const std::string& caption, Picture glyph,
                          int modalResult, bool isDefault, bool isCancel, std::function<void()> onClick) {
  // The callback is moved, not copied, into the window's call.
  if (window) window->AddButton(name, bounds, caption, glyph, modalResult, isDefault, isCancel, std::move(onClick));
}

void ModalForm::AddImage(const std::string& name, Bounds bounds, Picture picture) {
  if (window) window->AddImage(name, bounds, picture);
}

void ModalForm::SetText(const std::string& name, const std::string& text) {
  if (window) window->SetText(name, text);
}

// Without a window every name reads back empty, as an unknown name does.
std::string ModalForm::Text(const std::string& name) const { return window ? window->Text(name) : ""; }

void ModalForm::SetPosition(int left, int top) {
  if (window) window->SetPosition(left, top);
}
int ModalForm::Left() const { return window ? window->Left() : 0; }
int ModalForm::Top() const { return window ? window->Top() : 0; }

void ModalForm::SetOnShow(std::function<void()> onShow) {
  if (window) window->SetOnShow(std::move(onShow));
}

// With no window nothing is shown, and the caller gets the same answer as for Esc.
int ModalForm::ShowModal() { return window ? window->ShowModal() : int(mrCancel); }

}  // namespace quelbar::gui
