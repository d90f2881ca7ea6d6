// The modal error message: an error icon, the text and an OK button.
#pragma once

#include <QString>

class QWidget;

namespace quelbar::gui {

// Returns when the user has closed the message.
void ShowErrorMessage(QWidget* parent, const QString& text, const QString& caption = "Error");

}  // namespace quelbar::gui
