#pragma once
// The sample level's road file: four road nodes of the set "gravel" from the pond towards the
// boxes.
#include <string>
#include <utility>
#include <vector>

namespace map_writer {

// {path under the sample folder, bytes}.
std::vector<std::pair<std::string, std::string>> RoadMapFiles();

}  // namespace map_writer
