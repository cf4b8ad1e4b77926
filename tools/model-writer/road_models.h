#pragma once
// The sample's roads: a through piece and an end piece (flat strips bent along the road when it
// is built), their material, and the road-set file "Roads.xml" that lists them as one set.
#include <string>
#include <utility>
#include <vector>

namespace model_writer {

// {path under the sample folder, bytes}.
std::vector<std::pair<std::string, std::string>> RoadFiles();

}  // namespace model_writer
