// Any bytes as "model.bin" beside a fixed "model.xml" (the input's last byte picks one of the
// descriptions of the model fuzz seeds, one per physics type, or the sample's box): the load
// must neither crash nor read outside the image, a failed load leaves nothing held, and a
// loaded model answers every query within its arrays and is destroyed cleanly.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/stringtln.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "fuzz/support/model_walk.h"
#include "tests/support/model_samples.h"

namespace {

constexpr char kTarget[] = "fuzz_model_bin";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = fuzz_support::ModelFolder<kTarget>();
  static const std::vector<std::string> descriptions = [] {
    std::vector<std::string> d;
    for (const auto& file : model_writer::XmlSeeds()) d.push_back(file.second);
    d.push_back(model_writer::BoxXml());
    return d;
  }();
  const std::string& xml = descriptions[size ? data[size - 1] % descriptions.size() : 0];
  if (!fuzz_support::PutFile(folder + "/model.xml", xml.data(), xml.size()) ||
      !fuzz_support::PutFile(folder + "/model.bin", data, size)) {
    return 0;
  }
  tln::cGameModel model;
  if (!model.LoadFromXml(CStr((":" + folder + "/model.xml").c_str()), false)) {
    if (model.GetMeshCount() != 0 || model.GetGeometryCount() != 0 || model.GetBinData() != nullptr) std::abort();
    return 0;
  }
  fuzz_support::WalkModel(model);
  return 0;
}
