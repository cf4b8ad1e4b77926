// libFuzzer target: any bytes as the variable file. They are loaded into the engine's
// console (all the engine variables registered); the variables are then saved and the saved
// file loaded again, which must give every variable the value and text it had.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "fuzz/support/temp_input.h"

namespace {

struct Value {
  uint32_t word;
  std::string text;
};

std::vector<Value> Snapshot(const tln::ConsoleImp& console) {
  std::vector<Value> out;
  for (const tln::CVar* v : console.GetVariables()) out.push_back(Value{v->GetValueWord(), v->GetText().c_str()});
  return out;
}

// Files of the target's own, given to the console with ':' in front so that the file server
// takes them literally: the input is written where the load reads it.
const std::string& FileName(const char* what) {
  static const std::string in = fuzz_support::ScratchPath("fuzz_config_vars", "in") + ".xml";
  static const std::string out = fuzz_support::ScratchPath("fuzz_config_vars", "out") + ".xml";
  return what[0] == 'i' ? in : out;
}

CStr LogicalName(const char* what) { return CStr((":" + FileName(what)).c_str()); }

void RemoveFiles() {
  ::unlink(FileName("in").c_str());
  ::unlink(FileName("out").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto* console = static_cast<tln::ConsoleImp*>(g_Kernel->GetEngineCfg().GetConsole());
  if (!console) return 0;
  static const bool registered = std::atexit(&RemoveFiles) == 0;
  (void)registered;
  std::FILE* f = std::fopen(FileName("in").c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  std::fclose(f);
  if (!written) return 0;

  console->LoadVariables(LogicalName("in"));
  const std::vector<Value> loaded = Snapshot(*console);
  if (console->SaveVariables(LogicalName("out")) != 1) {
    std::fprintf(stderr, "fuzz_config_vars: the variables could not be saved\n");
    std::abort();
  }
  if (console->LoadVariables(LogicalName("out")) != 1) {
    std::fprintf(stderr, "fuzz_config_vars: the saved file does not load\n");
    std::abort();
  }
  const std::vector<Value> reloaded = Snapshot(*console);
  for (size_t i = 0; i < loaded.size() && i < reloaded.size(); ++i) {
    if (loaded[i].word != reloaded[i].word || loaded[i].text != reloaded[i].text) {
      std::fprintf(stderr, "fuzz_config_vars: %s was \"%s\" (%08x), reloaded \"%s\" (%08x)\n",
                   console->GetVariables()[i]->GetName().c_str(), loaded[i].text.c_str(), loaded[i].word,
                   reloaded[i].text.c_str(), reloaded[i].word);
      std::abort();
    }
  }
  return 0;
}
