// One HLSL shader function as the renderer plug-in compiles it: the first byte picks the stage
// and profile, the rest is the source, its entry "main". Whatever the bytes, a failure gives
// lines naming the file and nothing crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/renderer/ShaderCompiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  static constexpr const char* kProfiles[] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_2_0", "ps_2_a", "ps_3_0"};
  const unsigned pick = data[0] % 6;
  const auto stage = pick < 3 ? tln::render::ShaderStage::Vertex : tln::render::ShaderStage::Pixel;
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> errors;
  auto shader = tln::render::CompileShader({"fuzz.fx", source, "main", stage, kProfiles[pick]}, &errors);
  if (!shader && errors.empty()) __builtin_trap();
  for (const std::string& line : errors)
    if (line.rfind("fuzz.fx", 0) != 0) __builtin_trap();
  return 0;
}
