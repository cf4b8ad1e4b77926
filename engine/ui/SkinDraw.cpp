// The skin server's drawing operations: clipped textured and filled rectangles, images, free
// quads, pane skins and the two tab-control skins. Clipping cuts texture coordinates instead
// of using a scissor, so a partly hidden piece costs one quad.
#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/ui/GfxServer.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

// Read again at each call, so a changed setting takes effect with the next BeginSkinStates. 8 is
// used while the kernel or its engine configuration does not exist yet.
int AlphaTestInterface() {
  const EngineConfig* cfg = g_Kernel ? g_Kernel->m_engineCfg : nullptr;
  return cfg ? cfg->alphaTestInterface.GetInt() : 8;
}

// The texture's size in UI units; (0, 0) without one.
void TextureSizeUI(IRenderer* r, int texture, float* w, float* h) {
  *w = 0;
  *h = 0;
  // A negative index means no texture. The sizes are already zeroed here, so a caller that goes on
  // to Repeat gets 1, one stretched copy.
  if (!r || texture < 0) return;
  int pw = 0, ph = 0;
  r->GetTextureSize(&texture, &pw, &ph);
  *w = static_cast<float>(pw);
  *h = static_cast<float>(ph);
  r->ScreenToUI(w, h);
}

// How often a texture of that length repeats along length; 1 without a length.
float Repeat(float length, float textureLength) { return textureLength > 0 ? length / textureLength : 1.0f; }

// A rectangle in UI units drawn with the bound texture (corners converted to pixels).
void DrawRect2D(IRenderer* r, float x1, float y1, float u1, float v1, float x2, float y2, float u2, float v2,
                uint32_t colour) {
  // Only two opposite corners are converted; the other two are put together from their
  // coordinates, so the result stays an upright rectangle.
  r->UIToScreen(&x1, &y1);
  r->UIToScreen(&x2, &y2);
  // The order is top left, top right, bottom left, bottom right, row by row and not round the
  // outline. The colour goes to the renderer as it is, so the caller resolves it first.
  const RendererVertex2D corners[4] = {{x1, y1, u1, v1}, {x2, y1, u2, v1}, {x1, y2, u1, v2}, {x2, y2, u2, v2}};
  r->DrawQuad2D(corners, 0.0f, colour);
}

// The pane's background for the state when it has a texture, else background 0 when that
// has one, else none.
const BackgroundSkin* PaneBackground(const PaneSkin* pane, int state) {
  // The state indexes the array unchecked: it must already be in 0..3, which BeginPane sees to for
  // both pane functions.
  if (pane->backgrounds[state] && pane->backgrounds[state]->texture >= 0) return pane->backgrounds[state];
  if (pane->backgrounds[0] && pane->backgrounds[0]->texture >= 0) return pane->backgrounds[0];
  return nullptr;
}

}  // namespace

// The named pane, else the fallback pane; with the state (0 for one outside 0..3), the frame
// for it (else frame 0) and the skin drawing states begun. Null (no states) without a pane.
const PaneSkin* GfxServer::BeginPane(const CStr& name, const char* fallback, int* state, const FrameSkin** frame) {
  const PaneSkin* pane = GetPane(name);
  if (!pane) pane = GetPane(CStr(fallback));
  // Tested before any state is touched. After a null return the caller must not call
  // EndSkinStates; after any other return it must, on every way out. The frame can still be null
  // for a valid pane, so callers test it separately.
  if (!pane || !CurrentRenderer()) return nullptr;
  *state = *state >= 0 && *state < 4 ? *state : 0;
  *frame = pane->frames[*state] ? pane->frames[*state] : pane->frames[0];
  BeginSkinStates(2);
  return pane;
}

// Sets up blending, alpha test and modulation for a run of Piece calls. Each call is matched by
// one EndSkinStates; the drawing functions here run their pairs one after another and do not nest
// them.
void GfxServer::BeginSkinStates(int blendMode) {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  r->SetTextureStageOp(0, IRenderer::kChannelColour, 4);
  r->SetTextureStageOp(0, IRenderer::kChannelAlpha, 4);
  r->SetBlendMode(blendMode);
  r->SetAlphaRef(AlphaTestInterface());
  r->SetStateA(0);
}

