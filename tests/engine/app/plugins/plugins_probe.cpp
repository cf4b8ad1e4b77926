// Loads the three device plug-ins from beside itself and prints the three results; the
// log goes to the file named by the first argument. The plug-in tests run it from folders
// where a library is missing or lacks its factory, since the library names are fixed.
#include <cstdio>

#include "core/Kernel.h"
#include "engine/app/Application.h"

int main(int argc, char** argv) {
  if (argc < 2 || !g_Kernel || !g_Kernel->CreateLog(CStr(argv[1]))) return 2;
  int results[3] = {};
  {
    tln::Application app;
    results[0] = app.CreateRenderer();
    results[1] = app.CreateInput();
    results[2] = app.CreateSound();
    app.ReleaseSound();
    app.ReleaseDevices();
  }
  std::printf("%d %d %d\n", results[0], results[1], results[2]);
  return 0;
}
