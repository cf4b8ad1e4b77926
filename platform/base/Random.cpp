#include "core/random.h"

#include <cstdint>

namespace tln {
namespace {

thread_local uint32_t t_randState = 1;

}  // namespace

int Rand() {
  // Unsigned 32-bit arithmetic wraps exactly as the runtime's does.
  t_randState = t_randState * 214013u + 2531011u;
  return static_cast<int>((t_randState >> 16) & 0x7FFFu);
}

void SRand(unsigned seed) { t_randState = static_cast<uint32_t>(seed); }

}  // namespace tln
