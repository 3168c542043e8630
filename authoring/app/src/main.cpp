// Scrivel.exe: the authoring application.
#include <windows.h>

#include "scrivel/scrivel_app.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int show) {
  scrivel::CScrivelApp app;
  return app.Main(instance, commandLine, show);
}
