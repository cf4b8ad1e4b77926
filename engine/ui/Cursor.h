#pragma once
// The interface's own mouse cursor: a textured, optionally animated quad whose hot spot sits on
// the mouse position. The station keeps the named cursors of the cursor file; every window
// carries its own copy (empty: the station's default cursor applies). Each frame handle holds
// one texture reference of the renderer.
#include <vector>

#include "core/stringtln.h"

namespace tln {
namespace cmn {
class XmlFile;
class XmlNode;
}  // namespace cmn

namespace ui {

class Cursor {
 public:
  // The flags the frame textures load with.
  static constexpr unsigned kFrameLoadFlags = 14;

  Cursor() = default;
  // Copies take a texture reference on every frame.
  Cursor(const Cursor& other);
  Cursor& operator=(const Cursor& other);
  ~Cursor();

  // Releases the frames (when a renderer exists); not animated, ratio 1. Sizes and hot spot stay.
  void Clear();
  // Reads one "Cursor" element; true when the cursor has a frame.
  bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node);
  // Loads one frame texture, clamped in U and V, raising the scale ratio to it; the handle (-1
  // when it does not load).
  int LoadFrame(const CStr& file);
  // The frame texture at a time in ms; -1 without frames.
  int GetFrame(int timeMs) const;

  float width = 0.0f;
  float height = 0.0f;
  float hotSpotX = 0.0f;
  float hotSpotY = 0.0f;
  int scaleRatio = 1;
  int framePeriod = 0;  // ms a frame stays; 0 not animated
  std::vector<int> frames;
};

}  // namespace ui
}  // namespace tln
