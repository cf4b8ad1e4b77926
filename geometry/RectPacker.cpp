#include "geometry/RectPacker.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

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
  std::fill(stairW.begin(), stairW.end(), 0);
  std::fill(stairH.begin(), stairH.end(), 0);
  stairSize = 0;
  stairsKept = false;
  if (stairW.size() < 4 * kLanes) {
    for (std::vector<int>* field : {&stairW, &stairH, &stairCount}) field->resize(4 * kLanes);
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

bool RectPacker::StairsHold(int needW, int needH) const {
  const int belowW = needW - 1, belowH = needH - 1;
  for (size_t i = 0; i < stairSize; i += kLanes) {
    Lanes w, h;
    std::memcpy(&w, &stairW[i], sizeof w);
    std::memcpy(&h, &stairH[i], sizeof h);
    const Lanes fits = (w > belowW) & (h > belowH);
    uint64_t halves[2];
    std::memcpy(halves, &fits, sizeof halves);
    if ((halves[0] | halves[1]) != 0) return true;
  }
  return false;
}

// The stairs stay as they are while the rectangles that fit nowhere are passed over, so they
// are held in lanes for the whole run: up to 8 in two groups, up to 16 in four.
template <size_t kGroups>
size_t RectPacker::NextThatFitsIn(const std::vector<Waiting>& list, size_t from) const {
  Lanes w[kGroups], h[kGroups];
  for (size_t g = 0; g < kGroups; ++g) {
    std::memcpy(&w[g], &stairW[g * kLanes], sizeof w[g]);
    std::memcpy(&h[g], &stairH[g * kLanes], sizeof h[g]);
  }
  size_t at = from;
  for (; at < list.size(); ++at) {
    const int belowW = list[at].needW - 1, belowH = list[at].needH - 1;
    Lanes fits = (w[0] > belowW) & (h[0] > belowH);
    for (size_t g = 1; g < kGroups; ++g) fits |= (w[g] > belowW) & (h[g] > belowH);
    uint64_t halves[2];
    std::memcpy(halves, &fits, sizeof halves);
    if ((halves[0] | halves[1]) != 0) break;
  }
  return at;
}

size_t RectPacker::NextThatFits(const std::vector<Waiting>& list, size_t from) const {
  if (stairSize <= 2 * kLanes) return NextThatFitsIn<2>(list, from);
  if (stairSize <= 4 * kLanes && stairW.size() >= 4 * kLanes) return NextThatFitsIn<4>(list, from);
  size_t at = from;
  while (at < list.size() && !StairsHold(list[at].needW, list[at].needH)) ++at;
  return at;
}

// Of the first found candidates, keeps the uncovered sizes at the front, widest first, with
// their counts in stairCounts; returns how many.
size_t RectPacker::KeepUncovered(size_t found) {
  // Widest first, then tallest: a size is uncovered when it is taller than every wider one,
  // and equal sizes come together. A split brings few candidates: the two parts and now and
  // then another.
  const auto begin = stairCandidates.begin();
  if (found > 16) {
    std::sort(begin, begin + static_cast<std::ptrdiff_t>(found), std::greater<>());
  } else {
    for (size_t i = 1; i < found; ++i) {
      const std::pair<int, int> c = stairCandidates[i];
      size_t j = i;
      for (; j > 0 && stairCandidates[j - 1] < c; --j) stairCandidates[j] = stairCandidates[j - 1];
      stairCandidates[j] = c;
    }
  }
  stairCounts.clear();
  size_t kept = 0;
  int tallest = 0;
  for (size_t i = 0; i < found; ++i) {
    const std::pair<int, int> c = stairCandidates[i];
    if (kept > 0 && stairCandidates[kept - 1] == c) {
      ++stairCounts[kept - 1];
    } else if (c.second > tallest) {
      stairCandidates[kept++] = c;
      stairCounts.push_back(1);
      tallest = c.second;
    }
  }
  return kept;
}

// The stairs of every free region, once a full page first turns a rectangle away: until then
// every rectangle found its region and none was needed.
void RectPacker::BuildStairs() {
  if (stairCandidates.size() < freeCount) stairCandidates.resize(freeCount);
  for (size_t i = 0; i < freeCount; ++i) stairCandidates[i] = {freeW[i], freeH[i]};
  const size_t kept = KeepUncovered(freeCount);
  if (kept + 2 * kLanes > stairW.size()) {
    for (std::vector<int>* field : {&stairW, &stairH, &stairCount}) field->resize((kept + 2 * kLanes) * 2);
  }
  std::fill(stairW.begin(), stairW.end(), 0);
  std::fill(stairH.begin(), stairH.end(), 0);
  for (size_t i = 0; i < kept; ++i) {
    stairW[i] = stairCandidates[kept - 1 - i].first;
    stairH[i] = stairCandidates[kept - 1 - i].second;
    stairCount[i] = stairCounts[kept - 1 - i];
  }
  stairSize = kept;
  stairsKept = true;
}

// A region of w x h was split; the regions in its place lie inside it. When it was the only
// region of an uncovered size, the regions it alone covered come uncovered: those inside it
// that its neighbours on the stairs (narrower and taller, wider and lower) do not contain.
void RectPacker::StairsLose(int w, int h) {
  // By width, narrowest first: the entry of w x h, if any, follows the narrower ones.
  size_t k = 0;
  for (size_t i = 0; i < stairSize; ++i) k += static_cast<size_t>(stairW[i] < w);
  if (k == stairSize || stairW[k] != w || stairH[k] != h || --stairCount[k] > 0) return;
  const int narrowerW = k > 0 ? stairW[k - 1] : 0;
  const int lowerH = k + 1 < stairSize ? stairH[k + 1] : 0;
  // Few regions are candidates: lanes of regions are passed over at once. The empty regions
  // past freeCount are never candidates.
  if (stairCandidates.size() < freeCount) stairCandidates.resize(freeCount);
  size_t found = 0;
  for (size_t i = 0; i < freeCount; i += kLanes) {
    Lanes fw, fh;
    std::memcpy(&fw, &freeW[i], sizeof fw);
    std::memcpy(&fh, &freeH[i], sizeof fh);
    const Lanes inside = (fw > narrowerW) & (fw <= w) & (fh > lowerH) & (fh <= h);
    uint64_t halves[2];
    std::memcpy(halves, &inside, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    unsigned lanes = 0;
    for (unsigned lane = 0; lane < kLanes; ++lane) lanes |= (static_cast<unsigned>(inside[lane]) & 1u) << lane;
    for (; lanes != 0; lanes &= lanes - 1) {
      const int lane = std::countr_zero(lanes);
      stairCandidates[found++] = {int{fw[lane]}, int{fh[lane]}};
    }
  }
  const size_t kept = KeepUncovered(found);
  // The kept sizes replace entry k, narrowest first.
  const size_t size = stairSize - 1 + kept;
  if (size + 2 * kLanes > stairW.size()) {
    for (std::vector<int>* field : {&stairW, &stairH, &stairCount}) field->resize((size + 2 * kLanes) * 2);
  }
  for (std::vector<int>* field : {&stairW, &stairH, &stairCount}) {
    int* data = field->data();
    std::memmove(data + k + kept, data + k + 1, (stairSize - k - 1) * sizeof(int));
  }
  for (size_t i = 0; i < kept; ++i) {
    const size_t from = kept - 1 - i;
    stairW[k + i] = stairCandidates[from].first;
    stairH[k + i] = stairCandidates[from].second;
    stairCount[k + i] = stairCounts[from];
  }
  for (size_t i = size; i < stairSize; ++i) stairW[i] = stairH[i] = 0;
  stairSize = size;
}

// The rectangle takes the first region that holds it with a border to its right and below;
// the region gives way to the part right of the rectangle (as tall as it with its border),
// then the part below it (the region's whole width).
bool RectPacker::Insert(int pageIndex, const Waiting& waiting) {
  PackRect& r = rects[static_cast<size_t>(waiting.id)];
  const int needW = waiting.needW;
  const int needH = waiting.needH;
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
  if (stairsKept) StairsLose(w, h);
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

  // The waiting rectangles carry their needs (sides plus border), so that a full page passes
  // over those that fit nowhere in one run through them.
  std::vector<Waiting> current, waiting(pending.size());
  for (size_t i = 0; i < pending.size(); ++i) {
    const PackRect& r = rects[static_cast<size_t>(pending[i])];
    waiting[i] = Waiting{r.w + border, r.h + border, pending[i]};
  }
  size_t next = 0;
  int64_t placed = 0;
  while (true) {
    if (next >= current.size()) {
      if (waiting.empty()) break;
      current.swap(waiting);
      waiting.clear();
      next = 0;
      pages.push_back(PackPage{});
      InitPage(pages.back(), area, maxW, maxH);
      area -= placed;
      placed = 0;
      maxW = maxH = 0;
    }
    const int pageIndex = static_cast<int>(pages.size()) - 1;
    PackPage& page = pages.back();
    // A full page cannot grow, so a rectangle that fits nowhere on it waits for the next.
    if (stairsKept) {
      const size_t fits = NextThatFits(current, next);
      waiting.insert(waiting.end(), current.begin() + static_cast<std::ptrdiff_t>(next),
                     current.begin() + static_cast<std::ptrdiff_t>(fits));
      next = fits;
      if (next == current.size()) continue;
    }
    const Waiting w = current[next++];
    if (Insert(pageIndex, w)) {
      const PackRect& r = rects[static_cast<size_t>(w.id)];
      placed += static_cast<int64_t>(r.w) * r.h;
      maxW = std::max(maxW, r.w);
      maxH = std::max(maxH, r.h);
    } else if (GrowPage(page)) {
      waiting.clear();
      placed = 0;
      maxW = maxH = 0;
      next = 0;
    } else {
      waiting.push_back(w);
      if (!stairsKept) BuildStairs();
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
