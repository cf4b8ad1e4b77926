#pragma once
// An item of an intrusive doubly linked list. A list has no head object: each owner keeps its
// own first and last items and corrects them when one of those leaves. Items never own their
// neighbours.
namespace tln {

class cListItem {
 public:
  cListItem() = default;
  cListItem(const cListItem&) = delete;
  cListItem& operator=(const cListItem&) = delete;
  // Clears the links without touching the neighbours: owners unlink first.
  ~cListItem();

  cListItem* GetNext() const { return m_next; }
  cListItem* GetPrev() const { return m_prev; }

  // Puts item directly behind (or in front of) this one.
  void InsertAfter(cListItem* item);
  void InsertBefore(cListItem* item);
  // Joins the neighbours to each other, clears the links, then tells the item.
  void Unlink();
  // Called once the item has left its list; a geometry releases its shape here.
  virtual void OnUnlink() {}

 private:
  cListItem* m_prev = nullptr;
  cListItem* m_next = nullptr;
};

}  // namespace tln