// The blend mode and state A are restored, but the alpha reference is set to 0 and not to an
// earlier value. The stage operations and the bound texture stay as the last draw left them.
void GfxServer::EndSkinStates() {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  r->RestoreBlendMode();
  r->RestoreStateA();
  r->SetAlphaRef(0);
}

// Draws with whatever texture and states are set at the moment. The rectangle is relative to the
// context's screenRect, while drawRect, the clip, is in the same space as screenRect; so the
// origin is added before the two are intersected.
void GfxServer::DrawTexturedRect(const DrawContext& context, const UIRect& rect, uint32_t colour, float u0, float v0,
                                 float u1, float v1) {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  const UIRect rr{rect.x + context.screenRect.x, rect.y + context.screenRect.y, rect.width, rect.height};
  // Leaves before the width and height are used as divisors below.
  if (rr.IsEmpty()) return;
  const UIRect c = UIRect::Intersect(context.drawRect, rr);
  if (c.width <= 0 || c.height <= 0) return;  // nothing of it is inside the clip
  float a0 = u0, a1 = u1, b0 = v0, b1 = v1;
  // Each cut side moves its texture coordinate by the share of the rectangle that is hidden. With
  // x 10, width 100 and a clip starting at 35, a quarter is hidden and u 0..1 starts at 0.25. A
  // mirrored piece with u 1..0 starts at 0.75, so flipped pieces clip correctly too.
  if (rr.x < c.x) a0 = u0 + (c.x - rr.x) / rr.width * (u1 - u0);
  // The right side is worked back from u1: a rectangle ending at 110 under a clip ending at 90
  // loses 20 of 100, and u1 goes from 1 to 0.8.
  if (rr.x + rr.width > c.x + c.width) a1 = u1 + ((rr.x + rr.width) - (c.x + c.width)) / rr.width * (u0 - u1);
  if (rr.y < c.y) b0 = v0 + (c.y - rr.y) / rr.height * (v1 - v0);
  if (rr.y + rr.height > c.y + c.height) b1 = v1 + ((rr.y + rr.height) - (c.y + c.height)) / rr.height * (v0 - v1);
  // The colour is resolved here, once, so callers such as Piece and DrawColorRect pass it on
  // unresolved.
  DrawRect2D(r, c.x, c.y, a0, b0, c.x + c.width, c.y + c.height, a1, b1, ResolveColor(colour));
}

// One part of a skin: binds the texture and draws a clipped rectangle. It sets no blend or stage
// states, so it belongs between BeginSkinStates and EndSkinStates. Passing u0 greater than u1, or
// v0 greater than v1, mirrors the texture, which is how missing right and bottom parts are made
// from left and top ones.
void GfxServer::Piece(const DrawContext& context, const UIRect& rect, uint32_t colour, int texture, float u0, float v0,
                      float u1, float v1) {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  r->SetTexture(0, &texture, -1.0);
  DrawTexturedRect(context, rect, colour, u0, v0, u1, v1);
}

void GfxServer::DrawImage(const DrawContext& context, const UIRect& rect, uint32_t colour, int texture, float u0,
                          float v0, float u1, float v1) {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  BeginSkinStates(2);
  r->SetTexture(0, &texture, -1.0);
  // A negative u1 or v1 is a length in texture pixels and is turned into a fraction, each axis on
  // its own. For a texture 128 wide, u1 of -32 becomes 32 / 128 = 0.25. The size test avoids a
  // division by zero.
  if (u1 < 0 || v1 < 0) {
    int w = 0, h = 0;
    r->GetTextureSize(&texture, &w, &h);
    if (u1 < 0 && w > 0) u1 = -u1 / static_cast<float>(w);
    if (v1 < 0 && h > 0) v1 = -v1 / static_cast<float>(h);
  }
  DrawTexturedRect(context, rect, colour, u0, v0, u1, v1);
  EndSkinStates();
}

