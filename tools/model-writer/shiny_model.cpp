#include "shiny_model.h"

#include "tests/support/model_samples.h"

namespace model_writer {
namespace {

constexpr const char* kBoxMaterial = "data/materials/_crv_dummy.mat";
constexpr const char* kShinyMaterial = "data/models/sample/shiny/shiny.mat";

// The box's description with its one skin on the shiny material.
std::string ShinyXml() {
  std::string xml = BoxXml();
  const std::string from = kBoxMaterial;
  xml.replace(xml.find(from), from.size(), kShinyMaterial);
  return xml;
}

// The rock detail's grey, glossy (the specular colour is the renderer's default), reflecting
// most of its cube. A colour of its own ("fromColor") would first be looked for as a file, and
// the failed look-up logged.
std::string ShinyMaterial() {
  return "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n"
         "<Material shader=\"env_cube_map\" aiMaterial=\"\">\n"
         "    <General>\n"
         "        <MaterialColor><Stage time=\"0\" textureName=\"data/tiles/ls_rock.dds\" /></MaterialColor>\n"
         "        <SpecularPower><Stage time=\"0\" fValue=\"32\" /></SpecularPower>\n"
         "        <ReflectionPower><Stage time=\"0\" fValue=\"0.75\" /></ReflectionPower>\n"
         "    </General>\n"
         "</Material>\n";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ShinyFiles() {
  return {{"data/models/sample/shiny/model.xml", ShinyXml()},
          {"data/models/sample/shiny/model.bin", tln_test::AsText(BoxImage())},
          {kShinyMaterial, ShinyMaterial()}};
}

}  // namespace model_writer
