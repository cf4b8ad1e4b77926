#pragma once
// Rectangles of the interface's virtual screen (1024 x 768 units whatever the display mode),
// and the drawing context the station builds for each window it draws.
#include <algorithm>
#include <climits>
#include <cmath>

namespace tln::ui {

class Wnd;

struct UIRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  // The same size at (0, 0).
  UIRect Local() const { return UIRect{0.0f, 0.0f, width, height}; }
  // Left and top edges inside, right and bottom edges outside.
  bool Contains(float px, float py) const { return x <= px && px < x + width && y <= py && py < y + height; }
  bool IsEmpty() const { return width == 0.0f && height == 0.0f; }
  // The overlap of a and b; all zero when they do not overlap.
  static UIRect Intersect(const UIRect& a, const UIRect& b) {
    const float left = std::max(a.x, b.x);
    const float top = std::max(a.y, b.y);
    const float right = std::min(a.x + a.width, b.x + b.width);
    const float bottom = std::min(a.y + a.height, b.y + b.height);
    if (!(right > left) || !(bottom > top)) return UIRect{};
    return UIRect{left, top, right - left, bottom - top};
  }
};

// The rectangles of one drawn window, in screen UI units.
struct DrawContext {
  Wnd* window = nullptr;
  UIRect screenRect;
  UIRect drawRect;
  UIRect clientScreenRect;
  UIRect clientDrawRect;
};

// A float truncated towards zero to an int, saturating at the ends of the range; NaN gives 0.
// Interface numbers come from files and scripts: no conversion may leave the range.
inline int TruncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace tln::ui
