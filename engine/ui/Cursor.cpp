/*
 * Keeps the frame textures of a mouse cursor and picks the one to show at a given time.
 * LoadFromXml reads the sizes before it loads frames, because LoadFrame compares each texture with
 * them to raise scaleRatio. Assignment, reloading and destruction all go through Clear, which
 * gives the texture references back.
 */
#include "engine/ui/Cursor.h"

#include <cmath>
#include <cstdio>

#include "engine/core/RendererReach.h"
#include "engine/ui/UIRect.h"
#include "file/Xml.h"
#include "render/IRenderer.h"

namespace tln::ui {

namespace {

// How many times the texture side fits the cursor side; 0 when the cursor side is no size.
double SideRatio(int textureSide, float cursorSide) {
  if (!(cursorSide > 0.0f)) return 0.0;
  return static_cast<double>(textureSide) / static_cast<double>(cursorSide);
}

// The attribute's text, null when the attribute is missing or empty.
const char* NonEmpty(cmn::XmlNode* node, const char* name) {
  const char* text = node->GetAttribute(name);
  return text && *text ? text : nullptr;
}

}  // namespace

Cursor::Cursor(const Cursor& other) { *this = other; }

Cursor& Cursor::operator=(const Cursor& other) {
  // Without this test Clear would empty the very frames that are about to be copied.
  if (this == &other) return *this;
  Clear();
  width = other.width;
  height = other.height;
  hotSpotX = other.hotSpotX;
  hotSpotY = other.hotSpotY;
  framePeriod = other.framePeriod;
  scaleRatio = other.scaleRatio;
  IRenderer* renderer = CurrentRenderer();
  frames.reserve(other.frames.size());
  for (int handle : other.frames) {
    // A frame whose texture failed keeps its -1 and holds no reference.
    if (renderer && handle >= 0) renderer->AddRefTexture(&handle);
    frames.push_back(handle);
  }
  return *this;
}

Cursor::~Cursor() { Clear(); }

void Cursor::Clear() {
  if (IRenderer* renderer = CurrentRenderer()) {
    for (int& handle : frames) {
      if (handle >= 0) renderer->ReleaseTexture(&handle);
    }
  }
  frames.clear();
  framePeriod = 0;
  scaleRatio = 1;
}

bool Cursor::LoadFromXml(cmn::XmlFile* /*file*/, cmn::XmlNode* node) {
  Clear();
  if (!node || node->IsNull()) return false;
  ReadXmlFloat(&width, node, "x");
  ReadXmlFloat(&height, node, "y");
  ReadXmlFloat(&hotSpotX, node, "spotX");
  ReadXmlFloat(&hotSpotY, node, "spotY");
  // This texture becomes frame 0, ahead of the numbered ones. A frame that fails to load still
  // takes its place as -1, and so counts for the result.
  if (const char* texture = NonEmpty(node, "texture")) frames.push_back(LoadFrame(CStr(texture)));
  int perSecond = 0;
  if (ReadXmlInt(&perSecond, node, "framePerSecond") && perSecond >= 1) {
    // Whole milliseconds: 30 frames per second give 33. A rate above 1000 gives 0, and GetFrame
    // then stays on the first frame.
    framePeriod = 1000 / perSecond;
    char name[32];
    // The frames are numbered without gaps: the first missing number ends the list.
    for (int n = 1; n < INT_MAX; ++n) {
      std::snprintf(name, sizeof name, "frame%i", n);
      const char* file = NonEmpty(node, name);
      if (!file) break;
      frames.push_back(LoadFrame(CStr(file)));
    }
  } else {
    framePeriod = 0;
  }
  if (scaleRatio < 1) scaleRatio = 1;
  return !frames.empty();
}

int Cursor::LoadFrame(const CStr& file) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return -1;
  int handle = -1;
  renderer->LoadTexture(&handle, file, kFrameLoadFlags);
  renderer->SetTextureAddress(&handle, IRenderer::kAxisU, IRenderer::kAddressClamp);
  renderer->SetTextureAddress(&handle, IRenderer::kAxisV, IRenderer::kAddressClamp);
  if (handle >= 0) {
    int textureWidth = 0;
    int textureHeight = 0;
    renderer->GetTextureSize(&handle, &textureWidth, &textureHeight);
    // The larger ratio of the two sides counts: a 64 x 128 texture on a 32 x 32 cursor gives 2 and
    // 4, so 4. The fraction is dropped, and scaleRatio only rises from frame to frame.
    const double ratio = std::max(SideRatio(textureHeight, height), SideRatio(textureWidth, width));
    const int truncated = TruncToInt(ratio);
    if (truncated > scaleRatio) scaleRatio = truncated;
  }
  return handle;
}

int Cursor::GetFrame(int timeMs) const {
  if (frames.empty()) return -1;
  if (framePeriod < 1) return frames.front();
  const long long count = static_cast<long long>(frames.size());
  // With a period of 100 and 4 frames, time 950 gives 9 % 4 = frame 1. A negative time leaves a
  // negative remainder: -250 gives -2, which the next line turns into frame 2.
  long long index = (static_cast<long long>(timeMs) / framePeriod) % count;
  if (index < 0) index += count;
  return frames[static_cast<size_t>(index)];
}

}  // namespace tln::ui
