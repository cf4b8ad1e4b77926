#pragma once
// The object list of grid cells and of the cells an object was added to: a circular doubly
// linked list with one empty sentinel, whose nodes stay where they are, so that the owner of
// an entry keeps its node and unlinks it in constant time. Nodes come from the kernel's
// allocator (operator new); a list whose sentinel could not be allocated stays empty.
#include <new>

namespace ai {

template <class T>
class BasicCellObjList {
 public:
  struct Node {
    Node* prev = nullptr;
    Node* next = nullptr;
    T* value = nullptr;
  };

  BasicCellObjList() : m_sentinel(new (std::nothrow) Node) {
    if (m_sentinel) m_sentinel->prev = m_sentinel->next = m_sentinel;
  }
  ~BasicCellObjList() {
    Clear();
    delete m_sentinel;
  }
  BasicCellObjList(const BasicCellObjList&) = delete;
  BasicCellObjList& operator=(const BasicCellObjList&) = delete;

  // Stores value in the sentinel and links a new sentinel after it; the node that now holds
  // the value, for EraseNode. Null when no node can be allocated (the list is unchanged).
  Node* PushBack(T* value) {
    if (!m_sentinel) return nullptr;
    Node* fresh = new (std::nothrow) Node;
    if (!fresh) return nullptr;
    Node* holder = m_sentinel;
    holder->value = value;
    fresh->prev = holder;
    fresh->next = holder->next;
    holder->next->prev = fresh;
    holder->next = fresh;
    m_sentinel = fresh;
    return holder;
  }
  // Unlinks and frees a node that PushBack returned.
  void EraseNode(Node* node) {
    if (!node || node == m_sentinel) return;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    delete node;
  }
  // Frees every node but the sentinel.
  void Clear() {
    if (!m_sentinel) return;
    Node* node = m_sentinel->next;
    while (node != m_sentinel) {
      Node* next = node->next;
      delete node;
      node = next;
    }
    m_sentinel->prev = m_sentinel->next = m_sentinel;
  }

  // Iteration: from Sentinel()->next while the node is not the sentinel.
  Node* Sentinel() const { return m_sentinel; }
  // The first node that holds a value, null when there is none (also without a sentinel).
  Node* First() const { return m_sentinel && m_sentinel->next != m_sentinel ? m_sentinel->next : nullptr; }
  // The node after n, null at the end (the sentinel, or a node without a value).
  Node* Next(const Node* n) const { return n->next != m_sentinel && n->next->value ? n->next : nullptr; }
  bool IsEmpty() const { return First() == nullptr; }

 private:
  Node* m_sentinel;
};

}  // namespace ai
