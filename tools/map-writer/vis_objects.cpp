#include "vis_objects.h"

#include <cstdint>

#include "tests/support/map_folder.h"

namespace map_writer {
namespace {

// The record kinds: an area, a portal between areas, a portal between areas and cells.
constexpr uint32_t kArea = 1;
constexpr uint32_t kAreaPortal = 8;
constexpr uint32_t kOpenPortal = 16;

struct Box {
  uint32_t kind;
  float x, y, z;  // centre
  float sx, sy, sz;  // size per axis
};

// A corridor along z in front of the camera (which stands at x 40, z 8 looking along z): area
// "near" z 23..29, area "far" z 29..37, both x 39..43 and from 0 to 30 high; the portal between
// them at z 29, the near area's opening towards the camera at z 23. The walkers' lanes (z 20
// and 40), the ground ring and the orange light stay outside.
constexpr Box kBoxes[] = {
    {kArea, 41, 15, 26, 4, 30, 6},
    {kArea, 41, 15, 33, 4, 30, 8},
    {kAreaPortal, 41, 15, 29, 4, 30, 1},
    {kOpenPortal, 41, 15, 23, 4, 30, 1},
};

}  // namespace

std::string VisObjectsBytes() {
  using tln_test::MapBytes;
  std::string bytes;
  for (const Box& b : kBoxes) {
    bytes += MapBytes::U32(b.kind);
    bytes += std::string(1, '\1');  // set
    bytes += MapBytes::Float(b.x) + MapBytes::Float(b.y) + MapBytes::Float(b.z);
    // No turn: the quaternion (0, 0, 0, 1).
    bytes += MapBytes::Float(0) + MapBytes::Float(0) + MapBytes::Float(0) + MapBytes::Float(1);
    bytes += MapBytes::Float(b.sx) + MapBytes::Float(b.sy) + MapBytes::Float(b.sz);
  }
  return bytes;
}

}  // namespace map_writer
