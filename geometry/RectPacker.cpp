#include "geometry/RectPacker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "geometry/RayGrid.h"

// A region of a page. An occupied node has its rectangle at its top-left corner and the two
// regions left beside it as children; a free node has none. freeW and freeH bound the largest
// free region of the subtree, so a search skips subtrees where the rectangle cannot fit.
// What a search reads comes first, and a node fills one cache line.
struct alignas(64) PackNode {
  int freeW = 0;
  int freeH = 0;
  int occupant = -1;  // the rectangle id; ids stay valid when more are added later
  PackNode* right = nullptr;
  PackNode* below = nullptr;
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  PackNode* parent = nullptr;
};

namespace {

const char kSource[] = "math\\rectPacker";

void LogInfo(unsigned line, const char* text) { tln::KernelLog(kSource, line, text, tln::kLogInfo); }

}  // namespace

// Nodes come from blocks of the kernel allocator and go back to a free list: a page that grows
// drops its whole tree and builds it again, many times over.
PackNode* RectPacker::NewNode(PackNode* parent, int x, int y, int w, int h) {
  if (!freeNodes) {
    constexpr size_t kBlockNodes = 512;
    // Room to start the nodes on a cache line.
    void* block = g_Kernel->m_fnAlloc(sizeof(PackNode) * kBlockNodes + alignof(PackNode), __FILE__, __LINE__);
    if (!block) return nullptr;
    nodeBlocks.push_back(block);
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + alignof(PackNode) - 1) & ~uintptr_t{alignof(PackNode) - 1};
    PackNode* nodes = reinterpret_cast<PackNode*>(at);
    for (size_t i = 0; i < kBlockNodes; ++i) {
      PackNode* node = new (&nodes[i]) PackNode;
      node->right = freeNodes;
      freeNodes = node;
    }
  }
  PackNode* node = freeNodes;
  freeNodes = node->right;
  *node = PackNode{};
  node->parent = parent;
  node->x = x;
  node->y = y;
  node->w = w;
  node->h = h;
  node->freeW = w;
  node->freeH = h;
  return node;
}

// Iterative: a page of many small rectangles makes long chains.
void RectPacker::FreeTree(PackNode* root) {
  std::vector<PackNode*>& stack = searchStack;
  stack.clear();
  if (root) stack.push_back(root);
  while (!stack.empty()) {
    PackNode* node = stack.back();
    stack.pop_back();
    if (node->right) stack.push_back(node->right);
    if (node->below) stack.push_back(node->below);
    node->right = freeNodes;
    freeNodes = node;
  }
}

void RectPacker::FreeRegions::Reset(int maxWidth) {
  for (int w : usedWidths) heights[static_cast<size_t>(w)].clear();
  usedWidths.clear();
  size = std::max(maxWidth, 0) + 1;
  if (heights.size() < static_cast<size_t>(size)) heights.resize(static_cast<size_t>(size));
  const size_t blocks = static_cast<size_t>(size) / kBlock + 1;
  tallest.assign(static_cast<size_t>(size), 0);
  tallestInBlockFrom.assign(static_cast<size_t>(size), 0);
  tallestFromBlock.assign(blocks + 1, 0);
}

// Regions that hold no rectangle (a side not above 0) are left out.
void RectPacker::FreeRegions::Add(int w, int h) {
  if (w <= 0 || h <= 0 || w >= size) return;
  std::vector<int>& list = heights[static_cast<size_t>(w)];
  if (list.empty()) usedWidths.push_back(w);
  list.push_back(h);
  if (h > tallest[static_cast<size_t>(w)]) SetTallest(w, h);
}

void RectPacker::FreeRegions::Remove(int w, int h) {
  if (w <= 0 || h <= 0 || w >= size) return;
  std::vector<int>& list = heights[static_cast<size_t>(w)];
  auto it = std::find(list.begin(), list.end(), h);
  if (it == list.end()) return;
  *it = list.back();
  list.pop_back();
  if (h >= tallest[static_cast<size_t>(w)]) SetTallest(w, list.empty() ? 0 : *std::max_element(list.begin(), list.end()));
}

void RectPacker::FreeRegions::Replace(int w, int h, int lower) {
  if (lower <= 0 || w <= 0 || h <= 0 || w >= size) return Remove(w, h);
  std::vector<int>& list = heights[static_cast<size_t>(w)];
  auto it = std::find(list.begin(), list.end(), h);
  if (it == list.end()) return Add(w, lower);
  *it = lower;
  if (h >= tallest[static_cast<size_t>(w)]) SetTallest(w, *std::max_element(list.begin(), list.end()));
}

// The maxima over the widths from w up, in two steps: to the end of w's block, and over the
// blocks after it; a change walks down until a maximum stays as it was.
void RectPacker::FreeRegions::SetTallest(int w, int h) {
  tallest[static_cast<size_t>(w)] = h;
  const int block = w / kBlock;
  const int first = block * kBlock;
  const int last = std::min(first + kBlock, size) - 1;
  for (int i = w; i >= first; --i) {
    const size_t at = static_cast<size_t>(i);
    const int t = i == last ? tallest[at] : std::max(tallest[at], tallestInBlockFrom[at + 1]);
    if (i != w && t == tallestInBlockFrom[at]) break;
    tallestInBlockFrom[at] = t;
  }
  for (int k = block; k >= 0; --k) {
    const size_t at = static_cast<size_t>(k);
    const int t = std::max(tallestInBlockFrom[at * kBlock], tallestFromBlock[at + 1]);
    if (t == tallestFromBlock[at]) break;
    tallestFromBlock[at] = t;
  }
}

