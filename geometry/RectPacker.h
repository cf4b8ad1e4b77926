#pragma once
// Places integer rectangles (light-map charts) into as few power-of-two pages as it can, each
// no larger than the page size, and answers where each one went, in pixels or as texture
// coordinates. Each page keeps a tree of free regions: a placed rectangle splits its region into
// the part to its right and the part below it.
#include <cstdint>
#include <vector>

struct PackRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  int page = -1;
};

struct PackNode;

struct PackPage {
  PackNode* root = nullptr;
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
  int AddRect(int width, int height);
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
  PackNode* NewNode(PackNode* parent, int x, int y, int w, int h);
  void FreeTree(PackNode* root);
  void ResetRoot(PackNode* root, int w, int h);
  bool Insert(PackPage& page, int pageIndex, int id);
  bool CheckId(int id) const;
  void FreePages();

  std::vector<PackRect> rects;
  std::vector<PackPage> pages;
  int pageWidth;
  int pageHeight;
  int border = 0;
  bool packed = false;
  // The free regions of the page being filled, by width: whether any region holds a w x h
  // rectangle is answered without walking the tree, so a rectangle that fits nowhere costs
  // one look-up. heights[w] holds the heights of the regions of width w and tallest[w] the
  // largest of them; tallestInBlockFrom[w] is the largest over the widths from w to the end of
  // its block of kBlock widths, tallestFromBlock[k] the largest over the blocks from k on.
  struct FreeRegions {
    static constexpr int kBlock = 32;
    int size = 0;  // widths 0 .. size - 1
    std::vector<std::vector<int>> heights;
    std::vector<int> usedWidths;
    std::vector<int> tallest;
    std::vector<int> tallestInBlockFrom;
    std::vector<int> tallestFromBlock;
    void Reset(int maxWidth);
    void Add(int w, int h);
    void Remove(int w, int h);
    // One region of width w of height h becomes lower (a lower one than h).
    void Replace(int w, int h, int lower);
    void SetTallest(int w, int h);
    bool Holds(int64_t w, int64_t h) const;
  };

  // Scratch of Pack: the insertion's search stack.
  std::vector<PackNode*> searchStack;
  FreeRegions freeRegions;
  std::vector<void*> nodeBlocks;
  PackNode* freeNodes = nullptr;
};
