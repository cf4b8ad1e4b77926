#pragma once
// The sample's beacon: a post with a cap on it, each a mesh of its own with two skins, "plain"
// (the default) and "glowing", whose material adds a glow texture.
#include <string>
#include <utility>
#include <vector>

namespace model_writer {

// {path under the sample folder, bytes}: the model, its two materials and their textures.
std::vector<std::pair<std::string, std::string>> BeaconFiles();

}  // namespace model_writer
