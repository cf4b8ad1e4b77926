#pragma once
// The sample level's visibility objects ("visObjects.bin"): two areas ahead of the start view,
// one behind the other, joined by a portal, the nearer one open to the terrain's cells.
#include <string>

namespace map_writer {

std::string VisObjectsBytes();

}  // namespace map_writer
