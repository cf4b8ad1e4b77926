#include "geometry/RectPacker.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "geometry/RayGrid.h"

namespace {

const char kSource[] = "math\\rectPacker";

void LogInfo(unsigned line, const char* text) { tln::KernelLog(kSource, line, text, tln::kLogInfo); }

// A search compares this many free regions at once.
constexpr size_t kLanes = 4;
using Lanes = int __attribute__((vector_size(kLanes * sizeof(int))));
using UnsignedLanes = unsigned __attribute__((vector_size(kLanes * sizeof(unsigned))));

// One bit per lane, set where the lane is all ones (where a comparison held).
unsigned LaneBits(Lanes lanes) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(std::bit_cast<__m128i>(lanes))));
#else
  unsigned bits = 0;
  for (unsigned lane = 0; lane < kLanes; ++lane) bits |= (static_cast<unsigned>(lanes[lane]) & 1u) << lane;
  return bits;
#endif
}

// Moves count regions one place along (to is from plus or minus one) in each of the four
// arrays of room ints from fields on, a block of lanes at a time: up to a block less one past
// them moves too, so the arrays keep that much room at their end. The moves are short: a
// library call would cost more than the move.
constexpr size_t kMoveBlock = 4 * kLanes;
void MoveRegions(int* fields, size_t room, size_t to, size_t from, size_t count) {
  Lanes block[kMoveBlock / kLanes];
  const size_t blocks = (count + kMoveBlock - 1) / kMoveBlock;
  const auto move = [&](size_t b) {
    for (size_t f = 0; f < 4; ++f) {
      int* const field = fields + f * room;
      std::memcpy(block, field + from + b * kMoveBlock, sizeof block);
      std::memcpy(field + to + b * kMoveBlock, block, sizeof block);
    }
  };
  if (to > from) {
    for (size_t b = blocks; b-- > 0;) move(b);
  } else {
    for (size_t b = 0; b < blocks; ++b) move(b);
  }
}

// Sets one int of an array that searches read as whole lanes from its start: the whole lane
// around it is read and stored, as a later read of a lane that a narrower store wrote in part
// would wait for that store to reach the cache.
inline void SetLane(int* array, size_t i, int value) {
  int* const group = array + (i & ~(kLanes - 1));
  Lanes lanes;
  std::memcpy(&lanes, group, sizeof lanes);
  const Lanes pick = Lanes{0, 1, 2, 3} == static_cast<int>(i & (kLanes - 1));
  lanes = (lanes & ~pick) | ((value - Lanes{}) & pick);
  std::memcpy(group, &lanes, sizeof lanes);
}

// A size as one key, width first: keys in order are sizes by width, then height.
uint64_t SizeKey(int w, int h) { return static_cast<uint64_t>(static_cast<uint32_t>(w)) << 32 | static_cast<uint32_t>(h); }

// Room the region arrays keep past the last region: a search's lanes and a move's block.
constexpr size_t kFreeRoom = 2 * kLanes + kMoveBlock;

// Sides up to this are ordered by counting; longer ones (pages of more than 64K texels a side)
// by a stable sort.
constexpr int kCountedSides = 65536;

// Sets count ints from to on to value, four lanes at a time when there are four lanes' worth,
// else a lane at a time, else an int at a time; the last step overlaps the one before it, so
// that one loop runs.
void FillInts(int* to, size_t count, int value) {
  const Lanes lanes = value - Lanes{};
  const Lanes four[4] = {lanes, lanes, lanes, lanes};
  if (count >= 4 * kLanes) {
    for (size_t i = 0; i + 4 * kLanes < count; i += 4 * kLanes) std::memcpy(to + i, four, sizeof four);
    std::memcpy(to + count - 4 * kLanes, four, sizeof four);
  } else if (count >= kLanes) {
    for (size_t i = 0; i + kLanes < count; i += kLanes) std::memcpy(to + i, &lanes, sizeof lanes);
    std::memcpy(to + count - kLanes, &lanes, sizeof lanes);
  } else {
    for (size_t i = 0; i < count; ++i) to[i] = value;
  }
}

}  // namespace

int NextPow2(int64_t v) {
  if (v <= 0) return 0;
  if (v > 65536) return 0;
  int p = 2;
  while (p < v) p <<= 1;
  return p;
}

