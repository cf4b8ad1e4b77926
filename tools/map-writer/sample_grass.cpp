#include "sample_grass.h"

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <iterator>
#include <utility>
#include <map>
#include <vector>

#include "engine/core/BlockFields.h"

namespace map_writer {
namespace {

constexpr int kGridSide = 256;
constexpr int kTufts = 400;
constexpr char kModel[] = "data/models/sample/grass/model.xml";

struct Tuft {
  float x, y, z, sinYaw, cosYaw;
};

// A fixed sequence of numbers in 0..1, the same on every machine.
struct Sequence {
  uint32_t state = 12345u;
  double Next() {
    state = state * 1664525u + 1013904223u;
    return double(state >> 8) / double(1u << 24);
  }
};

bool Clear(float x, float z) {
  // The pond, around water cell 8's middle (cell 34), and the boxes with the walker between.
  const auto away = [&](float cx, float cz, float r) { return std::hypot(x - cx, z - cz) > r; };
  return away(21.8f, 21.8f, 10.0f) && away(30.0f, 60.0f, 1.6f) && away(34.0f, 60.0f, 1.6f) && away(32.0f, 60.0f, 1.2f) &&
         away(30.0f, 20.0f, 1.6f) && away(30.0f, 40.0f, 1.2f);
}

}  // namespace

std::string GrassFileBytes(float cellSize, const std::function<float(float, float)>& ground) {
  // Tufts in the view's ground, south-east of the boxes, in small clumps.
  const float tileSide = 4.0f * cellSize;
  std::map<int, std::vector<Tuft>> tiles;
  Sequence random;
  for (int placed = 0; placed < kTufts;) {
    const double clumpX = 24.0 + 28.0 * random.Next(), clumpZ = 30.0 + 34.0 * random.Next();
    for (int k = 0; k < 8 && placed < kTufts; ++k) {
      const float x = float(clumpX + 2.0 * (random.Next() - 0.5)), z = float(clumpZ + 2.0 * (random.Next() - 0.5));
      const double yaw = 6.2831853 * random.Next();
      if (!Clear(x, z)) continue;
      const int tile = int(z / tileSide) * kGridSide + int(x / tileSide);
      tiles[tile].push_back({x, ground(x, z), z, float(std::sin(yaw)), float(std::cos(yaw))});
      ++placed;
    }
  }
  std::vector<uint8_t> counts, names(kModel, kModel + sizeof kModel), lighting, records;
  tln::block::AppendU32(counts, 1);
  tln::block::AppendU32(counts, uint32_t(tiles.size()));
  tln::block::AppendF32(lighting, 0.3f);
  tln::block::AppendF32(lighting, 0.9f);
  for (const auto& [index, tufts] : tiles) {
    for (uint32_t v : {uint32_t(index), 1u, 0u, 0u, uint32_t(tufts.size())}) tln::block::AppendU32(records, v);
    for (const Tuft& t : tufts)
      for (float v : {t.x, t.y, t.z, t.sinYaw, t.cosYaw}) tln::block::AppendF32(records, v);
  }
  // The chunk file: its signature and directory (id, length, offset, checksum 0), the chunks,
  // then the name record ("Grass", 30 bytes) and the format value (1).
  std::vector<uint8_t> name(30, 0), value;
  std::copy_n("Grass", 5, name.begin());
  tln::block::AppendU32(value, 1);
  const std::pair<uint32_t, const std::vector<uint8_t>*> chunks[] = {
      {1, &counts}, {2, &names}, {4, &lighting}, {3, &records}, {0xF001, &name}, {0xF002, &value}};
  std::vector<uint8_t> out = {'e', 'c', 'b', 'n', 't', ',', 't', 0};
  tln::block::AppendU32(out, uint32_t(std::size(chunks)));
  uint32_t offset = uint32_t(12 + 16 * std::size(chunks));
  for (const auto& [id, bytes] : chunks) {
    for (uint32_t v : {id, uint32_t(bytes->size()), offset, 0u}) tln::block::AppendU32(out, v);
    offset += uint32_t(bytes->size());
  }
  for (const auto& chunk : chunks) out.insert(out.end(), chunk.second->begin(), chunk.second->end());
  return std::string(out.begin(), out.end());
}

}  // namespace map_writer
