// Constants of the kind the scene graph, world and landscape units keep: none needs an
// initialiser, and the one text fits the inline buffer.
#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/core/StaticInit.h"
#include "tests/engine/core/static_init/probe.h"

namespace {

probe::Witness g_open("scene", probe::Role::kOpensConstants);

constexpr Matrix44 kIdentity;
constexpr float kGridSpacing = 0.64f;
constexpr float kBigCell = 16.0f * kGridSpacing;
constexpr float kSmallCell = 4.0f * kGridSpacing;
constexpr float kInvBigCell = 1.0f / kBigCell;
constexpr float kInvSmallCell = 1.0f / kSmallCell;
constexpr CVector kUp(0.0f, 1.0f, 0.0f);
constinit int g_lensFlareTextures[6] = {-1, -1, -1, -1, -1, -1};
CStr g_fxFolder("data/textures/fx/");
// Grows in main, so this unit frees at exit too.
CStr g_levelName;

probe::Witness g_close("scene", probe::Role::kCloses);

bool IsIdentity(const Matrix44& m) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      if (m.m[r][c] != (r == c ? 1.0f : 0.0f)) return false;
    }
  }
  return true;
}

TLN_STATIC_ROW(5, "probe scene", "identity matrix", [] { return IsIdentity(kIdentity); });
TLN_STATIC_ROW(6, "probe scene", "grid constants", [] {
  return kBigCell == 16.0f * 0.64f && kSmallCell == 4.0f * 0.64f && kInvBigCell == 1.0f / (16.0f * 0.64f) &&
         kInvSmallCell == 1.0f / (4.0f * 0.64f);
});
TLN_STATIC_ROW(15, "probe scene", "effect texture folder", [] { return g_fxFolder == CStr("data/textures/fx/"); });
TLN_STATIC_ROW(20, "probe scene", "up direction", [] { return kUp.x == 0.0f && kUp.y == 1.0f && kUp.z == 0.0f; });
TLN_STATIC_ROW(31, "probe scene", "lens flare textures", [] {
  for (int t : g_lensFlareTextures) {
    if (t != -1) return false;
  }
  return true;
});

}  // namespace

void probe::UseSceneGlobals() {
  g_levelName = CStr("data/maps/a level name longer than the inline buffer");
  g_lensFlareTextures[0] = 7;
}