void GfxServer::DrawRectOutline(const DrawContext& context, const UIRect& rect, uint32_t colour) {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  const UIRect rr{rect.x + context.screenRect.x, rect.y + context.screenRect.y, rect.width, rect.height};
  if (rr.IsEmpty()) return;
  // The outline follows the clipped rectangle, so where the clip cuts the rectangle the line runs
  // along the clip's edge.
  const UIRect c = UIRect::Intersect(context.drawRect, rr);
  r->SetTextureHandle(0, nullptr);
  r->SetTextureStageOp(0, IRenderer::kChannelColour, 4);
  r->SetTextureStageOp(0, IRenderer::kChannelAlpha, 4);
  r->SetInterfaceFlag(1);
  // The four edges as one-pixel lines.
  float x0 = c.x, y0 = c.y, x1 = c.x + c.width, y1 = c.y + c.height;
  // Converted to pixels before the edges are built, so that the 1 added or taken off below is one
  // screen pixel at any interface scale.
  r->UIToScreen(&x0, &y0);
  r->UIToScreen(&x1, &y1);
  const uint32_t argb = ResolveColor(colour);
  // Top, bottom, left, right, all inside the rectangle: for corners (10, 20) and (110, 60) the top
  // line covers y 20 to 21 and the bottom line y 59 to 60.
  const float edges[4][4] = {{x0, y0, x1, y0 + 1}, {x0, y1 - 1, x1, y1}, {x0, y0, x0 + 1, y1}, {x1 - 1, y0, x1, y1}};
  for (const auto& e : edges) {
    const RendererVertex2D q[4] = {{e[0], e[1], 0, 0}, {e[2], e[1], 1, 0}, {e[0], e[3], 0, 1}, {e[2], e[3], 1, 1}};
    r->DrawQuad2D(q, 0.0f, argb);
  }
}

void GfxServer::DrawColorRect(const DrawContext& context, const UIRect& rect, uint32_t colour) {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  // Saved first because SetAlphaBlend below replaces the blending; the matching restore is the
  // last call of the function.
  r->SaveBlendMode();
  r->SetStateA(0);
  r->SetTextureHandle(0, nullptr);
  r->SetInterfaceFlag(1);
  r->SetTextureStageOp(0, IRenderer::kChannelColour, 4);
  r->SetTextureStageOp(0, IRenderer::kChannelAlpha, 4);
  // The choice goes by the resolved colour's top byte, not by the raw argument: 0x80FF0000 selects
  // 2 and 0x00FF0000 selects 0. DrawTexturedRect still gets the raw colour, since it resolves it
  // itself.
  r->SetAlphaBlend((ResolveColor(colour) >> 24) != 0 ? 2 : 0, 0);
  DrawTexturedRect(context, rect, colour, 0, 0, 1, 1);
  r->RestoreStateA();
  r->RestoreBlendMode();
}

// The points are converted in a copy, because the caller's array is const and UIToScreen works in
// place. No context is passed, so the quad is not clipped.
void GfxServer::DrawQuad(const float points[8], uint32_t colour, int texture, int blendMode) {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  float p[8];
  for (int i = 0; i < 8; i += 2) {
    p[i] = points[i];
    p[i + 1] = points[i + 1];
    r->UIToScreen(&p[i], &p[i + 1]);
  }
  DrawQuadScreen(p, colour, texture, blendMode);
}

void GfxServer::DrawQuadScreen(const float p[8], uint32_t colour, int texture, int blendMode) {
  IRenderer* r = CurrentRenderer();
  if (!r) return;
  BeginSkinStates(blendMode);
  r->SetTexture(0, &texture, -1.0);
  // The points run round the outline (top left, top right, bottom right, bottom left), but
  // DrawQuad2D takes them row by row. The last two are therefore swapped; without that the quad
  // would cross itself.
  const RendererVertex2D corners[4] = {{p[0], p[1], 0, 0}, {p[2], p[3], 1, 0}, {p[6], p[7], 0, 1}, {p[4], p[5], 1, 1}};
  // Unlike DrawTexturedRect, this passes the colour on without ResolveColor, so the caller gives
  // the final value.
  r->DrawQuad2D(corners, 0.0f, colour);
  EndSkinStates();
}

