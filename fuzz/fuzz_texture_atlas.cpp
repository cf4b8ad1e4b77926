// Any bytes as two atlas files (".tai") of the renderer plug-in, loaded through its LoadTexture
// as the level loads its light maps: the bytes up to the first zero byte are "a.tai", the rest
// "b.tai", beside two page images ("red.tga", "blue.tga") in a folder of the target's own, so
// that pages may name images, the other atlas, the atlas itself or files that are not there.
// Loading must give a handle or -1 (with a line), never crash or recurse without end; the
// entry names of a loaded atlas lead to its pages; and once every handle is released no
// texture is left.
//
// The seeds are in tests/data/fuzz/fuzz_texture_atlas.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "fuzz/support/temp_input.h"
#include "platform/base/Library.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/tga_image.h"

namespace {

struct Plugin {
  tln::Library library;
  tln::IRenderer* renderer = nullptr;
  tln::IRendererControl* control = nullptr;
  std::string folder;
};

void Quiet(const CStr&) {}

bool Put(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

std::string g_folder;  // for the exit handler

void RemoveFolder() {
  for (const char* name : {"a.tai", "b.tai", "red.tga", "blue.tga"}) ::unlink((g_folder + "/" + name).c_str());
  ::rmdir(g_folder.c_str());
}

Plugin* Setup() {
  auto* p = new Plugin();
  if (!p->library.LoadPath(TLN_FUZZ_RENDRIX)) {
    std::fprintf(stderr, "fuzz_texture_atlas: %s\n", p->library.LastError().c_str());
    return nullptr;
  }
  using Factory = tln::IRenderer* (*)(tln::Kernel*);
  auto factory = reinterpret_cast<Factory>(p->library.GetSymbol("createIRenderer"));
  p->renderer = factory ? factory(g_Kernel) : nullptr;
  if (!p->renderer || !p->renderer->Init(&Quiet, g_Kernel)) return nullptr;
  p->control = static_cast<tln::IRendererControl*>(p->renderer->QueryInterface(tln::kRendererControlId));
  if (!p->control) return nullptr;
  p->folder = fuzz_support::ScratchPath("fuzz_texture_atlas", "pages");
  ::mkdir(p->folder.c_str(), 0777);
  g_folder = p->folder;
  std::atexit(&RemoveFolder);
  const std::string red = tln_test::SolidTga(4, 4, 0xFFFF0000u);
  const std::string blue = tln_test::SolidTga(2, 1, 0xFF0000FFu);
  if (!Put(p->folder + "/red.tga", red.data(), red.size()) || !Put(p->folder + "/blue.tga", blue.data(), blue.size())) {
    return nullptr;
  }
  return p;
}

// The entry names the seeds give their entries.
const char* const kEntryNames[] = {"maps/a.tga", "maps/b.tga", "maps\\A.TGA"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Plugin* const plugin = Setup();
  if (!plugin) std::abort();
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t first = zero ? static_cast<size_t>(zero - data) : size;
  const std::string& folder = plugin->folder;
  if (!Put(folder + "/a.tai", data, first)) return 0;
  if (!Put(folder + "/b.tai", zero ? zero + 1 : data, zero ? size - first - 1 : 0)) return 0;

  tln::IRenderer* r = plugin->renderer;
  std::vector<int> held;
  for (const char* name : {"a.tai", "b.tai", "A.TAI"}) {
    int handle = -7;
    const int result = r->LoadTexture(&handle, CStr((":" + folder + "/" + name).c_str()), 0);
    if (result != handle || result < -1) std::abort();
    if (result >= 0) {
      int w = -1, h = -1;
      r->GetTextureSize(&handle, &w, &h);
      held.push_back(handle);
    }
  }
  for (const char* name : kEntryNames) {
    int handle = -7;
    if (r->LoadTexture(&handle, CStr(name), 0) >= 0) {
      // An entry leads to a page: a texture with pixels to lock.
      if (r->LockTexture(&handle, tln::IRenderer::kLockRead, nullptr)) r->UnlockTexture(&handle);
      held.push_back(handle);
    }
  }
  for (int handle : held) r->ReleaseTexture(&handle);
  if (plugin->control->LiveTextures() != 0) {
    std::fprintf(stderr, "fuzz_texture_atlas: %d textures left after every handle went\n",
                 plugin->control->LiveTextures());
    std::abort();
  }
  return 0;
}
