#pragma once
// The sample's path finding files: "data/Creatures.xml" with the one creature type its walkers
// are, and the level's "pathGraph.xml": a lattice of AI points over the ground of the path
// walker's strip, each linked to its eight neighbours, around the wall that stands across the
// walker's straight way (none inside it, no link through it).
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace map_writer {

// The wall of boxes across the path walker's way, in the x-z plane (PathWalk.lua places it).
struct PathWall {
  float minX, maxX, minZ, maxZ;
};
inline constexpr PathWall kPathWall = {39.0f, 41.0f, 73.0f, 79.0f};

// {file name under SAMPLE, bytes}; ground(x, z): the terrain's height at a world position.
std::vector<std::pair<std::string, std::string>> PathFiles(const std::function<float(float x, float z)>& ground);

}  // namespace map_writer