// Draws in layers, background, then bars, then corners, each over the one before. Parts the frame
// has no texture for are mirrored from the left, top or top left part.
void GfxServer::DrawPane(const DrawContext& context, const UIRect& R, uint32_t colour, int paneFlags,
                         const CStr& paneName, int state) {
  int st = state;
  const FrameSkin* f = nullptr;
  const PaneSkin* pane = BeginPane(paneName, "defaultWnd", &st, &f);
  if (!pane) return;
  IRenderer* r = CurrentRenderer();
  float c = f ? static_cast<float>(f->cornerSize) : 0.0f;
  // Corners need a frame, the flag and a pane larger than one corner in both directions. Otherwise
  // c becomes 0 and the bars run the full length: with corner size 16, a pane 12 high has no
  // corners and its side bars are 12 long.
  const bool corners = f && (paneFlags & kPaneCorners) && c < R.width && c < R.height;
  if (!corners) c = 0;
  const float bw = f ? static_cast<float>(f->barTexWidth) : 0.0f;
  // Background.
  if (paneFlags & kPaneBackground) {
    if (const BackgroundSkin* b = PaneBackground(pane, st)) {
      float tw, th;
      TextureSizeUI(r, b->texture, &tw, &th);
      // A repeating background keeps its texture's size: a pane 300 wide with a texture 64 wide
      // gets 300 / 64 = 4.6875 copies. Otherwise one copy is stretched over the pane.
      const float su = b->repeatU ? Repeat(R.width, tw) : 1.0f;
      const float sv = b->repeatV ? Repeat(R.height, th) : 1.0f;
      Piece(context, R, colour, b->texture, 0, 0, su, sv);
    }
  }
  if (f && (paneFlags & kPaneBars)) {
    // The number of copies along a bar, measured on the texture's height for side bars and on its
    // width for top and bottom bars; 1 stretches a single copy.
    const auto along = [&](int t, float length, bool vertical) {
      if (!f->barRepeat) return 1.0f;
      float tw, th;
      TextureSizeUI(r, f->textures[t], &tw, &th);
      return Repeat(length, vertical ? th : tw);
    };
    // The left texture is the condition for both sides: without it the right bar is not drawn,
    // even when the frame has a texture for it. The top bar governs the bottom one in the same
    // way.
    if (f->Has(kBarL)) {
      // The bar fills the space between the two corners: height 100 with corners of 16 leaves 68.
      const float len = R.height - 2 * c;
      const float sv = along(kBarL, len, true);
      Piece(context, UIRect{R.x, R.y + c, bw, len}, colour, f->textures[kBarL], 0, 0, 1, sv);
      const UIRect right{R.x + R.width - bw, R.y + c, bw, len};
      if (f->Has(kBarR)) {
        Piece(context, right, colour, f->textures[kBarR], 0, 0, 1, along(kBarR, len, true));
      } else {
        // u runs from 1 to 0, which mirrors the left bar. It reuses sv because the texture and the
        // length are the same.
        Piece(context, right, colour, f->textures[kBarL], 1, 0, 0, sv);
      }
    }
    if (f->Has(kBarT)) {
      const float len = R.width - 2 * c;
      const float su = along(kBarT, len, false);
      Piece(context, UIRect{R.x + c, R.y, len, bw}, colour, f->textures[kBarT], 0, 0, su, 1);
      const UIRect bottom{R.x + c, R.y + R.height - bw, len, bw};
      if (f->Has(kBarB)) {
        Piece(context, bottom, colour, f->textures[kBarB], 0, 0, along(kBarB, len, false), 1);
      } else {
        // v runs from 1 to 0, so the top bar's outer side faces down.
        Piece(context, bottom, colour, f->textures[kBarT], 0, 1, su, 0);
      }
    }
  }
  // The top left texture is needed for all four corners, since it replaces each of the others that
  // is missing.
  if (corners && f->Has(kCornerTL)) {
    const int tl = f->textures[kCornerTL];
    Piece(context, UIRect{R.x, R.y, c, c}, colour, tl, 0, 0, 1, 1);
    const UIRect br{R.x + R.width - c, R.y + R.height - c, c, c};
    if (f->Has(kCornerBR)) {
      Piece(context, br, colour, f->textures[kCornerBR], 0, 0, 1, 1);
    } else {
      // Flipped both ways for the bottom right; the bottom left below flips only v, and the top
      // right only u.
      Piece(context, br, colour, tl, 1, 1, 0, 0);
    }
    const UIRect bl{R.x, R.y + R.height - c, c, c};
    if (f->Has(kCornerBL)) {
      Piece(context, bl, colour, f->textures[kCornerBL], 0, 0, 1, 1);
    } else {
      Piece(context, bl, colour, tl, 0, 1, 1, 0);
    }
    const UIRect tr{R.x + R.width - c, R.y, c, c};
    if (f->Has(kCornerTR)) {
      Piece(context, tr, colour, f->textures[kCornerTR], 0, 0, 1, 1);
    } else {
      Piece(context, tr, colour, tl, 1, 0, 0, 1);
    }
  }
  EndSkinStates();
}

