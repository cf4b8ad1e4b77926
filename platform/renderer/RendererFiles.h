#pragma once
// The renderer's reading of files through the kernel's file server.
#include <cstdint>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "platform/renderer/KernelBlock.h"

namespace tln::render {

// Reads a whole file into data; false with a reason.
bool ReadFile(Kernel* kernel, const CStr& name, KernelBlock<uint8_t>& data, const char** reason);

}  // namespace tln::render
