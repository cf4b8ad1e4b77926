#pragma once
// A level's map folder for the terrain tests: the heightfield, water-map, light-map and
// static-collision files in their byte layouts, written into a scratch folder, and a level and
// world pointed at them. n = 16 x level size samples a side, W = 4 x level size water cells.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "core/stringtln.h"
#include "engine/world/World.h"
#include "tests/support/temp_folder.h"

namespace tln_test {

// The file bytes, little-endian, row by row.
struct MapBytes {
  // n x n 16-bit samples (height = sample x cell size x 0.015).
  static std::string HeightsU16(int n, const std::function<uint16_t(int c, int r)>& sample) {
    std::string out;
    out.reserve(size_t(n) * size_t(n) * 2);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        const uint16_t v = sample(c, r);
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
      }
    }
    return out;
  }
  // n x n 32-bit floats.
  static std::string HeightsFloat(int n, const std::function<float(int c, int r)>& height) {
    std::string out;
    out.reserve(size_t(n) * size_t(n) * 4);
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) out += Float(height(c, r));
    }
    return out;
  }
  // W x W signed 16-bit water values in water units.
  static std::string WaterU16(int w, const std::function<int16_t(int c, int r)>& value) {
    return HeightsU16(w, [&](int c, int r) { return static_cast<uint16_t>(value(c, r)); });
  }
  // W x W bytes: 0xFF for a wet cell.
  static std::string WaterMask(int w, const std::function<bool(int c, int r)>& wet) {
    std::string out;
    for (int r = 0; r < w; ++r) {
      for (int c = 0; c < w; ++c) out.push_back(wet(c, r) ? '\xFF' : '\0');
    }
    return out;
  }
  // (4n) x (4n) light bytes.
  static std::string LightMap(int n, const std::function<uint8_t(int u, int v)>& light) {
    std::string out;
    for (int v = 0; v < 4 * n; ++v) {
      for (int u = 0; u < 4 * n; ++u) out.push_back(static_cast<char>(light(u, v)));
    }
    return out;
  }
  // A 32-bit size, then the block.
  static std::string StaticCollision(const std::string& block) { return U32(uint32_t(block.size())) + block; }

  static std::string Float(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return U32(bits);
  }
  static std::string U32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[size_t(i)] = static_cast<char>(v >> (8 * i));
    return out;
  }
};

// A scratch map folder with the level's file names: "height.raw", "water.raw", "light.raw",
// "static.bin". Only the files put are written; the level names them all.
class MapFolder {
 public:
  explicit MapFolder(int levelSize) : m_levelSize(levelSize) {}

  int LevelSize() const { return m_levelSize; }
  int N() const { return 16 * m_levelSize; }
  int W() const { return 4 * m_levelSize; }
  const TempFolder& Folder() const { return m_folder; }
  // The folder as the file server takes a disk path.
  std::string Logical() const { return ":" + m_folder.path(); }

  void PutHeights(const std::string& bytes) const { m_folder.Put("height.raw", bytes); }
  void PutWater(const std::string& bytes) const { m_folder.Put("water.raw", bytes); }
  void PutLight(const std::string& bytes) const { m_folder.Put("light.raw", bytes); }
  void PutStatic(const std::string& bytes) const { m_folder.Put("static.bin", bytes); }
  void Put(const std::string& name, const std::string& bytes) const { m_folder.Put(name, bytes); }

  // Points the level at the folder's files and the world at the folder and the level.
  void Apply(tln::Level& level, tln::World& world) const {
    level.SetLevelSize(m_levelSize);
    level.SetPath(CStr(Logical().c_str()));
    level.SetHighMap(CStr("height.raw"));
    level.SetDetMap(CStr("water.raw"));
    level.SetLightMap(CStr("light.raw"));
    level.SetStaticGeometry(CStr("static.bin"));
    world.SetMapFolder(CStr(Logical().c_str()));
    world.SetCurrentLevel(&level);
  }

 private:
  int m_levelSize;
  TempFolder m_folder{"TlnMap_"};
};

}  // namespace tln_test
