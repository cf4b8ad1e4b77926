#pragma once
// The renderer's reading of files through the kernel's file server.
#include <cstdint>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "platform/renderer/KernelBlock.h"

namespace tln::render {

// Reads a whole file into data; false with a reason.
bool ReadFile(Kernel* kernel, const CStr& name, KernelBlock<uint8_t>& data, const char** reason);

// path with each existing part in its real case on disk (a part missing as given is matched
// without regard to case); from the first part found in no case on, the rest as given.
std::string RealCasePath(const std::string& path);

}  // namespace tln::render