RectPacker::RectPacker(int width, int height) : pageWidth(width), pageHeight(height) {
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

void RectPacker::GrowRegions() {
  // A page of a thousand rectangles keeps fewer regions than the first room holds.
  const size_t room = std::max(2 * regionRoom, size_t{128});
  std::vector<int> grown(4 * room, 0);
  if (regionRoom != 0) {
    for (size_t f = 0; f < 4; ++f) std::memcpy(grown.data() + f * room, regions.data() + f * regionRoom, regionRoom * sizeof(int));
  }
  regions.swap(grown);
  regionRoom = room;
}

void RectPacker::ResetFreeRegions(int w, int h) {
  if (regionRoom == 0) GrowRegions();
  std::fill(FreeW(), FreeH() + regionRoom, 0);
  freeCount = 0;
  stairs.clear();
  if (w < minNeedW || h < minNeedH) return;
  FreeX()[0] = border;
  FreeY()[0] = border;
  FreeW()[0] = w;
  FreeH()[0] = h;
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
inline int RectPacker::FirstFreeRegion(int needW, int needH) const {
  const int belowW = needW - 1, belowH = needH - 1;
  const int* const fw = FreeW();
  const int* const fh = FreeH();
  for (size_t i = 0; i < freeCount; i += 2 * kLanes) {
    Lanes w0, h0, w1, h1;
    std::memcpy(&w0, fw + i, sizeof w0);
    std::memcpy(&h0, fh + i, sizeof h0);
    std::memcpy(&w1, fw + i + kLanes, sizeof w1);
    std::memcpy(&h1, fh + i + kLanes, sizeof h1);
    const unsigned fits = LaneBits((w0 > belowW) & (h0 > belowH)) | LaneBits((w1 > belowW) & (h1 > belowH)) << kLanes;
    if (fits != 0) return static_cast<int>(i + static_cast<size_t>(std::countr_zero(fits)));
  }
  return -1;
}

// The tallest stair at least x wide, for x over (from, to] within the table: the first stair
// from index k on whose width reaches x, as the stairs rise in width and fall in height.
void RectPacker::FillTallest(int from, int to, size_t k) {
  const int last = std::min(to, static_cast<int>(tallestFrom.size()) - 1);
  int* const tallest = tallestFrom.data();
  for (int x = from; x < last; ++k) {
    const int upTo = k < stairs.size() ? std::min(stairs[k].w, last) : last;
    if (upTo > x) FillInts(tallest + x + 1, static_cast<size_t>(upTo - x), k < stairs.size() ? stairs[k].h : 0);
    x = std::max(x, upTo);
  }
}

// Of the first found candidates, puts the uncovered sizes in keptStairs, widest first, each
// with the number of candidates of that size; returns how many.
size_t RectPacker::KeepUncovered(size_t found) {
  // Widest first, then tallest: a size is uncovered when it is taller than every wider one,
  // and equal sizes come together. A split brings few candidates, the two parts and now and
  // then another, which are ordered in place.
  uint64_t* const keys = stairCandidates.data();
  if (found <= 8) {
    for (size_t i = 1; i < found; ++i) {
      const uint64_t key = keys[i];
      size_t j = i;
      for (; j > 0 && keys[j - 1] < key; --j) keys[j] = keys[j - 1];
      keys[j] = key;
    }
  } else {
    std::sort(keys, keys + found, std::greater<>());
  }
  if (keptStairs.size() < found) keptStairs.resize(found);
  Stair* const kept = keptStairs.data();
  size_t count = 0;
  int tallest = 0;
  uint64_t last = ~uint64_t{0};
  for (size_t i = 0; i < found; ++i) {
    const uint64_t key = keys[i];
    const int h = static_cast<int>(static_cast<uint32_t>(key));
    if (key == last) {
      ++kept[count - 1].count;
    } else if (h > tallest) {
      kept[count++] = Stair{static_cast<int>(key >> 32), h, 1};
      tallest = h;
      last = key;
    }
  }
  return count;
}

// The stairs of every free region, once a full page first turns a rectangle away: until then
// every rectangle found its region and none was needed.
void RectPacker::BuildStairs() {
  if (stairCandidates.size() < freeCount + 4) stairCandidates.resize(std::max(freeCount + 4, regionRoom));
  for (size_t i = 0; i < freeCount; ++i) stairCandidates[i] = SizeKey(FreeW()[i], FreeH()[i]);
  const size_t kept = KeepUncovered(freeCount);
  // Room for the stairs a page comes to, at once rather than step by step.
  stairs.reserve(16);
  stairs.assign(keptStairs.rend() - static_cast<std::ptrdiff_t>(kept), keptStairs.rend());
  FillTallest(0, static_cast<int>(tallestFrom.size()) - 1, 0);
}

// A region of w x h was split; the regions in its place lie inside it. When it was the only
// region of an uncovered size, the regions it alone covered come uncovered: those inside it
// that its neighbours on the stairs (narrower and taller, wider and lower) do not contain.
inline void RectPacker::StairsLose(int w, int h) {
  // By width, narrowest first: the entry of w x h, if any, follows the narrower ones, which
  // are counted without a branch: where a search would stop changes from one split to the next.
  Stair* const first = stairs.data();
  Stair* const end = first + stairs.size();
  size_t k = 0;
  for (const Stair* stair = first; stair != end; ++stair) k += stair->w < w ? 1 : 0;
  Stair* const at = first + k;
  if (at == end || at->w != w || at->h != h || --at->count > 0) return;
  StairGone(k, w, h);
}

// Stair k, of w x h, has no region left; it is taken apart out of line, as most splits only
// count a stair down or leave a covered region.
void RectPacker::StairGone(size_t k, int w, int h) {
  const int narrowerW = k > 0 ? stairs[k - 1].w : 0;
  const int lowerH = k + 1 < stairs.size() ? stairs[k + 1].h : 0;
  // Few regions are candidates: lanes of regions are passed over at once. A side lies in
  // (low, high] when its distance above low + 1, taken unsigned, is below high - low. The
  // empty regions past freeCount are never candidates.
  if (stairCandidates.size() < freeCount + 4) stairCandidates.resize(std::max(freeCount + 4, regionRoom));
  uint64_t* const keys = stairCandidates.data();
  size_t found = 0;
  const int* const freeW = FreeW();
  const int* const freeH = FreeH();
  const unsigned fromW = static_cast<unsigned>(narrowerW) + 1u, spanW = static_cast<unsigned>(w - narrowerW);
  const unsigned fromH = static_cast<unsigned>(lowerH) + 1u, spanH = static_cast<unsigned>(h - lowerH);
  for (size_t i = 0; i < freeCount; i += 2 * kLanes) {
    UnsignedLanes w0, h0, w1, h1;
    std::memcpy(&w0, freeW + i, sizeof w0);
    std::memcpy(&h0, freeH + i, sizeof h0);
    std::memcpy(&w1, freeW + i + kLanes, sizeof w1);
    std::memcpy(&h1, freeH + i + kLanes, sizeof h1);
    unsigned lanes = LaneBits((w0 - fromW < spanW) & (h0 - fromH < spanH)) | LaneBits((w1 - fromW < spanW) & (h1 - fromH < spanH)) << kLanes;
    for (; lanes != 0; lanes &= lanes - 1) {
      const size_t at = i + static_cast<size_t>(std::countr_zero(lanes));
      keys[found++] = SizeKey(freeW[at], freeH[at]);
    }
  }
  // Most often the candidates are the split's two parts or one of them, kept here without
  // the general ordering.
  size_t kept;
  if (found <= 2) {
    if (keptStairs.size() < 2) keptStairs.resize(2);
    Stair* const out = keptStairs.data();
    if (found == 2 && keys[0] < keys[1]) std::swap(keys[0], keys[1]);
    const Stair first{static_cast<int>(keys[0] >> 32), static_cast<int>(static_cast<uint32_t>(keys[0])), 1};
    const Stair second{static_cast<int>(keys[1] >> 32), static_cast<int>(static_cast<uint32_t>(keys[1])), 1};
    kept = found;
    out[0] = first;
    if (found == 2) {
      if (keys[0] == keys[1]) {
        out[0].count = 2;
        kept = 1;
      } else if (second.h <= first.h) {
        kept = 1;
      } else {
        out[1] = second;
      }
    }
  } else {
    kept = KeepUncovered(found);
  }
  // The kept sizes replace entry k, narrowest first; most often there is one.
  if (kept != 1) {
    const size_t tail = stairs.size() - k - 1;
    if (kept > 1) stairs.resize(stairs.size() + kept - 1);
    Stair* const s = stairs.data();
    std::memmove(s + k + kept, s + k + 1, tail * sizeof(Stair));
    if (kept == 0) stairs.pop_back();
  }
  Stair* const s = stairs.data() + k;
  for (size_t i = 0; i < kept; ++i) s[i] = keptStairs[kept - 1 - i];
  // The table over (narrowerW, w] rises to each kept stair in turn, then to the next stair
  // beyond them, which is lowerH high.
  const int end = std::min(w, static_cast<int>(tallestFrom.size()) - 1);
  int* const tallest = tallestFrom.data();
  int x = narrowerW;
  for (size_t i = 0; i < kept && x < end; ++i) {
    const int upTo = std::min(s[i].w, end);
    FillInts(tallest + x + 1, static_cast<size_t>(upTo - x), s[i].h);
    x = upTo;
  }
  if (x < end) FillInts(tallest + x + 1, static_cast<size_t>(end - x), lowerH);
}

// The rectangle takes the region at the given index, which holds it with a border to its right
// and below; the region gives way to the part right of the rectangle (as tall as it with its
// border), then the part below it (the region's whole width). Every region and every need of
// the page is at least minNeedW x minNeedH, so only the parts' new sides are tested.
template <bool kStairs>
__attribute__((always_inline)) inline void RectPacker::Place(size_t at, const Waiting& waiting, int pageIndex) {
  int* fx = FreeX();
  const int needW = waiting.needW;
  const int needH = waiting.needH;
  const size_t room = regionRoom;
  const int x = fx[at], y = fx[room + at], w = fx[2 * room + at], h = fx[3 * room + at];
  PackRect& r = *waiting.rect;
  r.x = x;
  r.y = y;
  r.page = pageIndex;
  const bool keepBelow = h - needH >= minNeedH;
  const bool keepRight = w - needW >= minNeedW;
  if (keepRight != keepBelow) {
    if (keepRight) {
      fx[at] = x + needW;
      SetLane(fx + 2 * room, at, w - needW);
      SetLane(fx + 3 * room, at, needH);
    } else {
      fx[room + at] = y + needH;
      SetLane(fx + 3 * room, at, h - needH);
    }
  } else {
    SplitInTwoOrNone(at, x, y, w, h, needW, needH, keepRight);
  }
  if (kStairs) StairsLose(w, h);
}

// The region at the given index gives way to both parts, or to none: the regions after it
// move. Out of line, as most splits keep one part.
__attribute__((noinline)) void RectPacker::SplitInTwoOrNone(size_t at, int x, int y, int w, int h, int needW, int needH, bool both) {
  int* fx = FreeX();
  if (both) {
    if (freeCount + 1 + kFreeRoom > regionRoom) {
      GrowRegions();
      fx = FreeX();
    }
    const size_t room = regionRoom;
    MoveRegions(fx, room, at + 2, at + 1, freeCount - at - 1);
    ++freeCount;
    fx[at + 1] = x;
    fx[room + at + 1] = y + needH;
    SetLane(fx + 2 * room, at + 1, w);
    SetLane(fx + 3 * room, at + 1, h - needH);
    fx[at] = x + needW;
    SetLane(fx + 2 * room, at, w - needW);
    SetLane(fx + 3 * room, at, needH);
  } else {
    const size_t room = regionRoom;
    MoveRegions(fx, room, at, at + 1, freeCount - at - 1);
    --freeCount;
    fx[2 * room + freeCount] = 0;
    fx[3 * room + freeCount] = 0;
  }
}

// Fills the last page from list[0, size): returns how many rectangles wait for the next page,
// moved down to the list's front in their order, and tallies what the page took.
size_t RectPacker::FillPage(Waiting* const list, const size_t size, PageTally& tally) {
  PackPage& page = pages.back();
  const int pageIndex = static_cast<int>(pages.size()) - 1;
  int* const byWidth = widthCounts.empty() ? nullptr : widthCounts.data();
  int* const byHeight = heightCounts.data();
  const int pad = border;
  int64_t placed = 0;
  int maxW = 0, maxH = 0;
  const auto took = [&](const Waiting& w) {
    const int placedW = w.needW - pad, placedH = w.needH - pad;
    placed += static_cast<int64_t>(placedW) * placedH;
    maxW = std::max(maxW, placedW);
    maxH = std::max(maxH, placedH);
    if (byWidth != nullptr) {
      --byWidth[static_cast<size_t>(placedW)];
      --byHeight[static_cast<size_t>(placedH)];
    }
  };
  // Until a rectangle fits nowhere on the page at its full size, every one is placed; a page
  // that can still grow does, and starts again from its first rectangle.
  size_t next = 0;
  while (true) {
    if (next == size) {
      tally = PageTally{placed, maxW, maxH};
      return 0;
    }
    const Waiting w = list[next];
    const int found = FirstFreeRegion(w.needW, w.needH);
    if (found >= 0) {
      ++next;
      Place<false>(static_cast<size_t>(found), w, pageIndex);
      took(w);
      continue;
    }
    if (!GrowPage(page)) break;
    // Nothing waits yet: the page's placements are the list up to w, and are taken back.
    if (byWidth != nullptr) {
      for (size_t i = 0; i < next; ++i) {
        ++byWidth[static_cast<size_t>(list[i].needW - pad)];
        ++byHeight[static_cast<size_t>(list[i].needH - pad)];
      }
    }
    placed = 0;
    maxW = maxH = 0;
    next = 0;
  }
  // The page is full and cannot grow: a rectangle that fits nowhere on it waits for the next.
  size_t kept = 0;
  list[kept++] = list[next++];
  if (tallestFrom.empty()) {
    for (; next < size; ++next) {
      const Waiting w = list[next];
      const int found = FirstFreeRegion(w.needW, w.needH);
      if (found < 0) {
        list[kept++] = w;
        continue;
      }
      Place<false>(static_cast<size_t>(found), w, pageIndex);
      took(w);
    }
  } else {
    // Whether a rectangle fits is read from the table; the one that does has its region found.
    // The run of those that fit nowhere before it moves down at once, and the list's end holds
    // a need of nothing, which fits; the run is often empty.
    BuildStairs();
    const int* const tallest = tallestFrom.data();
    Waiting* at = list + next;
    Waiting* to = list + kept;
    while (true) {
      Waiting* const from = at;
      while (at->needH > tallest[at->needW]) ++at;
      const size_t run = static_cast<size_t>(at - from);
      if (run != 0) std::memmove(to, from, run * sizeof(Waiting));
      to += run;
      if (at == list + size) break;
      const Waiting w = *at++;
      Place<true>(static_cast<size_t>(FirstFreeRegion(w.needW, w.needH)), w, pageIndex);
      took(w);
    }
    kept = static_cast<size_t>(to - list);
  }
  tally = PageTally{placed, maxW, maxH};
  return kept;
}

bool RectPacker::Pack() {
  const size_t count = rects.size();
  // The rectangles are counted by longest side as they are read, the counts as long as the
  // longest side so far; a side too long to count has them sorted instead.
  // The counts are reached through locals, which only a longer side than any before moves.
  sideCounts.clear();
  int* counts = sideCounts.data();
  size_t countsSize = 0;
  bool counted = true;
  int64_t area = 0;
  int maxW = 0, maxH = 0;
  rects.Each([&](const PackRect& r) {
    area += static_cast<int64_t>(r.w) * r.h;
    maxW = std::max(maxW, r.w);
    maxH = std::max(maxH, r.h);
    const size_t side = static_cast<size_t>(std::max(r.w, r.h));
    if (side >= countsSize) {
      if (side > static_cast<size_t>(kCountedSides)) {
        counted = false;
        return;
      }
      sideCounts.resize(side + 1, 0);
      counts = sideCounts.data();
      countsSize = side + 1;
    }
    ++counts[side];
  });
  // Every placed rectangle also keeps a border to its right and below inside the root region,
  // so a side above the page less three borders fits no page at all.
  if (static_cast<int64_t>(pageWidth) - 3 * static_cast<int64_t>(border) < maxW ||
      static_cast<int64_t>(pageHeight) - 3 * static_cast<int64_t>(border) < maxH) {
    LogInfo(__LINE__, "Rectangle packer error !!! To big rectangle size !");
    return false;
  }
  // The waiting rectangles, longest side first, ties in the order added, carry their needs
  // (sides plus border), so that a full page passes over those that fit nowhere in one run
  // through them. They are one list: those that wait for the next page are moved down to its
  // front while the current page takes its turn through it, as none of them comes back on
  // this page; a page starts again from its first rectangle only before any rectangle waits.
  // Every place of the list is written before it is read, so it is taken unset.
  // One place more ends each page's run through the list.
  const std::unique_ptr<Waiting[]> list = std::make_unique_for_overwrite<Waiting[]>(count + 1);
  Waiting* const waiting = list.get();
  const int pad = border;
  const auto wait = [waiting, pad](size_t slot, PackRect& r) { waiting[slot] = Waiting{r.w + pad, r.h + pad, &r}; };
  if (counted) {
    int start = 0;
    for (size_t side = countsSize; side-- > 0;) {
      const int n = counts[side];
      counts[side] = start;
      start += n;
    }
    // The rectangles are counted by width and by height too, for the least needs of each page.
    widthCounts.assign(static_cast<size_t>(maxW) + 1, 0);
    heightCounts.assign(static_cast<size_t>(maxH) + 1, 0);
    int* const byWidth = widthCounts.data();
    int* const byHeight = heightCounts.data();
    rects.Each([&](PackRect& r) {
      wait(static_cast<size_t>(counts[static_cast<size_t>(std::max(r.w, r.h))]++), r);
      ++byWidth[r.w];
      ++byHeight[r.h];
    });
  } else {
    widthCounts.clear();
    heightCounts.clear();
    std::vector<int>& order = sideCounts;
    order.resize(count);
    for (size_t i = 0; i < count; ++i) order[i] = static_cast<int>(i);
    const auto longest = [this](int id) { return std::max(rects[static_cast<size_t>(id)].w, rects[static_cast<size_t>(id)].h); };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return longest(a) > longest(b); });
    for (size_t i = 0; i < count; ++i) wait(i, rects[static_cast<size_t>(order[i])]);
  }
  // Once a page is full, whether a rectangle fits some region is read from a table by its
  // need across. A need too wide for a table leaves every rectangle to search the regions.
  const int64_t widestNeed = static_cast<int64_t>(maxW) + border;
  if (widestNeed <= kCountedSides) tallestFrom.assign(static_cast<size_t>(widestNeed) + 1, 0);
  else tallestFrom.clear();

  // The least sides of the rectangles not yet placed, which only rise from page to page.
  int leastW = 1, leastH = 1;
  // The rectangles that wait for the next page are list[0, kept).
  size_t kept = count;
  PageTally tally{0, maxW, maxH};
  while (kept != 0) {
    const size_t size = kept;
    list[size] = Waiting{0, 0, nullptr};
    // The least needs of the waiting rectangles: only they come to this page, so a smaller
    // region than all of them needs holds none of them and is dropped. They are read from the
    // counts by side, which placements count down, or else from the list.
    if (!widthCounts.empty()) {
      const int widest = static_cast<int>(widthCounts.size()) - 1, tallest = static_cast<int>(heightCounts.size()) - 1;
      while (leastW < widest && widthCounts[static_cast<size_t>(leastW)] == 0) ++leastW;
      while (leastH < tallest && heightCounts[static_cast<size_t>(leastH)] == 0) ++leastH;
      minNeedW = leastW + border;
      minNeedH = leastH + border;
    } else {
      minNeedW = minNeedH = INT_MAX;
      for (size_t i = 0; i < size; ++i) {
        minNeedW = std::min(minNeedW, waiting[i].needW);
        minNeedH = std::min(minNeedH, waiting[i].needH);
      }
    }
    pages.push_back(PackPage{});
    InitPage(pages.back(), area, tally.maxW, tally.maxH);
    area -= tally.placed;
    kept = FillPage(waiting, size, tally);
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
