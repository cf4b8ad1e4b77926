#pragma once
// The sample's grass model: two crossed upright quads, each drawn from both sides, textured with
// blades whose gaps the grass shaders cut away by the texture's alpha.
#include <string>
#include <utility>
#include <vector>

namespace model_writer {

// {path under the sample folder, bytes}: the model, its material and its texture.
std::vector<std::pair<std::string, std::string>> GrassFiles();

}  // namespace model_writer
