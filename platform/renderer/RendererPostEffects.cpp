// The renderer's part of the post effects: copies of the back buffer, pixel-shader constants and
// the translation of pixel-shader 1.1 assembly.
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "platform/renderer/RecordingRenderer.h"
#include "platform/renderer/RendererFiles.h"

namespace tln::render {

namespace {

// The instructions of the project's own assembly files.
constexpr const char* kPs11Instructions[] = {"def", "tex", "mov", "mul", "add", "dp3", "lrp"};

std::string Trimmed(std::string line) {
  const size_t comment = line.find_first_of(";/");
  if (comment != std::string::npos) line.resize(comment);
  size_t a = 0, b = line.size();
  while (a < b && std::isspace(static_cast<unsigned char>(line[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(line[b - 1]))) --b;
  return line.substr(a, b - a);
}

}  // namespace

// Checks a pixel-shader 1.1 listing: its version line, then only the instructions above (an
// instruction's modifiers, "_sat" and the like, and "+" co-issue marks allowed). The first other
// instruction, or empty when there is none.
std::string FirstUntranslatedPs11(const std::string& text, bool& hasVersion) {
  std::istringstream in(text);
  std::string line;
  hasVersion = false;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.empty()) continue;
    if (!hasVersion) {
      if (line.rfind("ps.1.1", 0) != 0 && line.rfind("ps_1_1", 0) != 0) return line;
      hasVersion = true;
      continue;
    }
    if (line[0] == '+') line = Trimmed(line.substr(1));
    std::string op = line.substr(0, line.find_first_of(" \t"));
    op = op.substr(0, op.find('_'));
    bool known = false;
    for (const char* name : kPs11Instructions) known = known || op == name;
    if (!known) return op;
  }
  return std::string();
}

bool RecordingRenderer::CopyBackBuffer(const int* texture) {
  Record("CopyBackBuffer(%s)", HandleText(texture).c_str());
  int width = 0, height = 0;
  GetTextureSize(texture, &width, &height);
  KernelBlock<uint32_t> frame;
  if (width <= 0 || height <= 0 || m_backWidth <= 0 || m_backHeight <= 0 || !FramePixels(frame)) return false;
  int pitch = 0;
  auto* out = static_cast<uint8_t*>(LockTexture(texture, kLockWrite, &pitch));
  if (!out) return false;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(out + size_t(y) * size_t(pitch));
    const size_t sy = size_t(y) * size_t(m_backHeight) / size_t(height);
    for (int x = 0; x < width; ++x) {
      const size_t sx = size_t(x) * size_t(m_backWidth) / size_t(width);
      row[x] = frame[sy * size_t(m_backWidth) + sx];
    }
  }
  UnlockTexture(texture);
  return true;
}

void RecordingRenderer::SetPixelShaderConstants(int first, const float* xyzw, int count) {
  // Placeholder: the shader-bound draws read the vertex registers only; the pixel registers are
  // recorded until a translated program reads them.
  if (!xyzw || first < 0 || count <= 0 || first >= 32) return;
  Record("SetPixelShaderConstants(%d, %g, %g, %g, %g, %d)", first, xyzw[0], xyzw[1], xyzw[2], xyzw[3], count);
}

IRendererShader* RecordingRenderer::LoadAssembledShader(const CStr& file, int kind) {
  Record("LoadAssembledShader(\"%s\", %d)", file.c_str(), kind);
  KernelBlock<uint8_t> bytes;
  const char* reason = nullptr;
  if (!ReadFile(m_kernel, file, bytes, &reason)) {
    Log(std::string("ERROR! rendrix::LoadAssembledShader -- cannot load ") + file.c_str() + ": " + reason);
    return nullptr;
  }
  bool hasVersion = false;
  const std::string bad =
      FirstUntranslatedPs11(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), hasVersion);
  if (!hasVersion || !bad.empty()) {
    Log(std::string("ERROR! rendrix::LoadAssembledShader -- cannot load ") + file.c_str() + ": " +
        (hasVersion ? "instruction \"" + bad + "\" is not translated" : std::string("no ps.1.1 version line")));
    return nullptr;
  }
  // Placeholder: the listing is checked; the device runs no translated 1.1 program yet, so the
  // pass that would use it is skipped.
  return nullptr;
}

}  // namespace tln::render