// Works in coordinates local to the control: only R's width and height are used, so R is expected
// at the origin and the tab rectangles in the same space. The tab row takes the top L units and
// the body lies below it. Layers go background, bars, corners, as in DrawPane.
void GfxServer::DrawTabPane(const DrawContext& context, const UIRect& R, uint32_t colour, const TabLayout& layout,
                            const std::vector<UIRect>& T, int selected, int paneFlags, const CStr& paneName,
                            int state) {
  int st = state;
  const FrameSkin* f = nullptr;
  const PaneSkin* pane = BeginPane(paneName, "defaultTab", &st, &f);
  if (!pane) return;
  IRenderer* r = CurrentRenderer();
  const float W = R.width, H = R.height, L = layout.height;
  const bool cornerBit = (paneFlags & kPaneCorners) != 0;
  const float h = f ? static_cast<float>(f->barUsedWidth) : 0.0f;
  const float cs = f && cornerBit ? static_cast<float>(f->cornerSize) : 0.0f;
  const float rc = f && cornerBit ? static_cast<float>(f->roundCornerSize) : 0.0f;
  const float bw = f ? static_cast<float>(f->barTexWidth) : 0.0f;
  // How far the joint between the selected tab and the body reaches beyond the tab's side. Corner
  // size 16 with used bar width 4 gives 12. Without the corner flag cs is 0 and d is -h, so the
  // lines run h units into the tab's foot and still meet its side bars.
  const float d = cs - h;
  const size_t n = T.size();
  // The sign is tested before the cast, because -1 would turn into a huge index.
  const auto isSel = [&](size_t i) { return selected >= 0 && static_cast<size_t>(selected) == i; };
  // Background.
  if (paneFlags & kPaneBackground) {
    const BackgroundSkin* b = PaneBackground(pane, st);
    const int t1 = pane->backgrounds[1] ? pane->backgrounds[1]->texture : -1;
    if (b) {
      float tw, th;
      TextureSizeUI(r, b->texture, &tw, &th);
      const auto piece = [&](const UIRect& p, int tex, uint32_t col) {
        Piece(context, p, col, tex, 0, 0, b->repeatU ? Repeat(p.width, tw) : 1.0f,
              b->repeatV ? Repeat(p.height, th) : 1.0f);
      };
      // The body starts below the strip that holds the round corners. The next piece fills that
      // strip between them, leaving the corner squares to the corner textures. Without corners rc
      // is 0 and this piece covers the whole body.
      piece(UIRect{0, L + rc, W, H - L - rc}, b->texture, colour);
      if (cornerBit) piece(UIRect{rc, L, W - 2 * rc, rc}, b->texture, colour);
      // The selected tab shares the body's background so that the two look joined. Other tabs take
      // background 1, or the body's texture in the disabled colour when there is none.
      const auto tabTexture = [&](size_t i, uint32_t* col) {
        *col = colour;
        if (isSel(i)) return b->texture;
        if (t1 >= 0) return t1;
        *col = kClrWndDisable;
        return b->texture;
      };
      for (size_t i = 0; i < n; ++i) {
        uint32_t col;
        const int tex = tabTexture(i, &col);
        // The tab's y is not used: tabs are taken to start at 0 and to end at L, where the body
        // begins.
        piece(UIRect{T[i].x, rc, T[i].width, L - rc}, tex, col);
      }
      if (cornerBit) {
        for (size_t i = 0; i < n; ++i) {
          uint32_t col;
          const int tex = tabTexture(i, &col);
          piece(UIRect{T[i].x + rc, 0, T[i].width - 2 * rc, rc}, tex, col);
        }
      }
    }
  }
  // A pane without a frame has only its background. The states begun by BeginPane still have to be
  // ended on this way out.
  if (!f) {
    EndSkinStates();
    return;
  }
  const FrameSkin* down = pane->frames[1];
  // The frame a tab takes a texture from: frame 1 for tabs other than the selected one.
  const auto tabTex = [&](size_t i, int t) {
    if (!isSel(i) && down && down->Has(t)) return down->textures[t];
    return f->textures[t];
  };
  // An unselected tab tries frame 1's right bar, then its left bar mirrored, and only then the
  // main frame. Preferring the mirrored bar to the main frame's right one keeps both sides of a
  // tab in the same look.
  const auto rightBar = [&](size_t i, float* u0, float* u1) {
    *u0 = 0;
    *u1 = 1;
    if (!isSel(i) && down) {
      if (down->Has(kBarR)) return down->textures[kBarR];
      if (down->Has(kBarL)) {
        *u0 = 1;
        *u1 = 0;
        return down->textures[kBarL];
      }
    }
    if (f->Has(kBarR)) return f->textures[kBarR];
    *u0 = 1;
    *u1 = 0;
    return f->textures[kBarL];
  };
  const auto along = [&](int tex, float length, bool vertical) {
    if (!f->barRepeat) return 1.0f;
    float tw, th;
    TextureSizeUI(r, tex, &tw, &th);
    return Repeat(length, vertical ? th : tw);
  };
  if (paneFlags & kPaneBars) {
    if (f->Has(kBarL)) {
      // Runs from below the round top corner to above the bottom corner: with H 200, cs 16, L 24
      // and rc 8 it is 152 long, from 32 to 184.
      const float len = H - cs - L - rc;
      const float sv = along(f->textures[kBarL], len, true);
      Piece(context, UIRect{0, L + rc, bw, len}, colour, f->textures[kBarL], 0, 0, 1, sv);
      if (f->Has(kBarR)) {
        Piece(context, UIRect{W - bw, L + rc, bw, len}, colour, f->textures[kBarR], 0, 0, 1,
              along(f->textures[kBarR], len, true));
      } else {
        Piece(context, UIRect{W - bw, L + rc, bw, len}, colour, f->textures[kBarL], 1, 0, 0, sv);
      }
    }
    // The tabs' own top and side bars are inside this test as well, so a frame without a top bar
    // texture draws none of them.
    if (f->Has(kBarT)) {
      const int top = f->textures[kBarT];
      if (selected < 0 || static_cast<size_t>(selected) >= n) {
        Piece(context, UIRect{rc, L, W - rc, bw}, colour, top, 0, 0, along(top, W - rc, false), 1);
      } else {
        const UIRect& s = T[static_cast<size_t>(selected)];
        // The line under the tab row is left open below the selected tab and its joints. With rc
        // 8, d 12, W 300 and a tab at 60 that is 80 wide, the left part covers 8 to 48 and the
        // right part 152 to 292.
        const float a = s.x - d - rc;
        const float b0 = s.x + s.width + d;
        const float b = W - rc - b0;
        Piece(context, UIRect{rc, L, a, bw}, colour, top, 0, 0, along(top, a, false), 1);
        Piece(context, UIRect{b0, L, b, bw}, colour, top, 0, 0, along(top, b, false), 1);
      }
      const UIRect bottom{cs, H - bw, W - 2 * cs, bw};
      if (f->Has(kBarB)) {
        Piece(context, bottom, colour, f->textures[kBarB], 0, 0, along(f->textures[kBarB], bottom.width, false), 1);
      } else {
        Piece(context, bottom, colour, top, 0, 1, along(top, bottom.width, false), 0);
      }
      for (size_t i = 0; i < n; ++i) {
        const float len = T[i].width - 2 * rc;
        const int t = tabTex(i, kBarT);
        Piece(context, UIRect{T[i].x + rc, T[i].y, len, bw}, colour, t, 0, 0, along(t, len, false), 1);
      }
      // The selected tab's side bars stop d above its foot, where the joint corners take over;
      // those of other tabs go down to the foot.
      const auto sideEnd = [&](size_t i) { return T[i].y + T[i].height - (isSel(i) ? d : 0.0f); };
      for (size_t i = 0; i < n; ++i) {
        const float len = sideEnd(i) - T[i].y - rc;
        const int t = tabTex(i, kBarL);
        Piece(context, UIRect{T[i].x, T[i].y + rc, bw, len}, colour, t, 0, 0, 1, along(t, len, true));
      }
      for (size_t i = 0; i < n; ++i) {
        const float len = sideEnd(i) - T[i].y - rc;
        float u0, u1;
        const int t = rightBar(i, &u0, &u1);
        Piece(context, UIRect{T[i].x + T[i].width - bw, T[i].y + rc, bw, len}, colour, t, u0, 0, u1,
              along(t, len, true));
      }
    }
  }
  // The frame is not null from here on, because the function has already returned without one.
  if (cornerBit) {
    const int ttl = f->textures[kTabCornerTL];
    Piece(context, UIRect{0, L, rc, rc}, colour, ttl, 0, 0, 1, 1);  // drawn even without a texture
    if (f->Has(kTabCornerTR)) {
      Piece(context, UIRect{W - rc, L, rc, rc}, colour, f->textures[kTabCornerTR], 0, 0, 1, 1);
    } else {
      Piece(context, UIRect{W - rc, L, rc, rc}, colour, ttl, 1, 0, 0, 1);
    }
    if (f->Has(kCornerBL)) {
      Piece(context, UIRect{0, H - cs, cs, cs}, colour, f->textures[kCornerBL], 0, 0, 1, 1);
      if (f->Has(kCornerBR)) {
        Piece(context, UIRect{W - cs, H - cs, cs, cs}, colour, f->textures[kCornerBR], 0, 0, 1, 1);
      } else {
        Piece(context, UIRect{W - cs, H - cs, cs, cs}, colour, f->textures[kCornerBL], 1, 0, 0, 1);
      }
    }
    for (size_t i = 0; i < n; ++i) {
      const int tl = tabTex(i, kTabCornerTL);
      Piece(context, UIRect{T[i].x, T[i].y, rc, rc}, colour, tl, 0, 0, 1, 1);
      const UIRect tr{T[i].x + T[i].width - rc, T[i].y, rc, rc};
      // When frame 1 exists but has no right corner, the left corner chosen above is mirrored; the
      // main frame's right corner is not used, so the tab stays symmetrical.
      const FrameSkin* src = !isSel(i) && down ? down : f;
      if (src->Has(kTabCornerTR)) {
        Piece(context, tr, colour, src->textures[kTabCornerTR], 0, 0, 1, 1);
      } else {
        Piece(context, tr, colour, tl, 1, 0, 0, 1);
      }
      // Only the selected tab opens into the body, so only it gets joints at its foot.
      if (isSel(i)) {
        const float y = T[i].y + T[i].height - d;
        const int bl = f->textures[kTabCornerBL];
        // The joint starts d left of the tab and overlaps it by h. With cs 16 and h 4, a tab at 60
        // has its left joint at 48 to 64. Vertically it ends h below the tab's foot, covering the
        // width of the body's top line.
        Piece(context, UIRect{T[i].x - d, y, cs, cs}, colour, bl, 0, 0, 1, 1);
        const UIRect brr{T[i].x + T[i].width - h, y, cs, cs};
        if (f->Has(kTabCornerBR)) {
          Piece(context, brr, colour, f->textures[kTabCornerBR], 0, 0, 1, 1);
        } else {
          Piece(context, brr, colour, bl, 1, 0, 0, 1);
        }
      }
    }
  }
  EndSkinStates();
}

