/*
 * Implements the links a path point keeps to other points and the table through which scripts call
 * it. The links sit in one list per creature index, and each names its target by its index in the
 * global path graph, not by pointer. Both ways of adding a link pass through CanLink, so a list
 * gets no target twice and no index the graph lacks at that moment. Stored indexes go stale when
 * the graph removes or reorders points, so RetargetLinks or RenumberLinks must then run on the
 * points that remain.
 */
#include "ai/AIPoint.h"

#include <algorithm>

#include "ai/PathGraph.h"
#include "engine/script/Binder.h"
#include "engine/script/lua/lua.h"

namespace ai {

namespace {

namespace bind = tln::bind;

const tln::Class* ParentScriptable() { return &tln::IScriptable::StaticClass(); }

// {[1] = {indexAIP = target, Moving = moving type}, ...} in list order.
int RowGetNeibourPointsLua(lua_State* L) {
  // A null self or a creature without a list still yields a table, an empty one, so a script can
  // loop over the result without a nil check.
  CAIPoint* point = tln::GetScriptSelf<CAIPoint>(L);
  const PathLinkList* links = point ? point->GetLinks(bind::Arg<unsigned>::Get(L, 2)) : nullptr;
  lua_newtable(L);
  int key = 0;
  // The two branches of the conditional give a temporary, so this loops over a copy of the list
  // that lives until the loop ends.
  for (const PathLink& link : links ? *links : PathLinkList()) {
    lua_newtable(L);
    lua_pushstring(L, "indexAIP");
    lua_pushnumber(L, link.indexAIP);
    lua_rawset(L, -3);
    lua_pushstring(L, "Moving");
    lua_pushnumber(L, link.iMoving);
    lua_rawset(L, -3);
    // Stores the row in the outer table and pops it, which leaves the outer table on top for the
    // next pass. Keys start at 1, as Lua arrays do.
    lua_rawseti(L, -2, ++key);
  }
  return 1;
}

// The two getters below return by value, so the binder is handed a copy instead of a reference
// into the point.
float GetDistance(const CAIPoint& point, const CVector& position) { return point.GetDistance(position); }
CVector GetCoords(const CAIPoint& point) { return point.GetCoords(); }
Quaternion GetQuat(const CAIPoint& point) { return point.GetRotation(); }
void SetQuat(CAIPoint& point, const Quaternion& rotation) { point.SetRotation(rotation); }

// Scripts reach the same methods as C++ code, with the same range checks. Moving a point,
// AddLinkTyped and adding or removing whole lists are not offered here.
const tln::ScriptEntry g_aiPointScriptEntries[] = {
    {"AddLink", 0, bind::Method<&CAIPoint::AddLink>, nullptr, "", "", ""},
    {"GetLinksCount", 0, bind::Method<&CAIPoint::GetLinksCount>, nullptr, "", "", ""},
    {"RemoveLink", 0, bind::Method<&CAIPoint::RemoveLink>, nullptr, "", "", ""},
    {"SetLinkType", 0, bind::Method<&CAIPoint::SetLinkType>, nullptr, "", "", ""},
    {"GetDistance", 0, bind::Method<&GetDistance>, nullptr, "", "", ""},
    {"GetNeibourPointsLua", 0, &RowGetNeibourPointsLua, nullptr, "", "", ""},
    {"GetCoords", 0, bind::Method<&GetCoords>, nullptr, "", "", ""},
    {"IsLocked", 0, bind::Method<&CAIPoint::IsLocked>, nullptr, "", "", ""},
    {"LockAIPoint", 0, bind::Method<&CAIPoint::Lock>, nullptr, "", "", ""},
    {"GetType", 0, bind::Method<&CAIPoint::GetType>, nullptr, "", "", ""},
    {"SetType", 0, bind::Method<&CAIPoint::SetType>, nullptr, "", "", ""},
    {"GetQuat", 0, bind::Method<&GetQuat>, nullptr, "", "", ""},
    {"SetQuat", 0, bind::Method<&SetQuat>, nullptr, "", "", ""},
    {"GetBlockObjId", 0, bind::Method<&CAIPoint::GetBlockObjectId>, nullptr, "", "", ""},
    {"SetBlockObjId", 0, bind::Method<&CAIPoint::SetBlockObjectId>, nullptr, "", "", ""},
    {"GetBlockTime", 0, bind::Method<&CAIPoint::GetBlockTime>, nullptr, "", "", ""},
    {"SetBlockTime", 0, bind::Method<&CAIPoint::SetBlockTime>, nullptr, "", "", ""},
    {"GetRadius", 0, bind::Method<&CAIPoint::GetRadius>, nullptr, "", "", ""},
    {"SetRadius", 0, bind::Method<&CAIPoint::SetRadius>, nullptr, "", "", ""},
    {"FindLink", 0, bind::Method<&CAIPoint::FindLink>, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

constinit tln::Class g_classCAIPoint =
    tln::MakeClass("CAIPoint", sizeof(CAIPoint), nullptr, &ParentScriptable, g_aiPointScriptEntries);
tln::Class& CAIPoint::StaticClass() { return g_classCAIPoint; }

// The order of the tests matters: the creature is checked before its list is indexed, and a
// negative target is refused before the cast would turn it into a huge unsigned number. FindLink
// returning the list's length means the target is not linked yet.
bool CAIPoint::CanLink(unsigned creature, int target) const {
  if (creature >= m_links.size() || !g_PathGraph) return false;
  if (target < 0 || static_cast<unsigned>(target) >= g_PathGraph->GetPointCount()) return false;
  return FindLink(target, creature) == m_links[creature].size();
}

bool CAIPoint::AddLink(unsigned creature, int target, int movingType) {
  if (!CanLink(creature, target)) return false;
  if (movingType == 0) {
    CCreatureType* type = g_PathGraph->GetCreature(creature);
    // CanLink has already shown that target is not negative and lies within the graph. If the
    // creature type or the point is null, the moving type stays 0 and the link is stored as
    // blocked.
    const CAIPoint* to = g_PathGraph->GetPoint(static_cast<unsigned>(target));
    // A blocked move is still linked, as blocked.
    if (type && to) movingType = type->MoveTest(m_position, to->GetCoords(), nullptr);
  }
  m_links[creature].push_back({target, movingType});
  return true;
}

// Unlike AddLink, a moving type of 0 is stored as it is, without running a move test.
bool CAIPoint::AddLinkTyped(unsigned creature, int target, int movingType) {
  if (!CanLink(creature, target)) return false;
  m_links[creature].push_back({target, movingType});
  return true;
}

// Linear search. With targets {4, 9, 2}, looking for 9 gives 1 and looking for 7 gives 3, the
// length. Since 0 can mean either the first link or no list, compare the result with GetLinksCount
// to learn whether a link was found.
unsigned CAIPoint::FindLink(int target, unsigned creature) const {
  if (creature >= m_links.size()) return 0;
  const PathLinkList& list = m_links[creature];
  const auto at = std::find_if(list.begin(), list.end(), [&](const PathLink& l) { return l.indexAIP == target; });
  return static_cast<unsigned>(at - list.begin());
}

// Links behind the removed one move down by one, so positions obtained earlier from FindLink no
// longer fit. An invalid creature or position changes nothing.
void CAIPoint::RemoveLink(unsigned creature, unsigned position) {
  if (creature >= m_links.size() || position >= m_links[creature].size()) return;
  m_links[creature].erase(m_links[creature].begin() + position);
}

// The -1 for a bad index stays distinct from 0, which is a real link that is blocked.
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

// Lists with a higher creature index move down by one, so every point must drop the same index for
// the lists to keep matching the creature types.
void CAIPoint::RemoveLinkList(unsigned creature) {
  if (creature < m_links.size()) m_links.erase(m_links.begin() + creature);
}

// Fits a removal that moves the last point into the gap. With removedIndex 3 and lastIndex 7,
// links to 3 are dropped and links to 7 then become links to 3. Dropping must come first, or the
// renamed links would be erased too. If the last point itself was removed, both indexes are equal
// and the second loop finds nothing.
void CAIPoint::RetargetLinks(int removedIndex, int lastIndex) {
  for (PathLinkList& list : m_links) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const PathLink& l) { return l.indexAIP == removedIndex; }),
               list.end());
    for (PathLink& link : list) {
      if (link.indexAIP == lastIndex) link.indexAIP = removedIndex;
    }
  }
}

// With place {0, -1, 1}, a link to 0 stays, one to 1 is dropped, one to 2 becomes 1, and one to 5
// stays 5 because it lies outside place.
void CAIPoint::RenumberLinks(const std::vector<int>& place) {
  const auto placeOf = [&](int target) {
    return target >= 0 && static_cast<size_t>(target) < place.size() ? place[static_cast<size_t>(target)] : target;
  };
  for (PathLinkList& list : m_links) {
    // The test uses the old indexes, and the loop after it maps each surviving link exactly once.
    // That way even a swap such as place {1, 0} comes out right.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const PathLink& l) { return placeOf(l.indexAIP) == -1; }),
               list.end());
    for (PathLink& link : list) link.indexAIP = placeOf(link.indexAIP);
  }
}

}  // namespace ai
