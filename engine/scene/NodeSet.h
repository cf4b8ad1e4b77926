#pragma once
// The scene graph's node sets: each node at most once, visited in address order. A node
// keeps, per set, where it stands in the set (0: not in it), so that insertion, lookup and
// erasure take constant time; the entries are kept in address order lazily (sorted, and
// freed of erased entries, when a walk or a take needs the order). Erasing during a walk, the
// visited node or any other, is safe; nodes inserted during a walk are visited by the next.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "engine/scene/SgNode.h"

namespace tln {

class NodeSet {
 public:
  // slot: which of the node's set places this set uses (0 .. SgNode::kSetSlots - 1); each set
  // of a scene graph has its own.
  explicit NodeSet(int slot) : m_slot(slot) {}
  ~NodeSet() { Clear(); }
  NodeSet(const NodeSet&) = delete;
  NodeSet& operator=(const NodeSet&) = delete;

  bool Insert(SgNode* node) {
    uint32_t& place = node->m_setPlace[m_slot];
    if (place) return false;
    m_items.push_back(node);
    place = static_cast<uint32_t>(m_items.size());
    if (node < m_last) m_sorted = false;
    m_last = node;
    ++m_live;
    return true;
  }
  bool Erase(SgNode* node) {
    uint32_t& place = node->m_setPlace[m_slot];
    if (!place) return false;
    m_items[place - 1] = nullptr;
    place = 0;
    --m_live;
    ++m_dead;
    return true;
  }
  bool Contains(const SgNode* node) const { return node->m_setPlace[m_slot] != 0; }
  size_t Size() const { return m_live; }
  bool Empty() const { return m_live == 0; }

  // Empties the set; a running walk ends.
  void Clear() {
    for (size_t i = m_head; i < m_items.size(); ++i) {
      if (m_items[i]) m_items[i]->m_setPlace[m_slot] = 0;
    }
    Reset();
  }
  // Takes the node of the lowest address out; null when the set is empty.
  SgNode* PopFront() {
    if (!m_walking) Order();
    while (m_head < m_items.size()) {
      SgNode* node = m_items[m_head];
      m_items[m_head++] = nullptr;
      if (!node) continue;
      node->m_setPlace[m_slot] = 0;
      --m_live;
      return node;
    }
    Reset();
    return nullptr;
  }
  // Calls visit(node) for every node in address order; the number of visits.
  template <class F>
  int Walk(F&& visit) {
    return Visit(visit, false);
  }
  // Walk, with each node taken out of the set just before its visit; the set is empty after.
  template <class F>
  int Drain(F&& visit) {
    const int visits = Visit(visit, true);
    Clear();
    return visits;
  }
  // The nodes in address order.
  std::vector<SgNode*> Items() const {
    std::vector<SgNode*> out;
    for (size_t i = m_head; i < m_items.size(); ++i) {
      if (m_items[i]) out.push_back(m_items[i]);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  void Reset() {
    m_items.clear();
    m_head = 0;
    m_live = 0;
    m_dead = 0;
    m_sorted = true;
    m_last = nullptr;
    m_walkEnd = 0;
  }
  // Drops the erased and taken entries and restores the address order.
  void Order() {
    if (m_head == 0 && m_dead == 0 && m_sorted) return;
    size_t kept = 0;
    for (size_t i = m_head; i < m_items.size(); ++i) {
      if (m_items[i]) m_items[kept++] = m_items[i];
    }
    m_items.resize(kept);
    if (!m_sorted) SortRuns();
    for (size_t i = 0; i < m_items.size(); ++i) m_items[i]->m_setPlace[m_slot] = static_cast<uint32_t>(i + 1);
    m_head = 0;
    m_dead = 0;
    m_sorted = true;
    m_last = m_items.empty() ? nullptr : m_items.back();
  }

  static constexpr size_t kAhead = 8;
  // The first lines of the node: the object tree's links and the transform.
  static void Prefetch(const SgNode* node) {
    const char* p = reinterpret_cast<const char*>(node);
    for (int line = 0; line < 7; ++line) __builtin_prefetch(p + 64 * line);
  }
  // Nodes come in long ascending runs (made one after another, inserted in that order): the
  // runs are merged, unless there are so many that a plain sort is cheaper.
  void SortRuns() {
    std::vector<size_t> runs{0};
    for (size_t i = 1; i < m_items.size(); ++i) {
      if (m_items[i] < m_items[i - 1]) runs.push_back(i);
    }
    if (runs.size() > 64) {
      std::sort(m_items.begin(), m_items.end());
      return;
    }
    runs.push_back(m_items.size());
    while (runs.size() > 2) {
      std::vector<size_t> merged{0};
      for (size_t r = 0; r + 1 < runs.size(); r += 2) {
        const size_t end = r + 2 < runs.size() ? runs[r + 2] : runs[r + 1];
        if (r + 2 < runs.size()) {
          std::inplace_merge(m_items.begin() + static_cast<std::ptrdiff_t>(runs[r]),
                             m_items.begin() + static_cast<std::ptrdiff_t>(runs[r + 1]),
                             m_items.begin() + static_cast<std::ptrdiff_t>(end));
        }
        merged.push_back(end);
      }
      runs.swap(merged);
    }
  }

  template <class F>
  int Visit(F& visit, bool take) {
    if (m_walking) return 0;
    Order();
    m_walking = true;
    m_walkEnd = m_items.size();
    int visits = 0;
    for (size_t i = m_head; i < m_walkEnd; ++i) {
      // The visits are bound by memory: the node a few places ahead is on its way meanwhile.
      if (i + kAhead < m_walkEnd && m_items[i + kAhead]) Prefetch(m_items[i + kAhead]);
      SgNode* node = m_items[i];
      if (!node) continue;
      if (take) {
        node->m_setPlace[m_slot] = 0;
        m_items[i] = nullptr;
        --m_live;
      }
      ++visits;
      visit(node);
    }
    m_walking = false;
    return visits;
  }

  int m_slot;
  std::vector<SgNode*> m_items;
  // Entries before it were taken by PopFront.
  size_t m_head = 0;
  size_t m_live = 0;
  size_t m_dead = 0;
  bool m_sorted = true;
  SgNode* m_last = nullptr;
  bool m_walking = false;
  size_t m_walkEnd = 0;
};

// A set of other objects (the visibility objects waiting for deletion), in address order.
template <class T>
class PointerSet {
 public:
  bool Insert(T* item) { return m_items.insert(item).second; }
  size_t Size() const { return m_items.size(); }
  bool Empty() const { return m_items.empty(); }
  void Clear() { m_items.clear(); }
  T* PopFront() {
    if (m_items.empty()) return nullptr;
    T* item = *m_items.begin();
    m_items.erase(m_items.begin());
    return item;
  }

 private:
  std::set<T*> m_items;
};

}  // namespace tln