bool RectPacker::FreeRegions::Holds(int64_t w, int64_t h) const {
  if (w >= size) return false;
  const size_t at = static_cast<size_t>(std::max<int64_t>(w, 0));
  return std::max(tallestInBlockFrom[at], tallestFromBlock[at / kBlock + 1]) >= h;
}

void RectPacker::ResetRoot(PackNode* root, int w, int h) {
  FreeTree(root->right);
  FreeTree(root->below);
  root->right = root->below = nullptr;
  root->occupant = -1;
  root->w = root->freeW = w;
  root->h = root->freeH = h;
  // Only the page being filled takes rectangles: its root is the one free region, and no
  // region is wider than a full page's root.
  freeRegions.Reset(std::max(pageWidth - 2 * border, w));
  freeRegions.Add(w, h);
}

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

RectPacker::~RectPacker() {
  FreePages();
  for (void* block : nodeBlocks) g_Kernel->m_fnFree(block, __FILE__, __LINE__);
}

void RectPacker::FreePages() {
  for (PackPage& page : pages) FreeTree(page.root);
  pages.clear();
}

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
  ResetRoot(page.root, w - 2 * border, h - 2 * border);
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
  ResetRoot(page.root, page.w - 2 * border, page.h - 2 * border);
  return true;
}

bool RectPacker::Insert(PackPage& page, int pageIndex, int id) {
  PackRect& r = rects[static_cast<size_t>(id)];
  const int64_t needW = static_cast<int64_t>(r.w) + border;
  const int64_t needH = static_cast<int64_t>(r.h) + border;
  if (!freeRegions.Holds(needW, needH)) return false;
  // Depth first, the region to the right before the one below.
  std::vector<PackNode*>& stack = searchStack;
  stack.clear();
  stack.push_back(page.root);
  while (!stack.empty()) {
    PackNode* n = stack.back();
    stack.pop_back();
    if (n->freeW < needW || n->freeH < needH) continue;
    if (n->occupant >= 0) {
      if (n->below) stack.push_back(n->below);
      if (n->right) stack.push_back(n->right);
      continue;
    }
    PackNode* right = NewNode(n, n->x + r.w + border, n->y, n->w - r.w - border, r.h + border);
    PackNode* below = NewNode(n, n->x, n->y + r.h + border, n->w, n->h - r.h - border);
    if (!right || !below) {
      FreeTree(right);
      FreeTree(below);
      return false;
    }
    n->occupant = id;
    n->right = right;
    n->below = below;
    // The region below keeps the width of the one it came from.
    freeRegions.Replace(n->w, n->h, below->h);
    freeRegions.Add(right->w, right->h);
    for (PackNode* a = n; a; a = a->parent) {
      int fw = 0, fh = 0;
      if (a->occupant >= 0) {
        fw = std::max(a->right->freeW, a->below->freeW);
        fh = std::max(a->right->freeH, a->below->freeH);
      }
      if (a != n && fw == a->freeW && fh == a->freeH) break;
      a->freeW = fw;
      a->freeH = fh;
    }
    r.x = n->x;
    r.y = n->y;
    r.page = pageIndex;
    return true;
  }
  return false;
}

bool RectPacker::Pack() {
  std::vector<int> pending(rects.size());
  int64_t area = 0;
  int maxW = 0, maxH = 0;
  for (size_t i = 0; i < rects.size(); ++i) {
    pending[i] = static_cast<int>(i);
    area += static_cast<int64_t>(rects[i].w) * rects[i].h;
    maxW = std::max(maxW, rects[i].w);
    maxH = std::max(maxH, rects[i].h);
  }
  // Every placed rectangle also keeps a border to its right and below inside the root region,
  // so a side above the page less three borders fits no page at all.
  if (static_cast<int64_t>(pageWidth) - 3 * static_cast<int64_t>(border) < maxW ||
      static_cast<int64_t>(pageHeight) - 3 * static_cast<int64_t>(border) < maxH) {
    LogInfo(__LINE__, "Rectangle packer error !!! To big rectangle size !");
    return false;
  }
  // Longest side first, ties in the order added: each key holds the side's complement above
  // the id, so a plain sort of the keys is that stable order.
  std::vector<uint64_t> keys(pending.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const uint32_t side = static_cast<uint32_t>(std::max(rects[i].w, rects[i].h));
    keys[i] = static_cast<uint64_t>(~side) << 32 | static_cast<uint32_t>(i);
  }
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size(); ++i) pending[i] = static_cast<int>(keys[i] & 0xFFFFFFFFu);

  std::vector<int> current;
  size_t next = 0;
  int64_t placed = 0;
  while (true) {
    if (next >= current.size()) {
      if (pending.empty()) break;
      current.swap(pending);
      pending.clear();
      next = 0;
      PackPage page;
      page.root = NewNode(nullptr, border, border, 0, 0);
      if (!page.root) return false;
      pages.push_back(page);
      InitPage(pages.back(), area, maxW, maxH);
      area -= placed;
      placed = 0;
      maxW = maxH = 0;
    }
    const int pageIndex = static_cast<int>(pages.size()) - 1;
    PackPage& page = pages.back();
    const int id = current[next++];
    if (Insert(page, pageIndex, id)) {
      const PackRect& r = rects[static_cast<size_t>(id)];
      placed += static_cast<int64_t>(r.w) * r.h;
      maxW = std::max(maxW, r.w);
      maxH = std::max(maxH, r.h);
    } else if (GrowPage(page)) {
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
  FreePages();
  rects.clear();
  packed = false;
}
