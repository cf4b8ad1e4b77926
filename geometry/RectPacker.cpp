#include "geometry/RectPacker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "geometry/RayGrid.h"

namespace {

const char kSource[] = "math\\rectPacker";

void LogInfo(unsigned line, const char* text) { tln::KernelLog(kSource, line, text, tln::kLogInfo); }

// A search compares this many free regions at once.
constexpr size_t kLanes = 4;
using Lanes = int __attribute__((vector_size(kLanes * sizeof(int))));

// Sides up to this are ordered by counting; longer ones (pages of more than 64K texels a side)
// by a stable sort.
constexpr int kCountedSides = 65536;

}  // namespace

int NextPow2(int64_t v) {
  if (v <= 0) return 0;
  if (v > 65536) return 0;
  int p = 2;
  while (p < v) p <<= 1;
  return p;
}

RectPacker::RectPacker(int width, int height) : pageWidth(width), pageHeight(height) {
  rects.reserve(1000);
  pages.reserve(20);
}

RectPacker::~RectPacker() = default;

void RectPacker::SetPageSize(int width, int height) {
  pageWidth = width;
  pageHeight = height;
  packed = false;
}

void RectPacker::GetMaxPageSize(int& width, int& height) const {
  width = pageWidth;
  height = pageHeight;
}

void RectPacker::SetBorder(int b) {
  border = std::max(b, 0);
  packed = false;
}

int RectPacker::AddRect(int width, int height) {
  if (width <= 0 || height <= 0 || width > pageWidth || height > pageHeight) return -1;
  PackRect r;
  r.w = width;
  r.h = height;
  rects.push_back(r);
  packed = false;
  return static_cast<int>(rects.size()) - 1;
}

void RectPacker::ResetFreeRegions(int w, int h) {
  std::fill(freeW.begin(), freeW.end(), 0);
  std::fill(freeH.begin(), freeH.end(), 0);
  freeCount = 0;
  if (freeW.size() < 4 * kLanes) {
    for (std::vector<int>* field : {&freeX, &freeY, &freeW, &freeH}) field->resize(4 * kLanes);
  }
  if (w < minNeedW || h < minNeedH) return;
  freeX[0] = border;
  freeY[0] = border;
  freeW[0] = w;
  freeH[0] = h;
  freeCount = 1;
}

void RectPacker::InitPage(PackPage& page, int64_t area, int maxW, int maxH) {
  int w = pageWidth;
  int h = pageHeight;
  if (area < static_cast<int64_t>(pageWidth) * pageHeight) {
    const int s = NextPow2(static_cast<int64_t>(FloorSqrt(static_cast<uint64_t>(std::max<int64_t>(area, 0)))));
    w = std::clamp(maxW < s ? s : NextPow2(maxW), 0, std::max(pageWidth, 0));
    h = std::clamp(maxH < s ? s : NextPow2(maxH), 0, std::max(pageHeight, 0));
  }
  page.w = w;
  page.h = h;
  ResetFreeRegions(w - 2 * border, h - 2 * border);
}

bool RectPacker::GrowPage(PackPage& page) {
  if (page.w >= pageWidth && page.h >= pageHeight) return false;
  // Doubling stops at the page size, so a size that is not a power of two is still reached.
  auto twice = [](int side, int limit) { return static_cast<int>(std::min<int64_t>(std::max(side, 1) * int64_t{2}, limit)); };
  if (page.w > page.h) {
    if (page.h < pageHeight) page.h = twice(page.h, pageHeight);
    else page.w = twice(page.w, pageWidth);
  } else {
    if (page.w < pageWidth) page.w = twice(page.w, pageWidth);
    else page.h = twice(page.h, pageHeight);
  }
  ResetFreeRegions(page.w - 2 * border, page.h - 2 * border);
  return true;
}

