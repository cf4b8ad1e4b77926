#pragma once
// The scene's binary files, written whole through the file server.
#include <cstdint>
#include <vector>

#include "core/stringtln.h"

namespace tln {

enum class SceneFileWrite { kWritten, kNotCreated, kNotWritten };

// Writes the bytes to "<path>.tmp", which then replaces the file: a failed write keeps the old
// content (and leaves no ".tmp").
SceneFileWrite WriteSceneFile(const CStr& path, const std::vector<uint8_t>& bytes);

}  // namespace tln
