#pragma once
// One node of the path graph: a position with a rotation and a radius, a type (2 marks a work
// point), a lock with the id of the object holding it, a block time, and one list of outgoing
// links per creature type. The graph creates, indexes and deletes points; scripts reach one as
// the script class "CAIPoint" through the graph and never own it.
#include <cstdint>
#include <vector>

#include "ai/CellObjList.h"
#include "core/maths.h"
#include "engine/script/Scriptable.h"

namespace ai {

// A directed link to the point of index indexAIP; iMoving: 1 run, 2 jump up, 3 jump down, 0
// blocked.
struct PathLink {
  int indexAIP;
  int iMoving;
};
using PathLinkList = std::vector<PathLink>;

class CAIPoint : public tln::IScriptable {
 public:
  TLN_DECLARE_CLASS()
  using GridList = BasicCellObjList<CAIPoint>;

  CAIPoint() = default;
  CAIPoint(const CVector& position, const Quaternion& rotation, int type, bool locked, float radius)
      : m_locked(locked), m_type(type), m_position(position), m_rotation(rotation), m_radius(radius) {}
  CAIPoint(const CAIPoint&) = delete;
  CAIPoint& operator=(const CAIPoint&) = delete;

  // False for a creature without a list, a target that is no point of the current graph, or
  // one linked already. A moving type of 0 is asked of the creature type's move test.
  bool AddLink(unsigned creature, int target, int movingType);
  // The same checks, the type as given.
  bool AddLinkTyped(unsigned creature, int target, int movingType);
  // The position of the link to target, the list's length when there is none (also for a
  // creature without a list: 0).
  unsigned FindLink(int target, unsigned creature) const;
  void RemoveLink(unsigned creature, unsigned position);
  // -1 for a creature or position out of range.
  int GetLinkType(unsigned creature, unsigned position) const;
  void SetLinkType(unsigned creature, unsigned position, int movingType);
  unsigned GetLinksCount(unsigned creature) const;
  // The list of a creature index, null for none.
  const PathLinkList* GetLinks(unsigned creature) const {
    return creature < m_links.size() ? &m_links[creature] : nullptr;
  }
  void AddLinkList() { m_links.emplace_back(); }
  void RemoveLinkList(unsigned creature);
  unsigned GetLinkListCount() const { return static_cast<unsigned>(m_links.size()); }
  // A point left the graph: links to it go, links to the one that takes its index follow it.
  void RetargetLinks(int removedIndex, int lastIndex);
  // Every link to target t goes to place[t], or is dropped when place[t] is -1; targets outside
  // place stay as they are.
  void RenumberLinks(const std::vector<int>& place);

  const CVector& GetCoords() const { return m_position; }
  void SetCoords(const CVector& position) { m_position = position; }
  float GetDistance(const CVector& position) const { return (m_position - position).Length(); }
  bool IsLocked() const { return m_locked; }
  // The object id is kept only while locked.
  void Lock(bool locked, int objectId) {
    m_locked = locked;
    m_blockObjectId = locked ? objectId : -1;
  }
  int GetType() const { return m_type; }
  void SetType(int type) { m_type = type; }
  const Quaternion& GetRotation() const { return m_rotation; }
  void SetRotation(const Quaternion& rotation) { m_rotation = rotation; }
  float GetBlockTime() const { return m_blockTime; }
  void SetBlockTime(float time) { m_blockTime = time; }
  int GetBlockObjectId() const { return m_blockObjectId; }
  void SetBlockObjectId(int id) { m_blockObjectId = id; }
  float GetRadius() const { return m_radius; }
  // A negative radius is ignored.
  void SetRadius(float radius) {
    if (radius >= 0.0f) m_radius = radius;
  }

  // The grid registration: the cell list, its node, the grid's cell serial when it was made,
  // and the index the registration stands for.
  GridList* gridList = nullptr;
  GridList::Node* gridNode = nullptr;
  uint64_t gridSerial = 0;
  unsigned gridIndex = 0;

 private:
  bool CanLink(unsigned creature, int target) const;

  bool m_locked = false;
  int m_type = 0;
  CVector m_position;
  std::vector<PathLinkList> m_links;
  Quaternion m_rotation{0.0f, 0.0f, 0.0f, 1.0f};
  float m_blockTime = 0.0f;
  float m_radius = 0.5f;
  int m_blockObjectId = -1;
};

}  // namespace ai
