// Any bytes as a skin schema and theme file (the input up to its first zero byte is the
// schema, the rest the theme): reading gives true or false with the Part's log line, never a
// crash, a hang or a read outside the attribute texts; textures come only from the renderer,
// every skin draws without an empty restore, and after Shutdown every reference is given back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/ui/GfxServer.h"
#include "fuzz/support/temp_input.h"
#include "fuzz/support/texture_counts.h"
#include "render/IRenderer.h"

namespace {

using fuzz_support::Check;

class SkinRenderer : public fuzz_support::TextureCountingRenderer {
 public:
  void SetBlendMode(int) override { ++m_blend; }
  void SaveBlendMode() override { ++m_blend; }
  void RestoreBlendMode() override { Check(m_blend-- > 0); }
  void SetStateA(int) override { ++m_stateA; }
  void RestoreStateA() override { Check(m_stateA-- > 0); }
  bool Balanced() const { return m_blend == 0 && m_stateA == 0; }

 private:
  int m_blend = 0;
  int m_stateA = 0;
};

SkinRenderer* g_renderer = nullptr;
tln::IRenderer* Renderer() { return g_renderer; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static const std::string schema = fuzz_support::TempInputName("fuzz_ui_theme_schema");
  static const std::string theme = fuzz_support::TempInputName("fuzz_ui_theme_frames");
  size_t split = 0;
  while (split < size && data[split] != 0) ++split;
  if (!fuzz_support::WriteTempInput(schema, data, split)) return 0;
  const size_t rest = split < size ? split + 1 : size;
  if (!fuzz_support::WriteTempInput(theme, data + rest, size - rest)) return 0;
  tln::EngineConfig& cfg = *g_Kernel->m_engineCfg;
  cfg.ui_pathToFrames.SetFromText(theme.c_str(), true);
  SkinRenderer renderer;
  g_renderer = &renderer;
  tln::SetRendererQuery(&Renderer);
  {
    tln::ui::GfxServer gfx;
    gfx.SetInitialized();
    gfx.SetSchema(CStr(schema.c_str()));
    gfx.LoadThemes();  // a second read adds to the first and still releases every reference
    tln::ui::DrawContext ctx;
    ctx.screenRect = {10, 10, 300, 200};
    ctx.drawRect = {20, 5, 150, 300};
    for (const tln::ui::PaneSkin* pane : gfx.Panes()) {
      for (int state = -1; state < 5; ++state) {
        gfx.DrawPane(ctx, {0, 0, 120, 90}, 3, 7, pane->name, state);
        gfx.DrawPane(ctx, {0, 0, 10, 10}, 0xFF00FF00u, 7, pane->name, state);
        gfx.DrawTabPane(ctx, {0, 0, 300, 200}, 1, gfx.GetTabLayout(), {{0, 0, 50, 30}, {60, 0, 50, 30}}, state,
                        7, pane->name, state);
      }
    }
    Check(renderer.Balanced());
    gfx.Shutdown();
    Check(renderer.Live() == 0);
  }
  cfg.ui_pathToFrames.SetFromText(cfg.ui_pathToFrames.GetDefault(), true);
  tln::SetRendererQuery(nullptr);
  g_renderer = nullptr;
  std::remove(schema.c_str() + 1);
  std::remove(theme.c_str() + 1);
  return 0;
}
