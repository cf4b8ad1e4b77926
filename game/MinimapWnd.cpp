/*
 * Draws a level's map picture in a window, overlaid with fog and cleared discs, icons, pulsing
 * alarm marks and the camera's view outline, and lets scripts control them. ForcedRefresh sets the
 * world size and window rectangles that the coordinate conversions share, so it has to run before
 * anything is added or drawn. Spots and elements are stored as fractions of the map, marks as map
 * coordinates with a child window each. Painting turns the spots into a texture and a coarse grid,
 * and the grid then decides which elements show. Update animates and expires the marks.
 */
#include "game/MinimapWnd.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/client/Client.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/landscape/Landscape.h"
#include "engine/level/Level.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptTexHandle.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lua.h"
#include "engine/ui/GfxServer.h"
#include "engine/world/World.h"
#include "game/Talon3d.h"
#include "render/IRenderer.h"

namespace game {
namespace {

constexpr int kTextureFormatArgb = 5;
constexpr unsigned kMarkStyle = 32;
constexpr int kDefaultMarkSize = 20;
constexpr int kDefaultMarkLifetime = 3000;
constexpr uint32_t kDefaultMarkColour = 0xFFFF0000u;
constexpr float kLandscapeCell = 0.64f;

// Shared by the marks of all minimap windows. It has to stay above zero because Update divides by
// it.
int g_markFlashMs = 300;

// Without a kernel or timer the time is 0. Marks are stamped and aged with this same clock, so the
// two stay comparable.
int NowMs() {
  tln::cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  return timer ? static_cast<int>(timer->GetCurTime()) : 0;
}

tln::World* ClientWorld() { return tln::g_Client ? tln::g_Client->GetWorld() : nullptr; }

// The disc of one spot in a square of side n: columns and rows of the spot's bounding box,
// clamped to the square, filled where the cell lies inside the radius.
template <class Cell>
void FillDisc(Cell* cells, int n, const MinimapSpot& spot, Cell value) {
  // Position and radius are fractions of the side, so one spot fits both the texture and the grid.
  // With n = 200, u = v = 0.5 and radius 0.25 the centre is 100 and the radius 50.
  const float nu = n * spot.u, nv = n * spot.v, nr = n * spot.radius;
  // The negated test also sends NaN to 0, and large values stop at n before the cast, so the cell
  // indices stay inside the square.
  auto clamp = [n](float f) {
    if (!(f > 0.0f)) return 0;
    return f >= static_cast<float>(n) ? n : static_cast<int>(f);
  };
  // The end bounds are exclusive. In the example above the box covers columns 50 to 149.
  const int c0 = clamp(n * (spot.u - spot.radius)), c1 = clamp(n * (spot.u + spot.radius));
  const int r0 = clamp(n * (spot.v - spot.radius)), r1 = clamp(n * (spot.v + spot.radius));
  const float r2 = nr * nr;
  for (int row = r0; row < r1; ++row) {
    const float dy = static_cast<float>(row) - nv;
    Cell* line = cells + static_cast<size_t>(row) * n;
    for (int column = c0; column < c1; ++column) {
      const float dx = static_cast<float>(column) - nu;
      // The comparison is strict, so a cell exactly on the radius stays unfilled: in row 100 of
      // the example, column 50 has dx = -50 and 2500 > 2500 fails, so filling starts at column 51.
      if (r2 > dy * dy + dx * dx) line[column] = value;
    }
  }
}

}  // namespace

// ---- the class -------------------------------------------------------------------------------

MinimapWnd::MinimapWnd() { CreateSpotTexture(); }

// Copies only the ImageWnd part; the members of this class start from their defaults. The copy
// makes its own spot texture, since each destructor releases the handle it holds.
MinimapWnd::MinimapWnd(const MinimapWnd& other) : ImageWnd(other) { CreateSpotTexture(); }

// The mark windows are deleted here, while the derived part and its m_marks still exist.
MinimapWnd::~MinimapWnd() {
  RemoveMarks();
  if (m_spotTexture >= 0) {
    if (tln::IRenderer* r = tln::CurrentRenderer()) r->ReleaseTexture(&m_spotTexture);
  }
}

// Returns null when the allocation fails.
tln::Object* MinimapWnd::Clone() const { return new (std::nothrow) MinimapWnd(*this); }

// A handle of -1 means no texture. The fog is then not drawn, but the visibility grid is still
// built and elements can still be tested against it.
void MinimapWnd::CreateSpotTexture() {
  tln::IRenderer* r = tln::CurrentRenderer();
  if (!r || !r->CreateTexture(&m_spotTexture, CStr(), kSpotTextureSide, kSpotTextureSide, kTextureFormatArgb, 0)) {
    m_spotTexture = -1;
  }
}

void MinimapWnd::SetMarkFlashTime(int ms) {
  // The pulse divides by the period.
  if (ms > 0) g_markFlashMs = ms;
}

int MinimapWnd::GetMarkFlashTime() { return g_markFlashMs; }

// ---- mapping ---------------------------------------------------------------------------------

void MinimapWnd::ForcedRefresh(float landSize) {
  m_worldOriginX = m_worldOriginZ = 0.0f;
  // The world side is landSize * 16 * 0.64 * scale: a size of 64 at scale 1 gives 655.36 world
  // units.
  const float scale = g_Kernel ? g_Kernel->GetEngineCfg().lsScaleMultiplier.GetFloat() : 1.0f;
  // A size of 0 or below would divide the mapping by zero: the mapping stays zero.
  m_worldWidth = m_worldDepth = landSize > 0.0f ? landSize * 16.0f * kLandscapeCell * scale : 0.0f;
  tln::ui::UIRect rect;
  GetRect(&rect);
  float topLeft[2] = {rect.x, rect.y};
  float bottomRight[2] = {rect.x + rect.width, rect.y + rect.height};
  // Both corners are converted, and the size is taken from their difference afterwards, so
  // m_screenRect is in screen units throughout. Without a renderer the values stay in UI units.
  if (tln::IRenderer* r = tln::CurrentRenderer()) {
    r->UIToScreen(&topLeft[0], &topLeft[1]);
    r->UIToScreen(&bottomRight[0], &bottomRight[1]);
  }
  m_screenRect[0] = topLeft[0];
  m_screenRect[1] = topLeft[1];
  m_screenRect[2] = bottomRight[0] - topLeft[0];
  m_screenRect[3] = bottomRight[1] - topLeft[1];
  const float origin[2] = {0.0f, 0.0f};
  float screen[2] = {0.0f, 0.0f};
  LocalToScreen(screen, origin);
  m_screenLeft = screen[0];
  m_screenTop = screen[1];
  // Kept in UI units, unlike m_screenRect, because ToMap and ToLevel work in the window's own
  // coordinates.
  m_mapWidth = rect.width;
  m_mapHeight = rect.height;
  // Marks hold map coordinates computed when they were added, which a new window or land size
  // would make wrong. Spots and elements are kept, with the fractions they were given under the
  // earlier world size.
  RemoveMarks();
}

// Takes picture and size from the client's current level. Without a world or level it leaves the
// picture, mapping and marks as they were.
void MinimapWnd::Refresh() {
  tln::World* world = ClientWorld();
  if (!world) return;
  tln::Level* level = world->GetCurrentLevel();
  if (!level) return;
  // A level with no minimap name keeps the picture already set, while the mapping below is still
  // renewed.
  if (!level->GetMiniMap().IsEmpty()) SetImage(level->GetPath() + CStr("/") + level->GetMiniMap());
  ForcedRefresh(static_cast<float>(level->GetLevelSize()));
}

// The rectangles cached by ForcedRefresh depend on the layout. Going through Refresh also drops
// the marks and replaces a land size set by script with the level's own.
void MinimapWnd::OnRelayout() { Refresh(); }

// Map y grows downwards while world z grows upwards on the map, hence the subtraction from the
// height. With a world side of 655.36, a 200 by 200 map and origin 0, the point (163.84, 163.84)
// lands at (50, 150).
CVector2 MinimapWnd::ToMap(float worldX, float worldZ) const {
  if (m_worldWidth <= 0.0f || m_worldDepth <= 0.0f) return CVector2(0.0f, 0.0f);
  return CVector2((worldX - m_worldOriginX) * m_mapWidth / m_worldWidth,
                  m_mapHeight - m_mapHeight * (worldZ - m_worldOriginZ) / m_worldDepth);
}

// The inverse of ToMap: on the same 200 by 200 map, (50, 150) gives x = z = 163.84. The height
// comes from the landscape and is 0 without one; a map without area yields the world origin.
CVector MinimapWnd::ToLevel(float mapX, float mapY) const {
  if (m_mapWidth <= 0.0f || m_mapHeight <= 0.0f) return CVector(m_worldOriginX, 0.0f, m_worldOriginZ);
  const float x = m_worldWidth * mapX / m_mapWidth + m_worldOriginX;
  const float z = m_worldDepth - m_worldDepth * mapY / m_mapHeight + m_worldOriginZ;
  float y = 0.0f;
  tln::World* world = ClientWorld();
  if (tln::Landscape* landscape = world ? world->GetLandscape() : nullptr) y = landscape->GetGroundHeight(x, z, 0, true);
  return CVector(x, y, z);
}

// Like ToMap but as fractions, with v = 1 at the origin's z. Nothing is clamped, so points outside
// the level give values outside 0 to 1; users of the result have to cope with that.
CVector2 MinimapWnd::ToUv(const CVector& world) const {
  if (m_worldWidth <= 0.0f || m_worldDepth <= 0.0f) return CVector2(0.0f, 1.0f);
  return CVector2((world.x - m_worldOriginX) / m_worldWidth, 1.0f - (world.z - m_worldOriginZ) / m_worldDepth);
}

// ---- spots, elements and marks ---------------------------------------------------------------

void MinimapWnd::AddSpot(const CVector& world, float radius) {
  // The radius is a fraction of the map's side, not a world distance.
  if (!std::isfinite(world.x) || !std::isfinite(world.z) || !std::isfinite(radius)) return;
  const CVector2 uv = ToUv(world);
  m_spots.push_back({uv.x, uv.y, radius});
}

// Width and height are in map units and the position is the centre. A negative texture means a
// plain coloured rectangle.
void MinimapWnd::AddElement(const CVector& world, float width, float height, uint32_t colour, int texture,
                            bool alwaysVisible) {
  if (!std::isfinite(world.x) || !std::isfinite(world.z)) return;
  const CVector2 uv = ToUv(world);
  m_elements.push_back({uv.x, uv.y, width, height, colour, texture, alwaysVisible});
}

// Returns a negative id for DeleteMark, or 0 when the position is not finite or the window can't
// be allocated.
int MinimapWnd::AddAlarmMark(const CVector& world, int size, uint32_t colour, int lifetime, const CStr& text) {
  if (!std::isfinite(world.x) || !std::isfinite(world.z)) return 0;
  auto* wnd = new (std::nothrow) tln::ui::ImageWnd();
  if (!wnd) return 0;
  // The rectangle is a placeholder; Update sets the real one from the mark's position and pulse.
  wnd->Create(CStr(), kMarkStyle, tln::ui::UIRect{0.0f, 0.0f, 10.0f, 10.0f}, 0);
  if (m_markImage >= 0) wnd->SetTexture(m_markImage);
  AddChild(wnd);
  wnd->SetTooltip(text);
  // Zero stands for "use the default" for colour and size alike, and for lifetime so does a
  // negative value. A mark therefore always has a positive lifetime.
  wnd->SetColor(colour ? colour : kDefaultMarkColour);
  wnd->Show(true, 0);
  MinimapMark mark;
  const CVector2 at = ToMap(world.x, world.z);
  mark.x = at.x;
  mark.y = at.y;
  mark.size = size ? size : kDefaultMarkSize;
  mark.created = NowMs();
  mark.lifetime = lifetime > 0 ? lifetime : kDefaultMarkLifetime;
  mark.wnd = wnd;
  // Ids run downwards from -2, so 0 stays free to signal failure. The first key has to be the
  // lowest one: with -3 and -2 present the next id is -4. An id names its mark only while that
  // mark lives, since numbers can be used again after deletion.
  const int id = m_marks.empty() || m_marks.begin()->first >= 0 ? -2 : m_marks.begin()->first - 1;
  m_marks[id] = mark;
  return id;
}

// An unknown id is ignored, so a script may delete a mark that has already expired.
void MinimapWnd::DeleteMark(int id) {
  auto it = m_marks.find(id);
  if (it == m_marks.end()) return;
  delete it->second.wnd;
  m_marks.erase(it);
}

void MinimapWnd::RemoveMarks() {
  for (auto& [id, mark] : m_marks) delete mark.wnd;
  m_marks.clear();
}

// Fills texture and grid from the same spots so that what looks uncovered matches what counts as
// visible. Pixels may be null, in which case only the grid is built. Overlapping spots overwrite
// with the same value, so their order doesn't matter.
void MinimapWnd::BuildSpotLayer(uint32_t* pixels, uint8_t* grid) const {
  std::fill_n(grid, kGridSide * kGridSide, uint8_t{0});
  if (pixels) std::fill_n(pixels, kSpotTextureSide * kSpotTextureSide, m_fogColour);
  for (const MinimapSpot& spot : m_spots) {
    if (pixels) FillDisc<uint32_t>(pixels, kSpotTextureSide, spot, m_spotColour);
    FillDisc<uint8_t>(grid, kGridSide, spot, uint8_t{255});
  }
}

bool MinimapWnd::IsElementVisible(const MinimapElement& e) const {
  if (e.alwaysVisible) return true;
  // Written as negated comparisons so that NaN is refused too, before the casts below.
  if (!(e.u >= 0.0f) || !(e.v >= 0.0f)) return false;
  const float cu = e.u * 100.0f, cv = e.v * 100.0f;
  if (cu >= 100.0f || cv >= 100.0f) return false;
  // Rows come from v and columns from u: u = 0.5, v = 0.25 reads row 25, column 50. The grid is
  // the one last built by RebuildSpotLayer; while the spot map is off it keeps its earlier
  // content.
  return m_grid[static_cast<int>(cv) * kGridSide + static_cast<int>(cu)] != 0;
}

void MinimapWnd::RebuildSpotLayer() {
  tln::IRenderer* r = tln::CurrentRenderer();
  int pitch = 0;
  // A null result from the lock is no error here, as the grid gets built regardless.
  auto* pixels = r && m_spotTexture >= 0 ? static_cast<uint32_t*>(r->LockTexture(&m_spotTexture, 0, &pitch)) : nullptr;
  // Rows of another pitch than 200 pixels are not what the fill writes.
  if (pixels && pitch != 0 && pitch != kSpotTextureSide * 4) {
    // The lock was taken, so it has to be given back before the pointer is dropped; the unlock at
    // the end tests that pointer.
    r->UnlockTexture(&m_spotTexture);
    pixels = nullptr;
  }
  BuildSpotLayer(pixels, m_grid);
  if (pixels) r->UnlockTexture(&m_spotTexture);
}

// ---- window behaviour ------------------------------------------------------------------------

bool MinimapWnd::Paint(tln::ui::DrawContext& context) {
  // Layers go from back to front: picture, fog, elements, camera outline.
  ImageWnd::Paint(context);
  if (m_spotMapEnabled) {
    // Has to come before DrawElements, which reads the grid filled here.
    RebuildSpotLayer();
    if (tln::IRenderer* r = tln::CurrentRenderer(); r && m_spotTexture >= 0) {
      r->SetTexture(0, &m_spotTexture, -1.0);
      // The fog's alpha lets the picture through it; the spots' alpha, through them.
      r->SetBlendMode(m_useSpotAlpha ? tln::IRenderer::kBlendAlpha : 1);
      tln::DrawTexturedRect(m_screenRect[0], m_screenRect[1], m_screenRect[0] + m_screenRect[2],
                            m_screenRect[1] + m_screenRect[3], 0xFFFFFFFFu);
      // Blend mode and texture are put back so that later drawing doesn't inherit them.
      r->RestoreBlendMode();
      r->SetTexture(0, nullptr, -1.0);
    }
  }
  DrawElements(context);
  if (m_cameraFovEnabled) DrawCameraOutline();
  return true;
}

// A camera at height 300 gets the plane at 255, while one at 100 over ground at 12 gets 12. At
// exactly 255 the ground is still used.
float MinimapWnd::OutlinePlaneHeight(float cameraY, float groundY) {
  constexpr float kOutlinePlane = 255.0f;
  return cameraY > kOutlinePlane ? kOutlinePlane : groundY;
}

// Rays come in as top left, top right, bottom left, bottom right. The corners go out as far left,
// far right, near right, near left, so that joining neighbours traces the outline without
// crossing.
void MinimapWnd::CameraOutline(const CVector& c, const CVector rays[4], float planeY, float worldWidth, float fovMax,
                               CVector out[4]) {
  // The ray's point on the plane; t = -1 when parallel or behind, 0 on the plane.
  const auto onPlane = [&c, planeY](const CVector& ray) {
    // With the camera 100 above the plane, a ray with y = -0.5 gives t = -100 / -0.5 = 200. With y
    // = 0.5 the quotient is negative, so t stays -1 and the point falls just behind the camera.
    float t = -1.0f;
    const float height = planeY - c.y;
    if (std::fabs(height) < 1.1920929e-7f) {
      t = 0.0f;
    } else if (ray.y != 0.0f && height / ray.y >= 0.0f) {
      t = height / ray.y;
    }
    return c + ray * t;
  };
  // Leaves a zero vector as it is, to avoid dividing by its length.
  const auto unit = [](const CVector& v) {
    const float length = v.Length();
    return length > 0.0f ? v * (1.0f / length) : v;
  };
  CVector farLeft = onPlane(rays[0]), farRight = onPlane(rays[1]);
  const CVector nearLeft = onPlane(rays[2]), nearRight = onPlane(rays[3]);
  // A far edge shorter than the near one is the sign of upper rays that miss the plane and
  // collapse to points behind the camera. The far corners are then rebuilt by going from the near
  // corners the opposite way, one world width long.
  if ((farLeft - farRight).Length() < (nearLeft - nearRight).Length()) {
    farLeft = nearLeft - unit(farLeft - nearLeft) * worldWidth;
    farRight = nearRight - unit(farRight - nearRight) * worldWidth;
  }
  // Runs after the rebuild so that it limits those long sides too: a side of 655.36 with a limit
  // of 100 is cut to 100 along its own direction.
  if ((farRight - nearRight).Length() > fovMax) farRight = nearRight + unit(farRight - nearRight) * fovMax;
  if ((farLeft - nearLeft).Length() > fovMax) farLeft = nearLeft + unit(farLeft - nearLeft) * fovMax;
  out[0] = farLeft;
  out[1] = farRight;
  out[2] = nearRight;
  out[3] = nearLeft;
}

// Moves the end points along the segment's line onto the rectangle, given as x, y, width, height,
// and returns false when there is nothing to draw. In a 100 by 100 rectangle at 0, the segment
// (-50, 0) to (50, 100) has slope 1 and its first point becomes (0, 50).
bool MinimapWnd::ClipSegment(const float rect[4], float& x1, float& y1, float& x2, float& y2) {
  const float left = rect[0], top = rect[1], right = rect[0] + rect[2], bottom = rect[1] + rect[3];
  // Infinite for a vertical segment and NaN for one of no length, which is why each use below
  // checks it first.
  const float k = (y2 - y1) / (x2 - x1);
  const auto clip = [&](float& x, float& y) {
    if (y < top || y > bottom) {
      const float edge = y < top ? top : bottom;
      if (std::isfinite(k) && k != 0.0f) x += (edge - y) / k;
      y = edge;
    }
    if (x < left || x > right) {
      const float edge = x < left ? left : right;
      if (std::isfinite(k)) y += (edge - x) * k;
      x = edge;
    }
  };
  clip(x1, y1);
  clip(x2, y2);
  // Correcting x shifts y again and can carry a point back out of the rectangle, as happens when
  // the line passes it by.
  return x1 >= left && x1 <= right && y1 >= top && y1 <= bottom;
}

void MinimapWnd::DrawCameraOutline() {
  tln::IRenderer* r = tln::CurrentRenderer();
  tln::ui::GfxServer* gfx = tln::ui::FindGfxServer();
  if (!r || !gfx || !tln::g_App || m_worldWidth <= 0.0f) return;
  tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
  // Falls back to 1024 by 768 when the configured size is not positive, so the corner pixels stay
  // meaningful.
  const float width = static_cast<float>(cfg.r_width.GetInt() > 0 ? cfg.r_width.GetInt() : 1024);
  const float height = static_cast<float>(cfg.r_height.GetInt() > 0 ? cfg.r_height.GetInt() : 768);
  const CVector c = tln::g_App->GetCamera().GetWorldOrigin();
  CVector rays[4];
  // The order of these corners is the one CameraOutline expects of its rays.
  const float pixels[4][2] = {{0.0f, 0.0f}, {width - 1.0f, 0.0f}, {0.0f, height - 1.0f}, {width - 1.0f, height - 1.0f}};
  for (int i = 0; i < 4; ++i) r->UnprojectToDirection(&rays[i], pixels[i][0], pixels[i][1]);
  // The ground under the camera, as a click on the map finds it.
  float ground = 0.0f;
  tln::World* world = ClientWorld();
  if (tln::Landscape* landscape = world ? world->GetLandscape() : nullptr) {
    ground = landscape->GetGroundHeight(c.x, c.z, 0, true);
  }
  CVector corners[4];
  CameraOutline(c, rays, OutlinePlaneHeight(c.y, ground), m_worldWidth, static_cast<float>(cfg.cameraFovMax.GetInt()),
                corners);
  const uint32_t colour = cfg.cameraFovColor.GetColor();
  for (int i = 0; i < 4; ++i) {
    const CVector& a = corners[i];
    const CVector& b = corners[(i + 1) % 4];
    const CVector2 pa = ToMap(a.x, a.z), pb = ToMap(b.x, b.z);
    // ToMap is relative to the window, so the window's origin is added first and the sum
    // converted, which puts the points in the same units as m_screenRect for clipping.
    float x1 = pa.x + m_screenLeft, y1 = pa.y + m_screenTop, x2 = pb.x + m_screenLeft, y2 = pb.y + m_screenTop;
    r->UIToScreen(&x1, &y1);
    r->UIToScreen(&x2, &y2);
    if (!ClipSegment(m_screenRect, x1, y1, x2, y2)) continue;
    // A one-pixel band along the segment.
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Clipping can shrink a segment to a point, which has no direction to build the band from. NaN
    // is skipped as well.
    if (!(length > 0.0f)) continue;
    // Half a pixel to each side, at right angles to the segment: (0, 0) to (10, 0) gives a band
    // from y = -0.5 to 0.5.
    const float nx = -dy / length * 0.5f, ny = dx / length * 0.5f;
    const float quad[8] = {x1 + nx, y1 + ny, x2 + nx, y2 + ny, x2 - nx, y2 - ny, x1 - nx, y1 - ny};
    gfx->DrawQuadScreen(quad, colour, -1, 2);
  }
}

void MinimapWnd::DrawElements(tln::ui::DrawContext& context) {
  tln::ui::GfxServer* gfx = tln::ui::FindGfxServer();
  if (!gfx) return;
  for (const MinimapElement& e : m_elements) {
    if (!IsElementVisible(e)) continue;
    // Centres the element on its point: 10 by 10 at u = 0.5, v = 0.25 on a 200 by 200 map starts
    // at (95, 45). The size doesn't scale with the map.
    const tln::ui::UIRect rect{m_mapWidth * e.u - e.width * 0.5f, m_mapHeight * e.v - e.height * 0.5f, e.width, e.height};
    if (e.texture < 0) {
      gfx->DrawColorRect(context, rect, e.colour);
    } else {
      gfx->DrawImage(context, rect, e.colour, e.texture);
    }
  }
}

bool MinimapWnd::Update(int timeMs, int dtMs) {
  const int now = NowMs();
  // Ids are gathered first because DeleteMark erases from the map being walked.
  std::vector<int> expired;
  for (auto& [id, mark] : m_marks) {
    // The size swings between 0 and twice the mark's size, once per flash period. For size 20 and
    // 300 ms the side is 40 after 150 ms and back to 0 after 300 ms.
    const double phase = 3.14159265358979 * static_cast<double>(mark.created - now) / g_markFlashMs;
    const float s = static_cast<float>(std::fabs(2.0 * mark.size * std::sin(phase)));
    if (mark.wnd) mark.wnd->SetRect(tln::ui::UIRect{mark.x - s / 2.0f, mark.y - s / 2.0f, s, s});
    // A mark created at 1000 with lifetime 3000 goes on the first update later than 4000.
    if (mark.lifetime > 0 && mark.created + mark.lifetime < now) expired.push_back(id);
  }
  for (int id : expired) DeleteMark(id);
  return ImageWnd::Update(timeMs, dtMs);
}

// A press makes the clicked place the player's look-at point, raised above the ground by the
// configured hover or by 10 without a kernel. Press and release both go on to the base class.
bool MinimapWnd::OnLButton(int down, const float point[2]) {
  if (down) {
    CVector at = ToLevel(point[0], point[1]);
    at.y += g_Kernel ? g_Kernel->GetEngineCfg().cameraPointHover.GetFloat() : 10.0f;
    // The cast gives null when there is no application or it is of another type, and the click
    // then moves nothing.
    if (CTalon3d* game = dynamic_cast<CTalon3d*>(tln::g_App)) game->GetPlayerState().GameLookAt = at;
  }
  return ImageWnd::OnLButton(down, point);
}

// ---- script functions ------------------------------------------------------------------------

namespace {

// Null when the script's object can't be resolved; the functions below then do nothing and return
// no value.
MinimapWnd* Self(lua_State* L) { return tln::GetScriptSelf<MinimapWnd>(L); }
// A missing handle becomes -1, which elements read as "plain colour" and marks as "no image".
int TexArg(lua_State* L, int index) {
  const int* handle = tln::ToTexHandle(L, index);
  return handle ? *handle : -1;
}

int Refresh(lua_State* L) {
  if (MinimapWnd* self = Self(L)) self->Refresh();
  return 0;
}
int ForcedRefresh(lua_State* L) {
  // A missing or non-numeric argument reads as 0, which leaves the mapping at zero size.
  if (MinimapWnd* self = Self(L)) self->ForcedRefresh(static_cast<float>(lua_tonumber(L, 2)));
  return 0;
}
int ClearSpots(lua_State* L) {
  if (MinimapWnd* self = Self(L)) self->ClearSpots();
  return 0;
}
int AddSpot(lua_State* L) {
  if (MinimapWnd* self = Self(L)) self->AddSpot(tln::GetVectorArg(L, 2), static_cast<float>(lua_tonumber(L, 3)));
  return 0;
}
int SetFogColor(lua_State* L) {
  if (MinimapWnd* self = Self(L)) self->SetFogColour(static_cast<uint32_t>(tln::LuaToColor(L, 2)));
  return 0;
}
int SetSpotColor(lua_State* L) {
  if (MinimapWnd* self = Self(L)) self->SetSpotColour(static_cast<uint32_t>(tln::LuaToColor(L, 2)));
  return 0;
}
int UseSpotAlpha(lua_State* L) {
  if (MinimapWnd* self = Self(L)) self->UseSpotAlpha(lua_toboolean(L, 2) != 0);
  return 0;
}
int EnableSpotMap(lua_State* L) {
  if (MinimapWnd* self = Self(L)) self->EnableSpotMap(lua_toboolean(L, 2) != 0);
  return 0;
}
int EnableCameraFOV(lua_State* L) {
  if (MinimapWnd* self = Self(L)) self->EnableCameraFov(lua_toboolean(L, 2) != 0);
  return 0;
}
int ClearElements(lua_State* L) {
  if (MinimapWnd* self = Self(L)) self->ClearElements();
  return 0;
}
int AddElement(lua_State* L) {
  if (MinimapWnd* self = Self(L)) {
    self->AddElement(tln::GetVectorArg(L, 2), static_cast<float>(lua_tonumber(L, 3)),
                     static_cast<float>(lua_tonumber(L, 4)), static_cast<uint32_t>(tln::LuaToColor(L, 5)), TexArg(L, 6),
                     lua_toboolean(L, 7) != 0);
  }
  return 0;
}
int AddAlarmMark(lua_State* L) {
  MinimapWnd* self = Self(L);
  if (!self) return 0;
  // Null for an absent text, hence the empty string below. Absent size and lifetime read as 0 and
  // so select the defaults.
  const char* text = lua_tostring(L, 6);
  lua_pushnumber(L, self->AddAlarmMark(tln::GetVectorArg(L, 2), static_cast<int>(lua_tonumber(L, 3)),
                                       static_cast<uint32_t>(tln::LuaToColor(L, 4)), static_cast<int>(lua_tonumber(L, 5)),
                                       CStr(text ? text : "")));
  return 1;
}
int DeleteMark(lua_State* L) {
  if (MinimapWnd* self = Self(L)) self->DeleteMark(static_cast<int>(lua_tonumber(L, 2)));
  return 0;
}
int SetMarkImage(lua_State* L) {
  if (MinimapWnd* self = Self(L)) self->SetMarkImage(TexArg(L, 2));
  return 0;
}
int SetMarkFlashTime(lua_State* L) {
  // Static, so no window is looked up. A missing argument reads as 0 and leaves the period
  // unchanged.
  MinimapWnd::SetMarkFlashTime(static_cast<int>(lua_tonumber(L, 2)));
  return 0;
}
int ToMapFromLevel(lua_State* L) {
  MinimapWnd* self = Self(L);
  if (!self) return 0;
  const CVector world = tln::GetVectorArg(L, 2);
  const CVector2 at = self->ToMap(world.x, world.z);
  // The map position travels in x and y of a three-part vector, the layout ToLevelFromMap reads
  // back.
  tln::PushNewCVector(L, CVector(at.x, at.y, 0.0f));
  return 1;
}
int ToLevelFromMap(lua_State* L) {
  MinimapWnd* self = Self(L);
  if (!self) return 0;
  const CVector map = tln::GetVectorArg(L, 2);
  tln::PushNewCVector(L, self->ToLevel(map.x, map.y));
  return 1;
}

// Binds script names to the functions above. The row of nulls marks the end and has to stay last.
constexpr tln::ScriptEntry kMinimapScriptEntries[] = {
    {"Refresh", 0, &Refresh, nullptr, "void", "", ""},
    {"ForcedRefresh", 0, &ForcedRefresh, nullptr, "void", "float landSize", ""},
    {"ClearSpots", 0, &ClearSpots, nullptr, "", "", ""},
    {"AddSpot", 0, &AddSpot, nullptr, "", "", ""},
    {"SetFogColor", 0, &SetFogColor, nullptr, "", "", ""},
    {"SetSpotColor", 0, &SetSpotColor, nullptr, "", "", ""},
    {"UseSpotAlpha", 0, &UseSpotAlpha, nullptr, "", "", ""},
    {"EnableSpotMap", 0, &EnableSpotMap, nullptr, "", "", ""},
    {"EnableCameraFOV", 0, &EnableCameraFOV, nullptr, "", "", ""},
    {"ClearElements", 0, &ClearElements, nullptr, "", "", ""},
    {"AddElement", 0, &AddElement, nullptr, "", "", ""},
    {"AddAlarmMark", 0, &AddAlarmMark, nullptr, "", "", ""},
    {"DeleteMark", 0, &DeleteMark, nullptr, "", "id", ""},
    {"SetMarkImage", 0, &SetMarkImage, nullptr, "", "", ""},
    {"SetMarkFlashTime", 0, &SetMarkFlashTime, nullptr, "", "", ""},
    {"ToMapFromLevel", 0, &ToMapFromLevel, nullptr, "", "", ""},
    {"ToLevelFromMap", 0, &ToLevelFromMap, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The parent is handed over as a function, so it is looked up on call and the class object below
// can be constant-initialised, as constinit demands.
const tln::Class* ParentImageWnd() { return &tln::ui::ImageWnd::StaticClass(); }
constinit tln::Class g_classMinimapWnd = tln::MakeClass("MinimapWnd", sizeof(MinimapWnd), &tln::CreateInstance<MinimapWnd>,
                                                        &ParentImageWnd, kMinimapScriptEntries);

}  // namespace

tln::Class& MinimapWnd::StaticClass() { return g_classMinimapWnd; }

}  // namespace game
