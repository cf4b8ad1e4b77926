#pragma once
// The path searches' work structures: the indexed d-ary min-heap of their open list, the pool
// of per-search work arrays, and the block-bit and pass-mask tables read from the XML
// sections "BlockBits" and "PassMasks" (a lookup service: nothing applies the masks).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/stringtln.h"

namespace tln::cmn {
class XmlFile;
class XmlNode;
}  // namespace tln::cmn

// A min-heap over the node indices 0 .. capacity - 1, keyed by the caller's array of 32-bit
// values compared as unsigned (so -1, all bits set, is the largest key: an infinite cost).
// The heap and position arrays are the caller's too; a node's position is -1 while it is not
// in the heap. The children of position i are d i + 1 .. d i + d, its parent (i - 1) / d.
class IndexedHeap {
 public:
  IndexedHeap() = default;
  // positions must hold -1 for every node; count 0. An arity of 0 counts as 2.
  IndexedHeap(const uint32_t* keys, int* heap, int* positions, int capacity, unsigned char arity = 2)
      : m_keys(keys), m_heap(heap), m_positions(positions), m_capacity(capacity), m_arity(arity ? arity : 2) {}

  // Adds the node, or repositions it after its key changed. False when the node is out of
  // range, or new to a full heap.
  bool Push(int node) {
    if (node < 0 || node >= m_capacity) return false;
    const int pos = m_positions[node];
    if (pos == -1) {
      if (m_count >= m_capacity) return false;
      SiftUp(node, m_count++);
      return true;
    }
    if (pos > 0 && m_keys[m_heap[(pos - 1) / m_arity]] >= m_keys[node]) {
      SiftUp(node, pos);
    } else {
      SiftDown(node, pos);
    }
    return true;
  }
  // The node with the smallest key; false when the heap is empty.
  bool PopMin(int& node) {
    if (m_count == 0) return false;
    node = m_heap[0];
    m_positions[node] = -1;
    --m_count;
    if (m_count > 0) SiftDown(m_heap[m_count], 0);
    return true;
  }
  // Moves node up from position i while its key is strictly below its parent's.
  void SiftUp(int node, int i) {
    const uint32_t key = m_keys[node];
    while (i > 0) {
      const int parent = (i - 1) / m_arity;
      const int above = m_heap[parent];
      if (!(key < m_keys[above])) break;
      m_heap[i] = above;
      m_positions[above] = i;
      i = parent;
    }
    m_heap[i] = node;
    m_positions[node] = i;
  }
  // Moves node down from position i while its smallest child's key is strictly below its own.
  void SiftDown(int node, int i) {
    const uint32_t key = m_keys[node];
    for (int c = MinChild(i); c != 0 && m_keys[m_heap[c]] < key; c = MinChild(i)) {
      m_heap[i] = m_heap[c];
      m_positions[m_heap[i]] = i;
      i = c;
    }
    m_heap[i] = node;
    m_positions[node] = i;
  }
  // The child of position i with the smallest key (the lowest position on ties); 0 without one.
  int MinChild(int i) const {
    const int64_t first = int64_t{m_arity} * i + 1;
    if (first >= m_count) return 0;
    const int last = static_cast<int>(std::min<int64_t>(m_count - 1, first + m_arity - 1));
    int best = static_cast<int>(first);
    for (int c = best + 1; c <= last; ++c) {
      if (m_keys[m_heap[c]] < m_keys[m_heap[best]]) best = c;
    }
    return best;
  }

  int GetCount() const { return m_count; }
  int GetCapacity() const { return m_capacity; }
  bool IsEmpty() const { return m_count == 0; }
  int GetPosition(int node) const { return node >= 0 && node < m_capacity ? m_positions[node] : -1; }

 private:
  const uint32_t* m_keys = nullptr;
  int* m_heap = nullptr;
  int* m_positions = nullptr;
  int m_count = 0;
  int m_capacity = 0;
  unsigned char m_arity = 2;
};

// The work arrays of one search: its heap over the cost array (filled with -1), a second
// per-node array for the caller's own use (not initialised), and the in-use flag, which the
// user clears to give the set back to the pool.
class PathFinderHelpers {
 public:
  // Sizes above 705681 are reported and served. When an array cannot be allocated the
  // "Bad ptr:" line is written and the set holds nothing (IsValid false).
  explicit PathFinderHelpers(unsigned maxSize);
  ~PathFinderHelpers();
  PathFinderHelpers(const PathFinderHelpers&) = delete;
  PathFinderHelpers& operator=(const PathFinderHelpers&) = delete;

  static constexpr unsigned kLargestQuietSize = 705681;

  bool IsValid() const { return m_heap != nullptr; }
  IndexedHeap* GetHeap() { return m_heap; }
  uint32_t* GetCosts() { return m_costs; }
  int* GetSecondArray() { return m_second; }
  int GetMaxSize() const { return m_MaxSize; }

  bool m_inUse = false;

 private:
  void FreeArrays();

  IndexedHeap* m_heap = nullptr;
  int* m_heapNodes = nullptr;
  int* m_positions = nullptr;
  uint32_t* m_costs = nullptr;
  int* m_second = nullptr;
  int m_MaxSize = 0;
};

// The free work set with the smallest m_MaxSize of at least size (the first of equal sizes),
// marked in use and not reset; without one a new set of that size joins the pool. Null when
// a new set cannot be built (nothing is kept then).
PathFinderHelpers* GetPathFinderHelpers(unsigned size);
// Takes every pool entry equal to it out of the pool, then destroys it.
void DestroyPathFinderHelpers(PathFinderHelpers* helpers);
// Destroys every pooled set and empties the pool.
void FreeAllPathFinderHelpers();
// The pool in creation order.
size_t GetPathFinderHelpersCount();
PathFinderHelpers* GetPathFinderHelpersAt(size_t index);

// The "BlockBit" children of the parent's "BlockBits" child: table[Name] = 1 << (Value mod 32),
// Value read as a decimal integer (a negative one takes the non-negative remainder).
void LoadBlockBits(tln::cmn::XmlFile* file, tln::cmn::XmlNode* parent);
// The "PassMask" children of the parent's "PassMasks" child: each the union of its
// "PassableBlockBit" block bits and its "PassableMask" values ("%i": decimal, "0x" hexadecimal,
// leading-zero octal). Run after LoadBlockBits.
void LoadPassMasks(tln::cmn::XmlFile* file, tln::cmn::XmlNode* parent);
// The stored mask; 0 for an unknown name (names compare byte-wise).
unsigned GetBlockBit(const CStr& name);
unsigned GetPassMask(const CStr& name);
