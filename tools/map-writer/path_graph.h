#pragma once
// The sample's path finding files: "data/Creatures.xml" with the one creature type its walkers
// are, and the level's "pathGraph.xml", the sample path lattice on the ground.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace map_writer {

// {file name under SAMPLE, bytes}; ground(x, z): the terrain's height at a world position.
std::vector<std::pair<std::string, std::string>> PathFiles(const std::function<float(float x, float z)>& ground);

}  // namespace map_writer
