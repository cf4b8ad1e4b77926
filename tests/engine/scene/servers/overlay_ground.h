/*
 * Puts a forwarding world and terrain in front of the real ones, so a test can switch light maps
 * on and read back the overlay draws that reached the terrain. LitWorld passes its calls on except
 * GetGround, which hands out the LitGround; that one answers HasLightMaps from its own flag and
 * records the two overlay draws before passing them on. LitWorldScope makes the scene's world
 * query return the LitWorld until it is destroyed. The wrappers hold references, so the wrapped
 * world and terrain must outlive them, and a scope must end before its LitWorld does.
 */
#pragma once
// A terrain and world as the scene sees them that stand between the scene and the client's: the
// terrain may claim light maps and notes the overlay calls the servers make before passing them
// on.
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/scene/SceneWorld.h"
#include "engine/world/World.h"

namespace tln_test {

// The client's world and its terrain as the scene sees them, but with a terrain that may claim
// light maps.
class LitGround : public tln::SceneGround {
 public:
  explicit LitGround(tln::SceneGround& land) : m_land(land) {}
  // Answered from the test's flag and not from the wrapped terrain, so a test can flip it between
  // two draws.
  bool HasLightMaps() const override { return lightMaps; }
  tln::SgNode* GetGroundNode() override { return m_land.GetGroundNode(); }
  float GetCellSize() const override { return m_land.GetCellSize(); }
  bool GetLockVis() const override { return m_land.GetLockVis(); }
  void GetTileHeightRange(float& min, float& max, int tx, int tz) const override {
    m_land.GetTileHeightRange(min, max, tx, tz);
  }
  void GetBoxHeightRange(float box[6], float margin) const override { m_land.GetBoxHeightRange(box, margin); }
  bool IntersectTile(float& t, int tx, int tz, const CVector& o, const CVector& d) const override {
    return m_land.IntersectTile(t, tx, tz, o, d);
  }
  CVector GetInterpolatedNormal(float x, float z) const override { return m_land.GetInterpolatedNormal(x, z); }
  float GetGroundHeight(float x, float z, int ignored, bool deep) const override {
    return m_land.GetGroundHeight(x, z, ignored, deep);
  }
  void SetShaderPass(int pass) override { m_land.SetShaderPass(pass); }
  void DrawTerrainSprite(const float colour[4], const CVector& centre, const float scale[2], float angle) override {
    // Ten %g for ten floats: four of colour, three of centre, two of scale and the angle. The
    // format is not checked against the arguments at compile time here, so change both together.
    Note("DrawTerrainSprite(%g, %g, %g, %g, %g, %g, %g, %g, %g, %g)", colour[0], colour[1], colour[2], colour[3],
         centre.x, centre.y, centre.z, scale[0], scale[1], angle);
    m_land.DrawTerrainSprite(colour, centre, scale, angle);
  }
  void DrawTerrainLight(const float place[4], const float colour[4], const float spot[4], float radius,
                        bool shadow) override {
    // Thirteen %g take the three groups of four and the radius; shadow goes in as an int because
    // the last conversion is %d.
    Note("DrawTerrainLight(%g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %d)", place[0], place[1], place[2],
         place[3], colour[0], colour[1], colour[2], colour[3], spot[0], spot[1], spot[2], spot[3], radius,
         shadow ? 1 : 0);
    m_land.DrawTerrainLight(place, colour, spot, radius, shadow);
  }
  // The overlay calls, "Name(arg, ...)" with %g numbers.
  std::vector<std::string> draws;
  bool lightMaps = false;

 private:
  template <class... A>
  void Note(const char* format, A... args) {
    // Thirteen %g numbers of at most twelve characters each, plus the name and separators, stay
    // well below 512; snprintf would cut a longer line short, not overrun it.
    char line[512];
    // Floating arguments are cast to double, which %g expects, while others keep their type, so
    // the shadow flag still matches %d. A radius of 2.5f is recorded as 2.5.
    std::snprintf(line, sizeof line, format,
                  static_cast<typename std::conditional<std::is_floating_point_v<A>, double, A>::type>(args)...);
    draws.emplace_back(line);
  }
  tln::SceneGround& m_land;
};

class LitWorld : public tln::SceneWorld {
 public:
  LitWorld(tln::World& world, LitGround& ground) : m_world(world), m_ground(ground) {}
  tln::SceneGraph* GetSceneGraph() const override { return m_world.GetSceneGraph(); }
  // The one call that does not reach the real world: from here on the scene's terrain calls go
  // through the LitGround and its record.
  tln::SceneGround* GetGround() const override { return &m_ground; }
  int GetLevelSize() const override { return m_world.GetLevelSize(); }
  CStr GetLevelName() const override { return m_world.GetLevelName(); }
  const CVector& GetSunVector() const override { return m_world.GetSunVector(); }
  uint32_t GetFogColor() const override { return m_world.GetFogColor(); }
  uint32_t GetAmbientColor() const override { return m_world.GetAmbientColor(); }
  uint32_t GetDiffuseColor() const override { return m_world.GetDiffuseColor(); }
  uint32_t GetPlantColor() const override { return m_world.GetPlantColor(); }
  uint32_t GetShadowColor() const override { return m_world.GetShadowColor(); }
  int GetWeatherStateCount() const override { return m_world.GetWeatherStateCount(); }
  float* GetFogTerm(float out[4]) const override { return m_world.GetFogTerm(out); }
  bool IsRenderingCubeMap() const override { return m_world.IsRenderingCubeMap(); }
  void SetRenderingCubeMap(bool on) override { m_world.SetRenderingCubeMap(on); }
  bool RenderCubeMap(int cube, const CVector* position, float farDistance, int mode) override {
    return m_world.RenderCubeMap(cube, position, farDistance, mode);
  }
  int* GetRenderHandle16(int* out) const override { return m_world.GetRenderHandle16(out); }
  tln::DecalList& GetDecals() override { return m_world.GetDecals(); }
  Matrix44 GetShadowLightViewProj() const override { return m_world.GetShadowLightViewProj(); }
  Matrix44 GetShadowTexMatrix() const override { return m_world.GetShadowTexMatrix(); }

 private:
  tln::World& m_world;
  LitGround& m_ground;
};

// While it lives, the scene's world is the lit one.
struct LitWorldScope {
  // The pointer is set before the query is installed, because the lambda captures nothing and
  // reads Current() each time it is asked. Use one scope at a time: the end of an inner one would
  // already bring back the client's world for the outer.
  explicit LitWorldScope(LitWorld& world) {
    Current() = &world;
    tln::SetSceneWorldQuery([]() -> tln::SceneWorld* { return Current(); });
  }
  // Installs a query for the client's world, not whichever query was there before. Current() keeps
  // its old pointer, but the new query no longer reads it.
  ~LitWorldScope() {
    tln::SetSceneWorldQuery([]() -> tln::SceneWorld* { return tln::GetClientWorld(); });
  }
  static LitWorld*& Current() {
    static LitWorld* world = nullptr;
    return world;
  }
};

}  // namespace tln_test
