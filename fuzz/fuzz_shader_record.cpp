// A compiled shader's record (GLSL text and reflection) as the renderer plug-in reads it out
// of a compiled effect: any bytes. A record the reader takes must be one it would write.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/renderer/ShaderCompiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tln::render::CompiledShader shader;
  std::string why;
  if (!tln::render::ReadShaderRecord(data, size, &shader, &why)) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  const std::vector<uint8_t> again = tln::render::WriteShaderRecord(shader);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
  return 0;
}
