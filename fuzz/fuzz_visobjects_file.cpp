// Any bytes as a level's "visObjects.bin": the reader takes whole 45-byte records only, makes
// an object for each record of a known kind whose position, rotation and size are finite, and
// links it into the grid; it never reads past the file or makes more objects than records.
// The scene is then cleared, which deletes every object.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/scene/SceneGraph.h"
#include "engine/world/World.h"
#include "fuzz/support/client.h"
#include "fuzz/support/temp_input.h"

namespace {

bool Good(const uint8_t* r) {
  int32_t kind;
  std::memcpy(&kind, r, 4);
  if (kind != 1 && kind != 4 && kind != 8 && kind != 16 && kind != 32) return false;
  for (int i = 0; i < 10; ++i) {
    float v;
    std::memcpy(&v, r + 5 + 4 * i, 4);
    if (!std::isfinite(v)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tln::CClient* client = fuzz_support::RunClient();
  static const std::string name = [] {
    std::atexit([] { ::unlink(fuzz_support::TempInputName("fuzz_visobjects_file").c_str() + 1); });
    return fuzz_support::TempInputName("fuzz_visobjects_file");
  }();
  if (!fuzz_support::WriteTempInput(name, data, size)) return 0;
  tln::SceneGraph* sg = client->GetWorld()->GetSceneGraph();
  if (!sg) std::abort();
  size_t expected = 0;
  for (size_t at = 0; at + 45 <= size; at += 45) expected += Good(data + at);
  sg->LoadVisibilityObjects(CStr(name.c_str()));
  if (sg->GetVisibilityObjects().size() != expected) std::abort();
  sg->Clear();
  return 0;
}
