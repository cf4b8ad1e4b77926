// A shader compiler worker's answer as the renderer plug-in reads it off the pipe: any bytes.
// An answer the reader takes must be one the worker would write, and a refusal says why.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/renderer/ShaderPipe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tln::render::ShaderAnswer answer;
  std::string why;
  if (!tln::render::ReadShaderAnswer(data, size, &answer, &why)) {
    if (why.empty()) __builtin_trap();
    return 0;
  }
  if (!answer.shader && answer.errors.empty()) __builtin_trap();
  const std::vector<uint8_t> again = tln::render::WriteShaderAnswer(answer);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
  return 0;
}
