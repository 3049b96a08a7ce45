// norvale-impostos: starts the application object, the change log's process-wide objects and
// the main window, runs the message loop until the window closes, and stops them in reverse.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "app/TForm2.h"
#include "changelog/Module.h"
#include "norvale/Version.h"

namespace {

// Qt aborts without a display; say what is wrong and how to get one instead.
bool HaveDisplay() {
  auto set = [](const char* Name) {
    const char* v = std::getenv(Name);
    return v != nullptr && *v != '\0';
  };
  return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("norvale-impostos %s\n", norvale::kNorvaleVersion);
    return 0;
  }
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "norvale-impostos: no display (DISPLAY is not set); run it in a desktop "
                 "session or under a virtual one: xvfb-run -a %s\n",
                 argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  try {
    norvale::TChangeLogModule changeLog;
    norvale::TForm2 form;
    form.show();
    return application.exec();
  } catch (const std::exception& e) {
    // Started from a desktop menu, nobody reads the standard error.
    std::fprintf(stderr, "norvale-impostos: %s\n", e.what());
    norvale::ShowErrorMessage(nullptr, e.what());
    return 1;
  }
}
