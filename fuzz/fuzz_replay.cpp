// Any bytes as a replay file of player commands. Reading must neither crash, hang nor read
// outside the text, and what was read must write out as text that reads back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ai/GameLogic.h"
#include "core/Kernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)g_Kernel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ai::CommandLog log;
  log.ReadText(text, CStr("Replay.rep"));
  const std::string written = log.ToText();
  ai::CommandLog again;
  again.ReadText(written, CStr("Replay.rep"));
  if (again.ToText() != written) __builtin_trap();
  return 0;
}
