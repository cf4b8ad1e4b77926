// Any bytes as "shaders.xml": the builder loads the description (one that fails writes
// nothing) and builds every file it names; the compiles stay within two test compiles per
// counted technique and one per file, whatever the combinations, and no file is written
// outside the compiled folder. The first byte chooses the renderer's capabilities.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/scene/servers/Model/ShaderBuilder.h"
#include "fuzz/support/temp_input.h"
#include "render/IRenderer.h"

#include "tests/support/null_renderer.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Compiles every third text it is given, and counts them all.
class CompileCounter : public tln_test::NullRenderer {
 public:
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  bool HasCapability(int capability) override { return (capabilities >> (capability & 7)) & 1; }
  bool CompileEffect(const char* text, size_t length, void** data, unsigned* size) override {
    Check(text && length > 0);
    ++compiles;
    if (compiles % 3 == 0) return false;
    if (data) {
      *data = g_Kernel->m_fnAlloc(4, nullptr, 0);
      *size = 4;
    }
    return true;
  }
  long long compiles = 0;
  unsigned capabilities = 0;
};

CompileCounter g_renderer;
tln::IRenderer* Query() { return &g_renderer; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace stdfs = std::filesystem;
  static const std::string root = [] {
    const std::string folder = fuzz_support::ScratchPath("fuzz_shaders_xml", "data");
    std::error_code ec;
    stdfs::create_directories(folder + "/data", ec);
    FILE* cfg = std::fopen((folder + "/data/FileServer.cfg").c_str(), "wb");
    if (!cfg) std::abort();
    std::fprintf(cfg, "<FileServer enableMapping=\"0\"><Folder name=\"data_engine\" path=\"%s\" gdpPath=\"\"/></FileServer>",
                 folder.c_str());
    std::fclose(cfg);
    if (!g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(folder.c_str()))) std::abort();
    tln::SetRendererQuery(&Query);
    std::atexit([] {
      std::error_code e;
      stdfs::remove_all(fuzz_support::ScratchPath("fuzz_shaders_xml", "data"), e);
    });
    return folder;
  }();
  if (size == 0) return 0;
  g_renderer.capabilities = data[0];
  const std::string description = root + "/shaders/ShaderGeneration/shaders.xml";
  std::error_code ec;
  stdfs::create_directories(root + "/shaders/ShaderGeneration", ec);
  FILE* f = std::fopen(description.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  g_renderer.compiles = 0;
  tln::ShaderBuilder builder;
  const bool loaded = builder.GenerateShaders(nullptr, nullptr);
  const long long files = static_cast<long long>(builder.Entries().size());
  if (!loaded) Check(g_renderer.compiles == 0);
  Check(g_renderer.compiles <= files * (2 * builder.TechniquesPerShader() + 1));
  // Only the description, the compiled folder and the failed-test file are there.
  for (const auto& entry : stdfs::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    Check(name == "data" || name == "shaders" || name == "shader_test.txt");
  }
  for (const auto& entry : stdfs::directory_iterator(root + "/shaders", ec)) {
    const std::string name = entry.path().filename().string();
    Check(name == "ShaderGeneration" || name == "compiledshaders");
  }
  stdfs::remove_all(root + "/shaders/compiledshaders", ec);
  stdfs::remove(root + "/shader_test.txt", ec);
  return 0;
}
