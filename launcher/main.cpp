// Tamrel: the package's setup launcher, started in the folder of the installation programs.
#include <exception>

#include "launcher/Unit1.h"
#include "platform/gui/Application.h"

int main(int argc, char** argv) {
  quelbar::gui::Application application(argc, argv);
  quelbar::gui::Application::setApplicationName("Tamrel");
  quelbar::gui::Application::setApplicationVersion("1.4.0.8");
  try {
    application.SetTitle("PELMO Setup");
    quelbar::launcher::TForm1 form;
    quelbar::launcher::Form1 = &form;
    form.show();
    application.exec();
  } catch (const std::exception& error) {
    application.ShowException(error);
  } catch (...) {
    application.ShowUnknownException();
  }
  return 0;
}
