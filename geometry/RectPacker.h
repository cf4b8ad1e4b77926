#pragma once
// Places integer rectangles (light-map charts) into as few power-of-two pages as it can, each
// no larger than the page size, and answers where each one went, in pixels or as texture
// coordinates. A placed rectangle splits its free region into the part to its right and the part
// below it; the next rectangle takes the first free region that holds it, in the order a
// depth-first walk of those splits (right part first) meets them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct PackRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  int page = -1;
};

struct PackPage {
  int w = 0;
  int h = 0;
};

// 0 for 0, 2 for 1 and 2, else the smallest power of two not below v up to 65536; 0 above it.
int NextPow2(int64_t v);

class RectPacker {
 public:
  RectPacker(int pageWidth, int pageHeight);
  RectPacker(const RectPacker&) = delete;
  RectPacker& operator=(const RectPacker&) = delete;
  ~RectPacker();

  void SetPageSize(int width, int height);
  void GetMaxPageSize(int& width, int& height) const;
  // A negative border counts as 0: regions must never overlap.
  void SetBorder(int border);

  // The new rectangle's id, or -1 when a side is not above 0 or is above the page size.
  int AddRect(int width, int height) {
    if (width <= 0 || height <= 0 || width > pageWidth || height > pageHeight) return -1;
    PackRect r;
    r.w = width;
    r.h = height;
    rects.push_back(r);
    packed = false;
    return static_cast<int>(rects.size()) - 1;
  }
  // False, with a log line and nothing placed, when a rectangle cannot fit an empty full page.
  // Pages of an earlier packing stay; new ones are appended.
  bool Pack();

  bool IsPacked() const { return packed; }
  int GetPageCount() const { return static_cast<int>(pages.size()); }
  bool GetPageSize(int page, int& width, int& height) const;
  bool GetRect(int id, int& x, int& y, int& w, int& h) const;
  int GetRectPage(int id) const;
  bool GetRectUv(int id, float& u, float& v, float& du, float& dv, bool halfTexelInset) const;

  void Clear();

 private:
  void InitPage(PackPage& page, int64_t area, int maxW, int maxH);
  bool GrowPage(PackPage& page);
  void ResetFreeRegions(int w, int h);
  int FirstFreeRegion(int needW, int needH) const;
  void StairsLose(int w, int h);
  void StairGone(size_t k, int w, int h);
  size_t KeepUncovered(size_t found);
  void BuildStairs();
  // A waiting rectangle's needs and where its placement goes.
  struct Waiting {
    int needW, needH;
    PackRect* rect;
  };
  // With kStairs (the page is full and its stairs are kept) the stairs lose the region taken.
  template <bool kStairs>
  void Place(size_t at, const Waiting& waiting, int pageIndex);
  void SplitInTwoOrNone(size_t at, int x, int y, int w, int h, int needW, int needH, bool both);
  // The area and the longest sides of the rectangles a page took.
  struct PageTally {
    int64_t placed;
    int maxW, maxH;
  };
  // The stairs are kept only on a full page, from the first rectangle it turns away, and only
  // with the table.
  size_t FillPage(Waiting* list, size_t size, PageTally& tally);
  void GrowRegions();
  void FillTallest(int from, int to, size_t k);
  bool CheckId(int id) const;

  // The rectangles in blocks of as many as a kibibyte holds, so that adding one never moves
  // those added before it, and thousands of them take small blocks, which the heap keeps for
  // the next packer rather than large ones it gives back and maps again.
  class RectBlocks {
   public:
    static constexpr size_t kPerBlock = 1024 / sizeof(PackRect);
    explicit RectBlocks(size_t room) { blocks.reserve((room + kPerBlock - 1) / kPerBlock); }
    size_t size() const { return count; }
    PackRect& operator[](size_t i) { return blocks[i / kPerBlock][i % kPerBlock]; }
    const PackRect& operator[](size_t i) const { return blocks[i / kPerBlock][i % kPerBlock]; }
    void push_back(const PackRect& r) {
      if (left == 0) {
        blocks.emplace_back(static_cast<PackRect*>(::operator new(kPerBlock * sizeof(PackRect))));
        end = blocks.back().get();
        left = kPerBlock;
      }
      std::construct_at(end++, r);
      --left;
      ++count;
    }
    void clear() {
      blocks.clear();
      count = left = 0;
      end = nullptr;
    }
    // Calls visit(rectangle) for each in the order added.
    template <class Visit>
    void Each(Visit&& visit) {
      for (size_t b = 0, id = 0; id < count; ++b) {
        PackRect* const block = blocks[b].get();
        const size_t n = std::min(kPerBlock, count - id);
        for (size_t k = 0; k < n; ++k) visit(block[k]);
        id += n;
      }
    }

   private:
    // A block's rectangles are made as they are added, not all when it is taken.
    struct FreeBlock {
      void operator()(PackRect* block) const { ::operator delete(block); }
    };
    std::vector<std::unique_ptr<PackRect[], FreeBlock>> blocks;
    size_t count = 0;
    // Where the next rectangle goes in the last block, and how many more it holds.
    PackRect* end = nullptr;
    size_t left = 0;
  };
  RectBlocks rects{1000};
  std::vector<PackPage> pages;
  int pageWidth;
  int pageHeight;
  int border = 0;
  bool packed = false;
  // The free regions of the page being filled, in walk order, one array per field so that a
  // search compares several regions at once; the arrays run on past freeCount with empty
  // regions to a whole number of lanes, and room for a move's block. A region narrower than
  // minNeedW or lower than minNeedH is dropped: those are the least needs of the rectangles
  // that come to the page, so none of them would fit it. The four arrays (x, y, w, h) lie in
  // one block of regionRoom ints each, so that one base reaches them all.
  std::vector<int> regions;
  size_t regionRoom = 0;
  size_t freeCount = 0;
  int* FreeX() { return regions.data(); }
  int* FreeY() { return regions.data() + regionRoom; }
  int* FreeW() { return regions.data() + 2 * regionRoom; }
  int* FreeH() { return regions.data() + 3 * regionRoom; }
  const int* FreeW() const { return regions.data() + 2 * regionRoom; }
  const int* FreeH() const { return regions.data() + 3 * regionRoom; }
  int minNeedW = 0;
  int minNeedH = 0;
  // The sizes of the regions no other region contains in both sides, each with the number of
  // regions of that size, narrowest (and so tallest) first: a rectangle that none of them holds
  // fits nowhere on the page, which is the answer for most rectangles once a page fills.
  struct Stair {
    int w, h, count;
  };
  std::vector<Stair> stairs;
  // By width x (up to the widest need of the packing): the height of the tallest stair at
  // least x wide, 0 when none is. Empty when the widest need is too wide for a table.
  std::vector<int> tallestFrom;
  // Scratch of the stairs: the sizes found as keys (with room for a few more), then those kept.
  std::vector<uint64_t> stairCandidates;
  std::vector<Stair> keptStairs;
  // Scratch of Pack: a count per longest side to order the rectangles, or their ids in order
  // when sides are too long to count.
  std::vector<int> sideCounts;
  // Scratch of Pack: how many rectangles not yet placed have each width and each height, when
  // sides are short enough to count.
  std::vector<int> widthCounts;
  std::vector<int> heightCounts;
};
