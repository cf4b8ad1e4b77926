// Any text as "model.xml" beside a fixed "model.bin" (the fuzz seeds' image with a skeleton,
// bone-bound, skinned and cloth meshes and four geometries): the load and the view loaders
// (given the root's "View", "MeshGroups", "Sounds" and "Effects" elements) must neither crash
// nor index outside the model's arrays, and every query answers within them. The scene's
// physics engine makes recording templates, so that the "Physics" element builds the model's
// templates; the model gives back every template it was made.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "core/stringtln.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "file/Xml.h"
#include "fuzz/support/model_walk.h"
#include "tests/support/model_samples.h"
#include "tests/support/recording_templates.h"

namespace {

constexpr char kTarget[] = "fuzz_model_xml";

// The root's first child element of that name, handed to a view loader.
template <class Loader>
void LoadView(tln::cGameModel& model, tln::cmn::XmlFile* xml, tln::cmn::XmlNode* root, const char* name, Loader load) {
  ref_ptr<tln::cmn::XmlNode> element(xml->CreateNode(0, nullptr));
  for (bool more = root->FirstChild(element.get(), name); more; more = element->NextSibling(element.get(), name)) {
    if (element->IsType(2)) {
      (model.*load)(xml, element.get());
      return;
    }
  }
}

// The view loaders on the elements of the model's root.
void LoadViews(tln::cGameModel& model, const CStr& path) {
  CStr error;
  ref_ptr<tln::cmn::XmlFile> xml(ReadXmlFile(path, &error, true));
  if (!xml) std::abort();
  ref_ptr<tln::cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  for (bool more = xml->FirstChild(root.get(), "Model"); more; more = root->NextSibling(root.get(), "Model")) {
    if (!root->IsType(2)) continue;
    LoadView(model, xml.get(), root.get(), "View", &tln::cGameModel::LoadViewFromXmlNode);
    LoadView(model, xml.get(), root.get(), "MeshGroups", &tln::cGameModel::LoadMeshGroups);
    LoadView(model, xml.get(), root.get(), "Sounds", &tln::cGameModel::LoadSounds);
    LoadView(model, xml.get(), root.get(), "Effects", &tln::cGameModel::LoadEffects);
    break;
  }
  fuzz_support::WalkModel(model);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = [] {
    const std::string f = fuzz_support::ModelFolder<kTarget>();
    const std::string image = model_writer::BinSeeds()[1].second;
    fuzz_support::PutFile(f + "/model.bin", image.data(), image.size());
    return f;
  }();
  static tln::test::RecordingTemplateEngine engine;
  static tln::test::TemplateEngineScope scope(&engine);
  if (!fuzz_support::PutFile(folder + "/model.xml", data, size)) return 0;
  engine.log.lines.clear();
  const int made = engine.made;
  const int released = engine.released;
  {
    const CStr path((":" + folder + "/model.xml").c_str());
    tln::cGameModel model;
    if (model.LoadFromXml(path, false)) LoadViews(model, path);
  }
  if (engine.made - made != engine.released - released || engine.strayReleases != 0) {
    std::fprintf(stderr, "fuzz_model_xml: %d templates made, %d released, %d stray releases\n", engine.made - made,
                 engine.released - released, engine.strayReleases);
    std::abort();
  }
  return 0;
}
