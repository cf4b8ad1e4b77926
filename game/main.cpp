// The program entry: builds the game's application and runs it.
#include <string>

#include "core/stringtln.h"
#include "game/Entry.h"
#include "game/Talon3d.h"
#include "platform/win/Window.h"

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  tln::win::ChooseWindowBackend();
  auto* app = new game::CTalon3d();
  const int code = game::RunGame(*app, CStr(commandLine.c_str()));
  delete app;
  return code;
}
