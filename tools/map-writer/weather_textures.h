#pragma once
// The sample's weather and flare textures: the cloud layer and the stars in "data/weatherTexs/",
// the sun's glow, halos and reflex in the level's flare folder.
#include <string>
#include <utility>
#include <vector>

namespace map_writer {

// (name below the sample folder, file bytes)
std::vector<std::pair<std::string, std::string>> WeatherFiles();

}  // namespace map_writer
