// norvale-impostos on Windows: starts the change log's process-wide objects and the main window,
// runs the message loop until the window closes, and stops them in reverse.

#include <exception>

#include "app/win32/TForm2.h"
#include "changelog/Module.h"
#include "platform/win32ui/Application.h"

int main() {
  try {
    norvale::TChangeLogModule changeLog;
    norvale::TForm2 form;
    form.Show();
    return norvale::RunMessageLoop(form.Handle());
  } catch (const std::exception& e) {
    // A windowed program has no console: the reason goes to a message box.
    norvale::ShowErrorMessage(nullptr, e.what());
    return 1;
  }
}
