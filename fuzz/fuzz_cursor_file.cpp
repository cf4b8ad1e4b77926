// Any bytes as a cursor file read by the window station: loading must give true or false (with
// the station's log line), never crash, hang or read outside the text, whatever the numbers and
// texture names; the frames come only from the renderer, and once the station is gone every
// texture reference it took has been given back. The renderer here makes a texture of any name,
// of a size taken from the name (zero and very large sizes among them).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/AppEvent.h"
#include "engine/core/RendererReach.h"
#include "engine/ui/WndStation.h"
#include "fuzz/support/temp_input.h"
#include "render/IRenderer.h"

#include "tests/support/null_renderer.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class CountingRenderer : public tln_test::NullRenderer {
 public:
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }

  int LoadTexture(int* handle, const CStr& file, unsigned flags) override {
    Check(flags == 14);
    int result = -1;
    const std::string name(file.c_str());
    if (!name.empty() && name[0] != '!') {
      result = m_next++;
      uint32_t hash = 2166136261u;
      for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
      static const int kSides[] = {0, 1, 3, 16, 255, 4096, 0x7FFFFFFF};
      m_textures[result] = {kSides[hash % 7], kSides[(hash >> 8) % 7], 1};
    }
    if (handle) *handle = result;
    return result;
  }
  int AddRefTexture(const int* handle) override {
    auto it = handle ? m_textures.find(*handle) : m_textures.end();
    Check(it != m_textures.end());
    return ++it->second.refs;
  }
  int ReleaseTexture(const int* handle) override {
    auto it = handle ? m_textures.find(*handle) : m_textures.end();
    Check(it != m_textures.end() && it->second.refs > 0);
    const int left = --it->second.refs;
    if (left == 0) m_textures.erase(it);
    return left;
  }
  void SetTextureAddress(const int*, int axis, int mode) override { Check((axis == 3 || axis == 4) && mode == 3); }
  void GetTextureSize(const int* handle, int* width, int* height) override {
    auto it = handle ? m_textures.find(*handle) : m_textures.end();
    if (it == m_textures.end()) return;
    *width = it->second.width;
    *height = it->second.height;
  }
  size_t Live() const { return m_textures.size(); }

 private:
  struct Texture {
    int width;
    int height;
    int refs;
  };
  std::map<int, Texture> m_textures;
  int m_next = 0;
};

class FuzzStation : public tln::ui::WndStation {
 public:
  int OnUnhandledEvent(const tln::AppEvent&) override { return 0; }
};

CountingRenderer* g_renderer = nullptr;
tln::IRenderer* Renderer() { return g_renderer; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string name = fuzz_support::TempInputName("fuzz_cursor_file");
  if (!fuzz_support::WriteTempInput(name, data, size)) return 0;
  CountingRenderer renderer;
  g_renderer = &renderer;
  tln::SetRendererQuery(&Renderer);
  {
    FuzzStation station;
    const bool loaded = station.LoadCursors(CStr(name.c_str()));
    for (const auto& [cursorName, cursor] : station.GetCursors()) {
      Check(loaded && !cursorName.IsEmpty());
      Check(cursor->scaleRatio >= 1 && cursor->framePeriod >= 0);
      for (int t : {0, 1, 999, 1000, -1000, 0x7FFFFFFF, -0x7FFFFFFF - 1}) {
        const int frame = cursor->GetFrame(t);
        Check(cursor->frames.empty() ? frame == -1
                                     : std::find(cursor->frames.begin(), cursor->frames.end(), frame) !=
                                           cursor->frames.end());
      }
      // A window's copy holds references of its own.
      tln::ui::Wnd w;
      w.SetCursor(cursorName);
    }
    station.Shutdown();
  }
  Check(renderer.Live() == 0);
  tln::SetRendererQuery(nullptr);
  g_renderer = nullptr;
  std::remove(name.c_str() + 1);
  return 0;
}
