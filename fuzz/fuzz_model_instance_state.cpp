// Any bytes as the model-state block of a saved scene, read into an instance of a small model
// (two meshes, three bones, no physics): the load must stay within the bytes it is given,
// consume no more of them, leave every array sized for the model, and the instance must then
// save exactly the bytes it says it will and read them back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/stringtln.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/ModelInstance.h"
#include "fuzz/support/model_walk.h"
#include "tests/support/model_blocks.h"
#include "tests/support/model_file.h"

namespace {

constexpr char kTarget[] = "fuzz_model_instance_state";

const tln::cGameModel& SmallModel() {
  static tln::cGameModel* model = [] {
    const std::string& folder = fuzz_support::ModelFolder<kTarget>();
    tln_test::ModelFileSpec spec;
    spec.skeleton = tln_test::WriteSkeletonBlock(tln_test::SkeletonBlockSpec::Chain({"a", "b", "c"}));
    spec.meshes = {tln_test::WriteMeshBlock(tln_test::BoxMesh("m0", {-1, -1, -1}, {1, 1, 1})),
                   tln_test::WriteMeshBlock(tln_test::BoxMesh("m1", {0, 0, 0}, {2, 2, 2}))};
    const tln_test::Bytes bin = tln_test::WriteModelFile(spec);
    const std::string xml = "<?xml version=\"1.0\" ?>\n<Model/>\n";
    auto* m = new tln::cGameModel;
    if (!fuzz_support::PutFile(folder + "/model.xml", xml.data(), xml.size()) ||
        !fuzz_support::PutFile(folder + "/model.bin", bin.data(), bin.size()) ||
        !m->LoadFromXml(CStr((":" + folder + "/model.xml").c_str()), false) || m->GetMeshCount() != 2 ||
        m->GetBoneCount() != 3) {
      std::abort();
    }
    return m;
  }();
  return *model;
}

void CheckSized(const tln::ModelInstance& instance, const tln::cGameModel& model) {
  if (instance.meshMatrices.size() != 2 || instance.meshViews.size() != 2 || instance.meshMaterials.size() != 2 ||
      instance.boneMatrices.size() != 3 || instance.overrideList.size() != 3 ||
      instance.boneOverrideActive.size() != 3 || instance.model != &model) {
    std::abort();
  }
  if (instance.overrideCount < 0 || instance.overrideCount > 3) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tln::cGameModel& model = SmallModel();
  tln::ModelInstance instance;
  instance.Init(&model);
  // The block in a buffer of its own size, so that a read past it is caught.
  std::vector<uint8_t> block(data, data + size);
  int consumed = -1;
  const int result = instance.LoadState(&model, block.empty() ? nullptr : block.data(), block.size(), &consumed);
  if (result != consumed || consumed < 0 || static_cast<size_t>(consumed) > size) std::abort();
  CheckSized(instance, model);

  std::vector<uint8_t> saved(static_cast<size_t>(instance.GetSavedStateSize()));
  if (instance.SaveState(saved.data()) != static_cast<int>(saved.size())) std::abort();
  tln::ModelInstance back;
  back.Init(&model);
  if (back.LoadState(&model, saved.data(), saved.size(), nullptr) != static_cast<int>(saved.size())) std::abort();
  CheckSized(back, model);
  return 0;
}
