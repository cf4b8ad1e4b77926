#pragma once
// The sample's crate: a loose box of side 1 standing on its origin, one mesh and one geometry in
// one decoration body, its shape in the collision group "Dynamic" (which the sample pairs with
// the terrain's).
#include <string>
#include <utility>
#include <vector>

namespace model_writer {

// {path under the sample folder, bytes}: the model's description and its image.
std::vector<std::pair<std::string, std::string>> CrateFiles();

}  // namespace model_writer