// The depth comes from the drawing order: the other tabs first, the pane over their lower edge,
// and the selected tab last, over the pane's top edge.
void GfxServer::DrawTabs(const DrawContext& context, const UIRect& R, uint32_t colour, float tabRowHeight,
                         const std::vector<UIRect>& tabs, const std::vector<int>& textures, int selected,
                         int paneFlags, const CStr& paneName, int state) {
  // The two lists are parallel and a valid selection is required; otherwise nothing is drawn, not
  // even the pane.
  if (tabs.size() != textures.size() || selected < 0 || static_cast<size_t>(selected) >= tabs.size()) return;
  for (size_t i = 0; i < tabs.size(); ++i) {
    if (static_cast<size_t>(selected) != i) DrawImage(context, tabs[i], colour, textures[i]);
  }
  const PaneSkin* pane = GetPane(paneName);
  // The same fallback as in DrawPane, so the overlap is measured on the pane that is really drawn.
  if (!pane) pane = GetPane(CStr("defaultWnd"));
  const float s = pane && pane->frames[0] ? static_cast<float>(pane->frames[0]->barUsedWidth) : 0.0f;
  // The pane is moved up by its used bar width so that its top edge lies under the tabs: R.y 0,
  // row height 24 and width 4 give 20. The height passed below shrinks to match, which keeps the
  // bottom edge in place.
  const float top = R.y + tabRowHeight - s;
  DrawPane(context, UIRect{R.x, top, R.width, R.y + R.height - top}, colour, paneFlags, paneName, state);
  DrawImage(context, tabs[static_cast<size_t>(selected)], colour, textures[static_cast<size_t>(selected)]);
}

}  // namespace tln::ui
