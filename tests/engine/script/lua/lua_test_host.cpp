// The script machine's host for its own tests, given through lua_sethost before any state
// opens: blocks from the C library behind a header that keeps their size, so the bytes in use
// can be counted; a refusal seam; and the engine's random generator, whose sequences the math
// library's tests expect.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/random.h"
#include "engine/script/lua/lengine.h"
#include "lua_test_state.h"

namespace {

// Keeps the C library's alignment for the block that follows it.
constexpr size_t kHeader = alignof(std::max_align_t);

std::atomic<long> g_bytes{0};
std::atomic<long> g_failCountdown{0};
std::atomic<long> g_blocksMade{0};

size_t SizeOf(void* block) {
  size_t size;
  std::memcpy(&size, static_cast<char*>(block) - kHeader, sizeof size);
  return size;
}

void* HostRealloc(void* block, size_t size) {
  long countdown = g_failCountdown.load();
  while (countdown > 0 && !g_failCountdown.compare_exchange_weak(countdown, countdown - 1)) {
  }
  if (countdown == 1) return nullptr;
  if (size > SIZE_MAX - kHeader) return nullptr;
  const size_t old = block ? SizeOf(block) : 0;
  char* base = static_cast<char*>(std::realloc(block ? static_cast<char*>(block) - kHeader : nullptr, size + kHeader));
  if (!base) return nullptr;
  std::memcpy(base, &size, sizeof size);
  g_bytes += static_cast<long>(size) - static_cast<long>(old);
  if (!block) g_blocksMade++;
  return base + kHeader;
}

void HostFree(void* block) {
  if (!block) return;
  g_bytes -= static_cast<long>(SizeOf(block));
  std::free(static_cast<char*>(block) - kHeader);
}

const bool kHostInstalled = [] {
  static constexpr lua_Host kHost{&HostRealloc, &HostFree, &tln::Rand, &tln::SRand};
  lua_sethost(&kHost);
  return true;
}();

}  // namespace

namespace tln_test {

long HostBytes() { return kHostInstalled ? g_bytes.load() : -1; }

long HostBlocksMade() { return g_blocksMade.load(); }

void HostFailAfter(long countdown) { g_failCountdown = countdown > 0 ? countdown : 0; }

}  // namespace tln_test
