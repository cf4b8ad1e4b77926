#include "engine/core/StaticInit.h"

// The linker names the bounds of the rows' section; weak, so a program without rows links.
extern "C" {
extern const tln::static_init::Row __start_tln_static_rows[] __attribute__((weak));
extern const tln::static_init::Row __stop_tln_static_rows[] __attribute__((weak));
}

namespace tln::static_init {
namespace {

constinit KernelPhase g_phase = KernelPhase::NotBuilt;

}  // namespace

RowRange Rows() { return RowRange{__start_tln_static_rows, __stop_tln_static_rows}; }

KernelPhase GetKernelPhase() { return g_phase; }

void SetKernelPhase(KernelPhase phase) { g_phase = phase; }

}  // namespace tln::static_init
