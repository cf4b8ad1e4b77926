#include "ai/AIPoint.h"

#include <algorithm>

#include "ai/PathGraph.h"

namespace ai {

bool CAIPoint::CanLink(unsigned creature, int target) const {
  if (creature >= m_links.size() || !g_PathGraph) return false;
  if (target < 0 || static_cast<unsigned>(target) >= g_PathGraph->GetPointCount()) return false;
  return FindLink(target, creature) == m_links[creature].size();
}

bool CAIPoint::AddLink(unsigned creature, int target, int movingType) {
  if (!CanLink(creature, target)) return false;
  if (movingType == 0) {
    CCreatureType* type = g_PathGraph->GetCreature(creature);
    const CAIPoint* to = g_PathGraph->GetPoint(static_cast<unsigned>(target));
    // A blocked move is still linked, as blocked.
    if (type && to) movingType = type->MoveTest(m_position, to->GetCoords(), nullptr);
  }
  m_links[creature].push_back({target, movingType});
  return true;
}

bool CAIPoint::AddLinkTyped(unsigned creature, int target, int movingType) {
  if (!CanLink(creature, target)) return false;
  m_links[creature].push_back({target, movingType});
  return true;
}

unsigned CAIPoint::FindLink(int target, unsigned creature) const {
  if (creature >= m_links.size()) return 0;
  const PathLinkList& list = m_links[creature];
  const auto at = std::find_if(list.begin(), list.end(), [&](const PathLink& l) { return l.indexAIP == target; });
  return static_cast<unsigned>(at - list.begin());
}

void CAIPoint::RemoveLink(unsigned creature, unsigned position) {
  if (creature >= m_links.size() || position >= m_links[creature].size()) return;
  m_links[creature].erase(m_links[creature].begin() + position);
}

int CAIPoint::GetLinkType(unsigned creature, unsigned position) const {
  if (creature >= m_links.size() || position >= m_links[creature].size()) return -1;
  return m_links[creature][position].iMoving;
}

void CAIPoint::SetLinkType(unsigned creature, unsigned position, int movingType) {
  if (creature >= m_links.size() || position >= m_links[creature].size()) return;
  m_links[creature][position].iMoving = movingType;
}

unsigned CAIPoint::GetLinksCount(unsigned creature) const {
  return creature < m_links.size() ? static_cast<unsigned>(m_links[creature].size()) : 0;
}

void CAIPoint::RemoveLinkList(unsigned creature) {
  if (creature < m_links.size()) m_links.erase(m_links.begin() + creature);
}

void CAIPoint::RetargetLinks(int removedIndex, int lastIndex) {
  for (PathLinkList& list : m_links) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const PathLink& l) { return l.indexAIP == removedIndex; }),
               list.end());
    for (PathLink& link : list) {
      if (link.indexAIP == lastIndex) link.indexAIP = removedIndex;
    }
  }
}

}  // namespace ai