// The regions past freeCount are empty and hold nothing, so whole lanes are compared, two
// groups at a time.
int RectPacker::FirstFreeRegion(int needW, int needH) const {
  const int belowW = needW - 1, belowH = needH - 1;
  for (size_t i = 0; i < freeCount; i += 2 * kLanes) {
    Lanes w0, h0, w1, h1;
    std::memcpy(&w0, &freeW[i], sizeof w0);
    std::memcpy(&h0, &freeH[i], sizeof h0);
    std::memcpy(&w1, &freeW[i + kLanes], sizeof w1);
    std::memcpy(&h1, &freeH[i + kLanes], sizeof h1);
    const Lanes fits0 = (w0 > belowW) & (h0 > belowH);
    const Lanes fits1 = (w1 > belowW) & (h1 > belowH);
    uint64_t halves[2];
    static_assert(sizeof halves == sizeof fits0);
    const Lanes any = fits0 | fits1;
    std::memcpy(halves, &any, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (size_t k = 0; k < kLanes; ++k) {
      if (fits0[k]) return static_cast<int>(i + k);
    }
    for (size_t k = 0; k < kLanes; ++k) {
      if (fits1[k]) return static_cast<int>(i + kLanes + k);
    }
  }
  return -1;
}

// The rectangle takes the first region that holds it with a border to its right and below;
// the region gives way to the part right of the rectangle (as tall as it with its border),
// then the part below it (the region's whole width).
bool RectPacker::Insert(int pageIndex, int id) {
  PackRect& r = rects[static_cast<size_t>(id)];
  const int needW = r.w + border;
  const int needH = r.h + border;
  const int found = FirstFreeRegion(needW, needH);
  if (found < 0) return false;
  const size_t at = static_cast<size_t>(found);
  const int x = freeX[at], y = freeY[at], w = freeW[at], h = freeH[at];
  r.x = x;
  r.y = y;
  r.page = pageIndex;
  const bool keepRight = w - needW >= minNeedW && needH >= minNeedH;
  const bool keepBelow = w >= minNeedW && h - needH >= minNeedH;
  if (keepRight && keepBelow) {
    if (freeCount + 1 + 2 * kLanes > freeW.size()) {
      for (std::vector<int>* field : {&freeX, &freeY, &freeW, &freeH}) field->resize(field->size() * 2);
    }
    for (std::vector<int>* field : {&freeX, &freeY, &freeW, &freeH}) {
      int* data = field->data();
      std::memmove(data + at + 2, data + at + 1, (freeCount - at - 1) * sizeof(int));
    }
    ++freeCount;
  }
  if (keepRight) {
    freeX[at] = x + needW;
    freeW[at] = w - needW;
    freeH[at] = needH;
  }
  if (keepBelow) {
    const size_t b = keepRight ? at + 1 : at;
    freeX[b] = x;
    freeY[b] = y + needH;
    freeW[b] = w;
    freeH[b] = h - needH;
  }
  if (!keepRight && !keepBelow) {
    for (std::vector<int>* field : {&freeX, &freeY, &freeW, &freeH}) {
      int* data = field->data();
      std::memmove(data + at, data + at + 1, (freeCount - at - 1) * sizeof(int));
    }
    --freeCount;
    freeW[freeCount] = 0;
    freeH[freeCount] = 0;
  }
  return true;
}

bool RectPacker::Pack() {
  int64_t area = 0;
  int maxW = 0, maxH = 0, maxSide = 0;
  int minW = pageWidth, minH = pageHeight;
  for (const PackRect& r : rects) {
    area += static_cast<int64_t>(r.w) * r.h;
    maxW = std::max(maxW, r.w);
    maxH = std::max(maxH, r.h);
    minW = std::min(minW, r.w);
    minH = std::min(minH, r.h);
  }
  maxSide = std::max(maxW, maxH);
  // Every placed rectangle also keeps a border to its right and below inside the root region,
  // so a side above the page less three borders fits no page at all.
  if (static_cast<int64_t>(pageWidth) - 3 * static_cast<int64_t>(border) < maxW ||
      static_cast<int64_t>(pageHeight) - 3 * static_cast<int64_t>(border) < maxH) {
    LogInfo(__LINE__, "Rectangle packer error !!! To big rectangle size !");
    return false;
  }
  // Longest side first, ties in the order added.
  std::vector<int>& pending = order;
  pending.resize(rects.size());
  const auto longest = [this](int id) { return std::max(rects[static_cast<size_t>(id)].w, rects[static_cast<size_t>(id)].h); };
  if (maxSide <= kCountedSides) {
    sideCounts.assign(static_cast<size_t>(maxSide) + 1, 0);
    for (const PackRect& r : rects) ++sideCounts[static_cast<size_t>(maxSide - std::max(r.w, r.h))];
    int start = 0;
    for (int& count : sideCounts) {
      const int n = count;
      count = start;
      start += n;
    }
    for (size_t i = 0; i < rects.size(); ++i) {
      const int slot = sideCounts[static_cast<size_t>(maxSide - std::max(rects[i].w, rects[i].h))]++;
      pending[static_cast<size_t>(slot)] = static_cast<int>(i);
    }
  } else {
    for (size_t i = 0; i < rects.size(); ++i) pending[i] = static_cast<int>(i);
    std::stable_sort(pending.begin(), pending.end(), [&](int a, int b) { return longest(a) > longest(b); });
  }
  // Smaller regions than these hold no rectangle of this packing.
  minNeedW = minW + border;
  minNeedH = minH + border;

  std::vector<int> current;
  size_t next = 0;
  int64_t placed = 0;
  while (true) {
    if (next >= current.size()) {
      if (pending.empty()) break;
      current.swap(pending);
      pending.clear();
      next = 0;
      pages.push_back(PackPage{});
      InitPage(pages.back(), area, maxW, maxH);
      area -= placed;
      placed = 0;
      maxW = maxH = 0;
    }
    const int pageIndex = static_cast<int>(pages.size()) - 1;
    const int id = current[next++];
    if (Insert(pageIndex, id)) {
      const PackRect& r = rects[static_cast<size_t>(id)];
      placed += static_cast<int64_t>(r.w) * r.h;
      maxW = std::max(maxW, r.w);
      maxH = std::max(maxH, r.h);
    } else if (GrowPage(pages.back())) {
      pending.clear();
      placed = 0;
      maxW = maxH = 0;
      next = 0;
    } else {
      pending.push_back(id);
    }
  }
  packed = true;
  return true;
}

bool RectPacker::CheckId(int id) const {
  if (!packed) return false;
  if (id < 0 || static_cast<size_t>(id) >= rects.size()) {
    LogInfo(__LINE__, "AHTUNG !!!! Wrong RectID");
    return false;
  }
  return true;
}

bool RectPacker::GetPageSize(int page, int& width, int& height) const {
  if (page < 0 || static_cast<size_t>(page) >= pages.size()) return false;
  width = pages[static_cast<size_t>(page)].w;
  height = pages[static_cast<size_t>(page)].h;
  return true;
}

bool RectPacker::GetRect(int id, int& x, int& y, int& w, int& h) const {
  if (!CheckId(id)) return false;
  const PackRect& r = rects[static_cast<size_t>(id)];
  x = r.x;
  y = r.y;
  w = r.w;
  h = r.h;
  return true;
}

int RectPacker::GetRectPage(int id) const { return CheckId(id) ? rects[static_cast<size_t>(id)].page : -1; }

bool RectPacker::GetRectUv(int id, float& u, float& v, float& du, float& dv, bool halfTexelInset) const {
  if (!CheckId(id)) return false;
  const PackRect& r = rects[static_cast<size_t>(id)];
  if (r.page < 0) return false;
  const PackPage& page = pages[static_cast<size_t>(r.page)];
  const float pw = static_cast<float>(page.w);
  const float ph = static_cast<float>(page.h);
  const float hu = halfTexelInset ? 0.5f / pw : 0.0f;
  const float hv = halfTexelInset ? 0.5f / ph : 0.0f;
  u = static_cast<float>(r.x) / pw + hu;
  v = static_cast<float>(r.y) / ph + hv;
  du = static_cast<float>(r.w) / pw - 2.0f * hu;
  dv = static_cast<float>(r.h) / ph - 2.0f * hv;
  return true;
}

void RectPacker::Clear() {
  pages.clear();
  rects.clear();
  packed = false;
}
