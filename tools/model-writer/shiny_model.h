#pragma once
// The sample's shiny box: the box model under a material that mirrors its surroundings through
// the environment cube of the nearest cube-map node.
#include <string>
#include <utility>
#include <vector>

namespace model_writer {

// {path under the sample folder, bytes}: the model and its material.
std::vector<std::pair<std::string, std::string>> ShinyFiles();

}  // namespace model_writer
