// Any bytes as a compiled effect: a container that reads is written back to the same bytes;
// one that does not gives its line and nothing else. The bytes are read twice, as they are
// and with the header's version and body length made to fit, so that the body's own checks
// are reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/renderer/EffectContainer.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Read(const std::string& bytes) {
  tln::render::CompiledEffect effect;
  std::string line;
  if (tln::render::ReadEffectContainer(bytes.data(), bytes.size(), "fuzz.fx", effect, line)) {
    Check(line.empty() && tln::render::WriteEffectContainer(effect) == bytes);
  } else {
    Check(line.rfind("fuzz.fx is ", 0) == 0 && effect == tln::render::CompiledEffect());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  Read(bytes);
  constexpr size_t kHeader = sizeof tln::render::kEffectContainerMagic + 4 + 8 + 8;
  if (bytes.size() < kHeader) return 0;
  bytes.replace(0, sizeof tln::render::kEffectContainerMagic, tln::render::kEffectContainerMagic,
                sizeof tln::render::kEffectContainerMagic);
  const uint64_t body = bytes.size() - kHeader;
  for (int i = 0; i < 4; ++i) bytes[8 + size_t(i)] = char(tln::render::kEffectContainerVersion >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[20 + size_t(i)] = char(body >> (8 * i));
  Read(bytes);
  return 0;
}
