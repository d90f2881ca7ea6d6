// The launcher tests run headless, inside the program's own application object.
#include <gtest/gtest.h>

#include <QtGlobal>

#include "platform/gui/Application.h"

int main(int argc, char** argv) {
  // Listing the tests also creates the application, and no display is needed for that.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  quelbar::gui::Application application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
