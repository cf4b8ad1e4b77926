// Any bytes as a pixel-shader 1.1 listing: the translation either refuses it with a reason or
// gives a whole pixel function, never both and never neither.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/renderer/Ps11Translate.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string hlsl;
  const std::string why = tln::render::TranslatePs11(text, hlsl);
  if (why.empty()) {
    Check(hlsl.find("float4 PS_Assembled(") != std::string::npos);
    Check(hlsl.find("return r0;\n}\n") != std::string::npos);
  } else {
    Check(hlsl.empty());
  }
  return 0;
}
