#pragma once
// The in-game minimap: the level's minimap picture with a fog layer that spots reveal, markers,
// flashing alarm marks and the outline of what the camera sees. It maps level coordinates to
// its own window coordinates and back; a click moves the camera's look-at point there.
#include <cstdint>
#include <map>
#include <vector>

#include "core/maths.h"
#include "core/ref_ptr.h"
#include "engine/ui/ImageWnd.h"

namespace game {

struct MinimapSpot {
  float u, v, radius;
};

struct MinimapElement {
  float u, v;
  float width, height;
  uint32_t colour;
  int texture;
  bool alwaysVisible;
};

struct MinimapMark {
  int kind = 2;
  float x = 0.0f, y = 0.0f;
  int size = 0;
  int created = 0;
  int lifetime = 0;
  tln::ui::Wnd* wnd = nullptr;  // owned: released with the mark
};

class MinimapWnd : public tln::ui::ImageWnd {
 public:
  static constexpr int kSpotTextureSide = 200;
  static constexpr int kGridSide = 100;

  MinimapWnd();
  // A new minimap of its own: nothing of the source's minimap state is taken.
  MinimapWnd(const MinimapWnd& other);
  ~MinimapWnd() override;
  TLN_DECLARE_CLASS()

  Object* Clone() const override;
  bool Paint(tln::ui::DrawContext& context) override;
  bool Update(int timeMs, int dtMs) override;
  void OnRelayout() override;
  bool OnLButton(int down, const float point[2]) override;

  // The level's picture, then ForcedRefresh with the level's size; nothing without a client.
  void Refresh();
  // The world mapping and the window geometry; removes the marks. A landSize of 0 or below
  // leaves the mapping zero: nothing is placed until a real size comes.
  void ForcedRefresh(float landSize);

  // Window coordinates of a world point's x and z; (0, 0) while the mapping is zero.
  CVector2 ToMap(float worldX, float worldZ) const;
  // The world point of window coordinates, with the ground height when a level runs.
  CVector ToLevel(float mapX, float mapY) const;
  // u, v of a world point (0..1 across the map, v = 0 at the top).
  CVector2 ToUv(const CVector& world) const;

  void ClearSpots() { m_spots.clear(); }
  void AddSpot(const CVector& world, float radius);
  void ClearElements() { m_elements.clear(); }
  void AddElement(const CVector& world, float width, float height, uint32_t colour, int texture, bool alwaysVisible);
  // The new mark's id: -2, then one below the smallest.
  int AddAlarmMark(const CVector& world, int size, uint32_t colour, int lifetime, const CStr& text);
  void DeleteMark(int id);
  void RemoveMarks();

  // Fills the 200 x 200 pixels (rows of 200; null: none) and the 100 x 100 grid from the
  // spots: fog everywhere, spotColour and 255 inside each spot's disc.
  void BuildSpotLayer(uint32_t* pixels, uint8_t* grid) const;
  // Whether the element shows over the grid last built.
  bool IsElementVisible(const MinimapElement& element) const;

  void SetFogColour(uint32_t c) { m_fogColour = c; }
  void SetSpotColour(uint32_t c) { m_spotColour = c; }
  void UseSpotAlpha(bool on) { m_useSpotAlpha = on; }
  void EnableSpotMap(bool on) { m_spotMapEnabled = on; }
  void EnableCameraFov(bool on) { m_cameraFovEnabled = on; }
  void SetMarkImage(int texture) { m_markImage = texture; }
  // The program-wide flash period of the marks; a period of 0 or below keeps the one set.
  static void SetMarkFlashTime(int ms);
  static int GetMarkFlashTime();

  // The corners of the ground the camera at c sees, far left, far right, near right, near left,
  // from the rays through the screen's top-left, top-right, bottom-left and bottom-right
  // pixels (rays[0..3]) meeting the horizontal plane y = planeY: far corners above the horizon
  // are put worldWidth beyond the near ones, and no far corner lies more than fovMax from its
  // near one.
  static void CameraOutline(const CVector& c, const CVector rays[4], float planeY, float worldWidth, float fovMax,
                            CVector out[4]);
  // The height of the outline's plane for a camera at cameraY over ground at groundY: y = 255
  // for a camera above it; for one at or below it, whose rays down never meet that plane, the
  // ground under the camera.
  static float OutlinePlaneHeight(float cameraY, float groundY);
  // Clips the segment (screen pixels) to the rectangle (left, top, width, height): each end
  // moved along the line onto the top or bottom edge, then onto the left or right edge; false
  // when the first end still lies outside.
  static bool ClipSegment(const float rect[4], float& x1, float& y1, float& x2, float& y2);

  const uint8_t* GetGrid() const { return m_grid; }
  int GetSpotTexture() const { return m_spotTexture; }
  const std::map<int, MinimapMark>& GetMarks() const { return m_marks; }
  const std::vector<MinimapElement>& GetElements() const { return m_elements; }
  float GetMapWidth() const { return m_mapWidth; }
  float GetMapHeight() const { return m_mapHeight; }
  float GetWorldWidth() const { return m_worldWidth; }

 private:
  void CreateSpotTexture();
  void RebuildSpotLayer();
  void DrawElements(tln::ui::DrawContext& context);
  void DrawCameraOutline();

  float m_screenLeft = 0.0f, m_screenTop = 0.0f;
  float m_mapWidth = 0.0f, m_mapHeight = 0.0f;
  float m_worldWidth = 0.0f, m_worldDepth = 0.0f;
  float m_worldOriginX = 0.0f, m_worldOriginZ = 0.0f;
  std::map<int, MinimapMark> m_marks;
  int m_spotTexture = -1;
  uint8_t m_grid[kGridSide * kGridSide] = {};
  std::vector<MinimapSpot> m_spots;
  std::vector<MinimapElement> m_elements;
  uint32_t m_fogColour = 0x55000000u;
  uint32_t m_spotColour = 0x00FFFFFFu;
  bool m_useSpotAlpha = true;
  bool m_spotMapEnabled = true;
  bool m_cameraFovEnabled = true;
  float m_screenRect[4] = {};
  int m_markImage = -1;
};

}  // namespace game
