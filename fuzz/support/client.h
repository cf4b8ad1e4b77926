#pragma once
// The one client of a fuzz run, made at the first input and installed as the process's client
// (its world and scene graph are what the inputs are fed to); it lives as long as the run.
#include "engine/client/Client.h"

namespace fuzz_support {

inline tln::CClient* RunClient() {
  static tln::CClient* client = [] {
    auto* c = new tln::CClient();
    c->CreateWorld();
    tln::g_Client = c;
    return c;
  }();
  return client;
}

}  // namespace fuzz_support
