/*
 * Keeps the installed query in an atomic and calls it afresh per request.
 */
#include "engine/core/RendererReach.h"

#include <atomic>

namespace tln {
namespace {
std::atomic<RendererQuery> g_rendererQuery{nullptr};
}  // namespace

void SetRendererQuery(RendererQuery query) { g_rendererQuery.store(query, std::memory_order_release); }

IRenderer* CurrentRenderer() {
  // Loaded once, so test and call use the same pointer.
  const RendererQuery query = g_rendererQuery.load(std::memory_order_acquire);
  return query ? query() : nullptr;
}

}  // namespace tln
