/*
 * Links and unlinks neighbours in place; an item being inserted must not sit in a list already,
 * since its old neighbours are not updated and would keep pointing at it.
 */
#include "physics/primitives/ListItem.h"

namespace tln {

cListItem::~cListItem() {
  m_prev = nullptr;
  m_next = nullptr;
}

void cListItem::InsertAfter(cListItem* item) {
  if (m_next) m_next->m_prev = item;
  item->m_next = m_next;
  m_next = item;
  item->m_prev = this;
}

void cListItem::InsertBefore(cListItem* item) {
  if (m_prev) m_prev->m_next = item;
  item->m_prev = m_prev;
  m_prev = item;
  item->m_next = this;
}

void cListItem::Unlink() {
  if (m_prev) m_prev->m_next = m_next;
  if (m_next) m_next->m_prev = m_prev;
  m_prev = nullptr;
  m_next = nullptr;
  OnUnlink();
}

}  // namespace tln
