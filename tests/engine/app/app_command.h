#pragma once
// Runs an application console command line (without the leading '/') on the application
// directly, as the console would hand it over.
#include <gtest/gtest.h>

#include <string>

#include "engine/app/Application.h"
#include "engine/console/ConsoleArgs.h"

namespace tln_test {

inline int RunAppCommand(tln::Application& app, const std::string& line) {
  tln::ConsoleArgs args(line.c_str());
  char name[tln::ConsoleArgs::kArgBufferSize];
  args.CopyArg(0, name, sizeof name);
  for (const tln::Application::ConsoleCommandEntry& c : tln::Application::kConsoleCommands) {
    if (std::string(c.name) == name) return app.OnConsoleCommand(c.id, &args);
  }
  ADD_FAILURE() << "no command " << name;
  return -1;
}

}  // namespace tln_test
