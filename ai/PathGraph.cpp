/*
 * Keeps a graph of route points and creature types, edits and searches it, and moves it to and
 * from XML and a binary form. Points live in one vector and links name them by index, so removing
 * a point renumbers links. A point carries one link list per creature type, at the type's index,
 * so adding or removing a type must change the lists too. Points are also registered in the shared
 * ObjectGrid, which the radius searches visit, and must leave it before they are deleted. The
 * loaders take types first, then points, then links, since a link may name a later point.
 */
#include "ai/PathGraph.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <new>

#include "ai/ObjectGrid.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/SaveText.h"
#include "engine/file/XmlFile.h"

namespace ai {

namespace {

constexpr const char* kSource = ".\\PathGraph.cpp";
// The distance of a point no route leads to. LinkToNearPoints compares with it like any other
// length, so an unconnected point passes its detour test.
constexpr float kUnreached = 100000000.0f;

void Say(unsigned line, const CStr& text) { tln::KernelLog(kSource, line, text.c_str(), tln::kLogInfo); }

CStr CannotOpen(const CStr& fileName) { return CStr("Error: could't open ") + fileName + CStr(" file"); }

// The whole file through the file server; false when it cannot be opened.
bool ReadWholeFile(const CStr& fileName, std::string& out) {
  tln::fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<tln::fs::FileStream> stream(files ? files->CreateStream() : nullptr);
  if (!stream || !stream->Open(fileName, tln::fs::IFileStream::kModeRead)) return false;
  char chunk[4096];
  // Read returning 0 ends the loop, so an empty file still gives true, with nothing appended.
  for (unsigned got; (got = stream->Read(chunk, sizeof chunk)) > 0;) out.append(chunk, got);
  stream->Close();
  return true;
}

// An opened and parsed document, or null: "could't open" when the file cannot be opened,
// noCreate (when given) when it does not parse.
ref_ptr<tln::cmn::XmlFile> OpenXml(const CStr& fileName, unsigned line, const char* noParse) {
  tln::fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<tln::fs::FileStream> stream(files ? files->CreateStream() : nullptr);
  if (!stream || !stream->Open(fileName, tln::fs::IFileStream::kModeRead)) {
    Say(line, CannotOpen(fileName));
    return ref_ptr<tln::cmn::XmlFile>();
  }
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  if (!xml || !xml->Load(stream.get(), false) || xml->GetError()) {
    if (noParse) Say(line, CStr(noParse) + fileName);
    return ref_ptr<tln::cmn::XmlFile>();
  }
  return xml;
}

// Integer attributes as the files give them; false when absent.
bool ReadInt(tln::cmn::XmlNode* node, const char* name, int& out) { return ReadXmlInt(&out, node, name); }

CStr Fixed(const char* format, double value) { return FormatStr(format, value); }

bool SaveXml(const CStr& fileName, tln::cmn::XmlFile* xml, unsigned line) {
  CStr error;
  if (WriteXmlFile(fileName, xml, &error)) return true;
  Say(line, CannotOpen(fileName));
  return false;
}

// Little-endian fields of the binary form.
void PutU32(std::string& out, uint32_t v) {
  // Shifting the value instead of copying its memory fixes the byte order whatever the machine:
  // 0x01020304 goes out as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}
void PutF32(std::string& out, float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  PutU32(out, v);
}

// Reads the binary form field by field; every count is checked against the bytes left.
class BinaryReader {
 public:
  // Keeps a reference, so the bytes must outlive the reader. A failed read leaves the position
  // where it was.
  explicit BinaryReader(const std::string& bytes) : m_bytes(bytes) {}
  size_t Left() const { return m_bytes.size() - m_pos; }
  bool U32(uint32_t& v) {
    if (Left() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(m_bytes[m_pos + i])) << (8 * i);
    m_pos += 4;
    return true;
  }
  bool F32(float& f) {
    uint32_t v;
    if (!U32(v)) return false;
    std::memcpy(&f, &v, 4);
    return true;
  }
  bool Byte(unsigned char& b) {
    if (Left() < 1) return false;
    b = static_cast<unsigned char>(m_bytes[m_pos++]);
    return true;
  }
  bool Bytes(size_t n, std::string& out) {
    if (Left() < n) return false;
    out.assign(m_bytes, m_pos, n);
    m_pos += n;
    return true;
  }

 private:
  const std::string& m_bytes;
  size_t m_pos = 0;
};

const tln::Class* ParentScriptable() { return &tln::IScriptable::StaticClass(); }

}  // namespace

extern const tln::ScriptEntry g_pathGraphScriptEntries[];
constinit tln::Class g_classCPathGraph =
    tln::MakeClass("CPathGraph", sizeof(CPathGraph), nullptr, &ParentScriptable, g_pathGraphScriptEntries);
tln::Class& CPathGraph::StaticClass() { return g_classCPathGraph; }

uint64_t CPathGraph::NewSerial() {
  static uint64_t last = 0;
  return ++last;
}

CPathGraph::~CPathGraph() {
  for (CCreatureType* type : m_creatures) delete type;
  // Cells that still hold the points must not keep them past their end.
  for (CAIPoint* point : m_points) {
    Unregister(point);
    delete point;
  }
}

// Puts the point into the list of the cell at its coordinates and records list, node, grid serial
// and index in the point. Each lookup may come back null, and the point's fields are written only
// once the node exists, so a failure leaves them as they were.
bool CPathGraph::Register(CAIPoint* point, unsigned index) const {
  ObjectGrid* grid = ObjectGrid::GetInstance();
  const CVector& p = point->GetCoords();
  ObjectGrid::Cell* cell = grid ? grid->GetCellAt(p.x, p.y, p.z) : nullptr;
  ObjectGrid::PointList* list = cell ? cell->GetPointList() : nullptr;
  ObjectGrid::PointList::Node* node = list ? list->PushBack(point) : nullptr;
  if (!node) return false;
  point->gridList = list;
  point->gridNode = node;
  point->gridSerial = grid->GetSerial();
  point->gridIndex = index;
  return true;
}

// Erases the node through the stored list, so the point's present coordinates do not matter here.
// With the fields cleared, a second call finds no node and erases nothing.
void CPathGraph::Unregister(CAIPoint* point) const {
  ObjectGrid* grid = ObjectGrid::GetInstance();
  // A registration in cells freed since is gone with them.
  if (point->gridNode && grid && grid->GetSerial() == point->gridSerial) point->gridList->EraseNode(point->gridNode);
  point->gridList = nullptr;
  point->gridNode = nullptr;
  point->gridSerial = 0;
}

CAIPoint* CPathGraph::AddPoint(const CVector& position, const Quaternion& rotation, int type, bool locked, float radius) {
  ObjectGrid* grid = ObjectGrid::GetInstance();
  if (!grid || !grid->GetCellAt(position.x, position.y, position.z)) return nullptr;
  auto* point = new (std::nothrow) CAIPoint(position, rotation, type, locked, radius);
  if (!point) return nullptr;
  // The current count is the index the point takes at push_back, which comes later so that a
  // failed registration leaves the graph unchanged.
  if (!Register(point, GetPointCount())) {
    delete point;
    return nullptr;
  }
  for (size_t i = 0; i < m_creatures.size(); ++i) point->AddLinkList();
  m_points.push_back(point);
  return point;
}

// Fills the gap with the last point instead of shifting the rest. With five points, removing 1
// moves point 4 to index 1, so links have to follow both changes, and an index a caller holds for
// the last point goes stale.
void CPathGraph::RemovePoint(unsigned index) {
  if (index >= m_points.size()) return;
  const unsigned last = GetPointCount() - 1;
  Unregister(m_points[index]);
  for (CAIPoint* point : m_points) point->RetargetLinks(static_cast<int>(index), static_cast<int>(last));
  delete m_points[index];
  if (index != last) {
    m_points[index] = m_points[last];
    // gridIndex is what the grid searches report, so it must follow the move.
    m_points[index]->gridIndex = index;
  }
  m_points.pop_back();
}

// Gives the order that RemovePoint would leave if called for each index in turn, but renumbers the
// links of a kept point once. An index therefore refers to the numbering left by the removals
// before it, and a repeated index is a further removal. With five points, {1, 1} removes 1, then
// the 4 that moved there, and 3 takes its place, leaving 0, 3, 2.
void CPathGraph::RemovePoints(const std::vector<unsigned>& indices) {
  if (indices.size() < 2) {
    for (unsigned index : indices) RemovePoint(index);
    return;
  }
  // Play the removals on index tables first: at[i] is the point now at index i, place[p] the
  // index point p has come to, -1 once it is removed.
  const size_t n = m_points.size();
  std::vector<unsigned> at(n);
  std::vector<int> place(n);
  for (size_t i = 0; i < n; ++i) {
    at[i] = static_cast<unsigned>(i);
    place[i] = static_cast<int>(i);
  }
  size_t count = n;
  for (unsigned index : indices) {
    if (index >= count) continue;
    const unsigned last = at[count - 1];
    place[at[index]] = -1;
    if (index != count - 1) {
      at[index] = last;
      place[last] = static_cast<int>(index);
    }
    --count;
  }
  if (count == n) return;
  std::vector<CAIPoint*> kept(count);
  for (size_t p = 0; p < n; ++p) {
    CAIPoint* point = m_points[p];
    if (place[p] < 0) {
      Unregister(point);
      delete point;
      continue;
    }
    point->RenumberLinks(place);
    point->gridIndex = static_cast<unsigned>(place[p]);
    kept[static_cast<size_t>(place[p])] = point;
  }
  m_points.swap(kept);
}

void CPathGraph::MovePoint(unsigned index, const CVector& position) {
  CAIPoint* point = GetPoint(index);
  ObjectGrid* grid = ObjectGrid::GetInstance();
  if (!point || !grid || !grid->GetCellAt(position.x, position.y, position.z)) return;
  const CVector old = point->GetCoords();
  Unregister(point);
  // Register picks the cell from the point's coordinates, so they must change before it runs.
  point->SetCoords(position);
  if (!Register(point, index)) {
    // No node for the new cell: the point stays where it was.
    point->SetCoords(old);
    Register(point, index);
  }
}

void CPathGraph::MovePoint(const CAIPoint* point, const CVector& position) {
  const int index = GetPointIndex(point);
  if (index >= 0) MovePoint(static_cast<unsigned>(index), position);
}

int CPathGraph::GetPointIndex(const CAIPoint* point) const {
  const auto at = std::find(m_points.begin(), m_points.end(), point);
  return at == m_points.end() || !point ? -1 : static_cast<int>(at - m_points.begin());
}

// Returns the number of types when none has the ID, and callers compare against that. Of types
// sharing an ID the first wins.
unsigned CPathGraph::FindCreatureIndex(int id) const {
  const auto at = std::find_if(m_creatures.begin(), m_creatures.end(), [&](const CCreatureType* t) { return t->GetID() == id; });
  return static_cast<unsigned>(at - m_creatures.begin());
}

// Keeps a requested ID that is free, otherwise goes one past the largest. With IDs 0, 3 and 5, a
// request for 2 stays 2 and one for 3 becomes 6.
int CPathGraph::NewCreatureId(int requestedId) const {
  if (FindCreatureIndex(requestedId) == m_creatures.size()) return requestedId;
  int largest = 0;
  for (const CCreatureType* type : m_creatures) largest = std::max(largest, type->GetID());
  return largest + 1;
}

int CPathGraph::AddCreature(int requestedId) {
  const float limits[CCreatureType::kLimitCount] = {};
  auto* type = new (std::nothrow) CCreatureType(CStr("New Creature"), 0.0f, 0.0f, NewCreatureId(requestedId), limits);
  if (!type) return -1;
  // The type took its ID from the graph it is built for, which may not be this one.
  type->SetRawID(NewCreatureId(requestedId));
  for (CAIPoint* point : m_points) point->AddLinkList();
  m_creatures.push_back(type);
  m_typesPrepared = false;
  return type->GetID();
}

// Takes ownership: the destructor deletes the type. Points already in the graph get no link list
// here, unlike in AddCreature.
void CPathGraph::AppendCreature(CCreatureType* type) {
  if (type) m_creatures.push_back(type);
}

// Drops the list at the same index from each point, so the later types and their lists move down
// together.
void CPathGraph::RemoveCreature(unsigned index) {
  if (index >= m_creatures.size()) return;
  for (CAIPoint* point : m_points) point->RemoveLinkList(index);
  delete m_creatures[index];
  m_creatures.erase(m_creatures.begin() + index);
}

float CPathGraph::GetDistance(unsigned i, unsigned j) const {
  if (i >= m_points.size() || j >= m_points.size()) return -1.0f;
  return m_points[i]->GetDistance(m_points[j]->GetCoords());
}

// Inserts the points closer than the radius into out, nearest first, with a parallel list of
// distances for the binary search. Whatever out already holds must be sorted by distance from the
// same position, and is not checked for duplicates. With distances 1 and 4 present, 2.5 goes to
// slot 1. An equal distance goes in front of the earlier one.
void CPathGraph::CollectPointsInRadius(const CVector& position, float radius, std::vector<unsigned>& out) const {
  const ObjectGrid* grid = ObjectGrid::GetInstance();
  if (!grid || !(radius > 0.0f)) return;
  std::vector<float> distances;
  distances.reserve(out.size());
  for (unsigned i : out) distances.push_back(i < m_points.size() ? m_points[i]->GetDistance(position) : 0.0f);
  grid->VisitPoints(position, CVector(radius, radius, radius), [&](const CAIPoint* point) {
    const float d = point->GetDistance(position);
    if (!(d < radius)) return;
    const auto at = std::lower_bound(distances.begin(), distances.end(), d);
    const ptrdiff_t slot = at - distances.begin();
    distances.insert(at, d);
    out.insert(out.begin() + slot, point->gridIndex);
  });
}

void CPathGraph::CollectNeighbours(unsigned pointIndex, float radius, std::vector<unsigned>& out) const {
  const CAIPoint* point = GetPoint(pointIndex);
  if (!point) return;
  CollectPointsInRadius(point->GetCoords(), radius, out);
  // The point lies at distance 0 from itself, so the search reports it too and it has to be taken
  // out afterwards.
  out.erase(std::remove(out.begin(), out.end(), pointIndex), out.end());
}

// Spreads outwards from the start with a queue and puts a point back whenever a shorter way to it
// turns up. If 0 leads to 1 (length 3) and 2 (length 2), and these lead to 3 (lengths 4 and 2),
// point 3 first gets 7 and then 4. Going round a cycle never shortens a route, so the queue runs
// dry. Points without a route stay at kUnreached.
std::vector<float> CPathGraph::ComputeDistancesFrom(unsigned start, unsigned creature) const {
  std::vector<float> dist(m_points.size(), kUnreached);
  if (start >= m_points.size()) return dist;
  dist[start] = 0.0f;
  std::deque<unsigned> queue{start};
  while (!queue.empty()) {
    const unsigned h = queue.front();
    queue.pop_front();
    const PathLinkList* links = m_points[h]->GetLinks(creature);
    if (!links) continue;
    for (const PathLink& link : *links) {
      // A negative index turns into a huge unsigned one, so the single test below catches both
      // ends.
      const unsigned t = static_cast<unsigned>(link.indexAIP);
      if (t >= m_points.size()) continue;
      const float through = dist[h] + GetDistance(h, t);
      if (through < dist[t]) {
        dist[t] = through;
        queue.push_back(t);
      }
    }
  }
  return dist;
}

// Links the point to neighbours it can move to when the graph offers only a long detour: twice the
// direct distance must be less than the present route. At 3 apart, a route of 5 prevents the link
// and one of 7 allows it. Neighbours come nearest first, so close links may make farther ones
// needless.
void CPathGraph::LinkToNearPoints(unsigned pointIndex, float radius, unsigned creature, bool bothWays) {
  CAIPoint* point = GetPoint(pointIndex);
  CCreatureType* type = GetCreature(creature);
  if (!point || !(radius > 0.0f) || !type) return;
  std::vector<unsigned> near;
  CollectNeighbours(pointIndex, radius, near);
  const int self = static_cast<int>(pointIndex);
  for (unsigned f : near) {
    CAIPoint* other = m_points[f];
    const float twice = 2.0f * GetDistance(pointIndex, f);
    if (point->FindLink(static_cast<int>(f), creature) == point->GetLinksCount(creature)) {
      const int m = type->MoveTest(point->GetCoords(), other->GetCoords(), nullptr);
      // The distances are computed afresh for each candidate because links added earlier in this
      // loop change them. A failed MoveTest spares the search.
      if (m != 0 && twice < ComputeDistancesFrom(pointIndex, creature)[f]) point->AddLinkTyped(creature, static_cast<int>(f), m);
    }
    if (bothWays && other->FindLink(self, creature) == other->GetLinksCount(creature)) {
      const int m = type->MoveTest(other->GetCoords(), point->GetCoords(), nullptr);
      if (m != 0 && twice < ComputeDistancesFrom(f, creature)[pointIndex]) other->AddLinkTyped(creature, self, m);
    }
  }
}

void CPathGraph::Relink(unsigned pointIndex, unsigned creature, bool bothWays) {
  CAIPoint* point = GetPoint(pointIndex);
  CCreatureType* type = GetCreature(creature);
  if (!point || !type) return;
  // k advances only past a kept link, because after a removal another one may stand at k. A target
  // that is not in the graph counts as impassable and loses its link.
  for (unsigned k = 0; k < point->GetLinksCount(creature);) {
    const CAIPoint* to = GetPoint(static_cast<unsigned>(point->GetLinks(creature)->at(k).indexAIP));
    const int m = to ? type->MoveTest(point->GetCoords(), to->GetCoords(), nullptr) : 0;
    if (m != 0) {
      point->SetLinkType(creature, k++, m);
    } else {
      point->RemoveLink(creature, k);
    }
  }
  if (!bothWays) return;
  const int self = static_cast<int>(pointIndex);
  // A point does not list its incoming links, so all points are searched for one. Links are
  // retyped or removed here, not added.
  for (CAIPoint* other : m_points) {
    const int m = type->MoveTest(other->GetCoords(), point->GetCoords(), nullptr);
    const unsigned at = other->FindLink(self, creature);
    if (at == other->GetLinksCount(creature)) continue;
    if (m != 0) {
      other->SetLinkType(creature, at, m);
    } else {
      other->RemoveLink(creature, at);
    }
  }
}

// Returns the point count when nothing suitable is near. The larger grid extent serves as the
// first bound, and the distance is compared before MoveTest so that the test runs only for points
// that would win.
unsigned CPathGraph::FindNearestReachablePoint(const CVector& position, unsigned creature) const {
  CCreatureType* type = GetCreature(creature);
  const ObjectGrid* grid = ObjectGrid::GetInstance();
  if (!type || !grid) return GetPointCount();
  float best = std::max(grid->GetExtent()[0], grid->GetExtent()[1]);
  unsigned result = GetPointCount();
  grid->VisitPoints(position, CVector(2.0f, 2.0f, 2.0f), [&](const CAIPoint* point) {
    const float d = point->GetDistance(position);
    if (!(d < best)) return;
    if (type->MoveTest(position, point->GetCoords(), nullptr) != 0 && !point->IsLocked()) {
      result = point->gridIndex;
      best = d;
    }
  });
  return result;
}

// A figure built from fixed sizes; the number of links does not enter it. Ten points in a vector
// of capacity 16 and two types at capacity 2 give 12 + 64 + 330 + 12 + 48 = 466.
size_t CPathGraph::GetMemoryUsage() const {
  size_t bytes = 12 + 4 * m_points.capacity() + 33 * m_points.size() + 12;
  if (m_creatures.capacity() > 0) bytes += 24 * m_creatures.capacity();
  return bytes;
}

// Type 2 is what WriteXml leaves out. AddPoint makes neither point when the grid has no cell at
// the origin.
void CPathGraph::AddWorkPoints() {
  for (int i = 0; i < 2; ++i) AddPoint(CVector(0.0f, 0.0f, 0.0f), Quaternion(0.0f, 0.0f, 0.0f, 0.0f), 2, false, 0.5f);
}

bool CPathGraph::Load(const CStr& fileName) {
  // Types come first because AddPoint gives a point one link list per known type, and the link
  // vectors name types by ID.
  LoadCreatures(CStr(kCreaturesFile));
  ref_ptr<tln::cmn::XmlFile> xml = OpenXml(fileName, __LINE__, nullptr);
  const bool ok = xml && ReadXml(xml.get());
  // Added even when the graph file fails to load, and after its points, which thus keep the lower
  // indices.
  AddWorkPoints();
  return ok;
}

bool CPathGraph::Save(const CStr& fileName) {
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel ? g_Kernel->CreateXmlFile() : nullptr);
  if (!xml) return false;
  WriteXml(xml.get());
  if (!SaveXml(fileName, xml.get(), __LINE__)) return false;
  SaveCreatures(CStr(kCreaturesFile));
  return true;
}

// Works in two passes, since a link may name a point further on: the first makes the points, the
// second walks the same elements again and adds the links, translating targets through made. If
// the graph starts empty and the second of three elements lies outside the grid, made is 0, -1, 1,
// so target 2 becomes point 1 and target 1 is dropped.
bool CPathGraph::ReadXml(tln::cmn::XmlFile* xml) {
  ref_ptr<tln::cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  if (!root || !xml->FirstChild(root.get(), "PathGraph")) {
    Say(__LINE__, CStr("Error cannot find root PathGraph "));
    return false;
  }
  ref_ptr<tln::cmn::XmlNode> points(xml->CreateNode(0, nullptr));
  if (!points || !root->FirstChild(points.get(), "AIPoints")) return true;
  // The point each element made, by element position; null where none was made (outside
  // the grid), so that links name the points their file meant.
  std::vector<int> made;
  ref_ptr<tln::cmn::XmlNode> element(xml->CreateNode(0, nullptr));
  for (bool more = points->FirstChild(element.get(), "AIPoint"); more; more = element->NextSibling(element.get(), "AIPoint")) {
    float radius = 1.0f;
    ReadXmlFloat(&radius, element.get(), "Radius");
    bool locked = false;
    ReadXmlBool(&locked, element.get(), "IsLocked");
    int type = 0;
    if (!ReadInt(element.get(), "Type", type) || type < 0) type = 0;
    CVector coords(0.0f, 0.0f, 0.0f);
    ReadXmlVector(&coords, element.get(), "Coords");
    Quaternion rotation(0.0f, 0.0f, 0.0f, 0.0f);
    ReadXmlQuaternion(&rotation, element.get(), "Quaternion");
    made.push_back(AddPoint(coords, rotation, type, locked, radius) ? static_cast<int>(GetPointCount()) - 1 : -1);
  }
  size_t position = 0;
  ref_ptr<tln::cmn::XmlNode> vector(xml->CreateNode(0, nullptr));
  ref_ptr<tln::cmn::XmlNode> link(xml->CreateNode(0, nullptr));
  for (bool more = points->FirstChild(element.get(), "AIPoint"); more && position < made.size();
       more = element->NextSibling(element.get(), "AIPoint"), ++position) {
    CAIPoint* from = made[position] >= 0 ? GetPoint(static_cast<unsigned>(made[position])) : nullptr;
    if (!from) continue;
    for (bool v = element->FirstChild(vector.get(), "LinkVector"); v; v = vector->NextSibling(vector.get(), "LinkVector")) {
      int id = -1;
      if (!ReadInt(vector.get(), "ID", id) || id < 0) continue;
      const unsigned creature = FindCreatureIndex(id);
      if (creature >= GetCreatureCount()) continue;
      for (bool l = vector->FirstChild(link.get(), "Link"); l; l = link->NextSibling(link.get(), "Link")) {
        int target = -1;
        // A missing or negative target ends this vector, whereas a target that made no point only
        // skips its own link.
        if (!ReadInt(link.get(), "indexAIP", target) || target < 0) break;
        int moving = 0;
        if (!ReadInt(link.get(), "iMoving", moving) || moving < 0) moving = 0;
        if (static_cast<size_t>(target) >= made.size() || made[static_cast<size_t>(target)] < 0) continue;
        from->AddLinkTyped(creature, made[static_cast<size_t>(target)], moving);
      }
    }
  }
  return true;
}

void CPathGraph::WriteXml(tln::cmn::XmlFile* xml) const {
  // Work points are not written (each load adds its own); the others are numbered as the
  // file holds them, and links to work points are left out.
  std::vector<int> written(m_points.size(), -1);
  // Types 0, 2, 0 give written 0, -1, 1, so a link to point 2 is stored as 1, matching the element
  // positions ReadXml counts.
  int next = 0;
  for (size_t i = 0; i < m_points.size(); ++i) {
    if (m_points[i]->GetType() != 2) written[i] = next++;
  }
  ref_ptr<tln::cmn::XmlNode> root(xml->CreateNode(2, "PathGraph"));
  ref_ptr<tln::cmn::XmlNode> points(xml->CreateNode(2, "AIPoints"));
  if (!root || !points) return;
  for (size_t i = 0; i < m_points.size(); ++i) {
    if (written[i] < 0) continue;
    const CAIPoint* point = m_points[i];
    ref_ptr<tln::cmn::XmlNode> element(xml->CreateNode(2, "AIPoint"));
    if (!element) return;
    const CVector& c = point->GetCoords();
    const Quaternion& q = point->GetRotation();
    element->SetAttribute("IsLocked", point->IsLocked() ? "1" : "0");
    element->SetAttribute("Type", FormatStr("%d", point->GetType()).c_str());
    element->SetAttribute("Coords", FormatStr("%.3f %.3f %.3f", static_cast<double>(c.x), static_cast<double>(c.y),
                                              static_cast<double>(c.z)).c_str());
    element->SetAttribute("Quaternion", QuaternionToStr(q, " ").c_str());
    element->SetAttribute("Radius", Fixed("%.3f", static_cast<double>(point->GetRadius())).c_str());
    for (unsigned k = 0; k < m_creatures.size(); ++k) {
      ref_ptr<tln::cmn::XmlNode> vector(xml->CreateNode(2, "LinkVector"));
      if (!vector) return;
      vector->SetAttribute("ID", FormatStr("%u", static_cast<unsigned>(m_creatures[k]->GetID())).c_str());
      if (const PathLinkList* links = point->GetLinks(k)) {
        for (const PathLink& l : *links) {
          if (l.indexAIP < 0 || static_cast<size_t>(l.indexAIP) >= written.size() || written[l.indexAIP] < 0) continue;
          ref_ptr<tln::cmn::XmlNode> link(xml->CreateNode(2, "Link"));
          if (!link) return;
          link->SetAttribute("indexAIP", FormatStr("%u", static_cast<unsigned>(written[l.indexAIP])).c_str());
          link->SetAttribute("iMoving", FormatStr("%u", static_cast<unsigned>(l.iMoving)).c_str());
          vector->LinkEndChild(link.get());
        }
      }
      element->LinkEndChild(vector.get());
    }
    points->LinkEndChild(element.get());
  }
  // The tree joins the document last, so an early return above leaves the document without a root.
  root->LinkEndChild(points.get());
  xml->LinkEndChild(root.get());
}

bool CPathGraph::LoadCreatures(const CStr& fileName) {
  ref_ptr<tln::cmn::XmlFile> xml = OpenXml(fileName, __LINE__, "Error: could't create xml file for ");
  return xml && ReadCreaturesXml(xml.get());
}

// Appends to the types present and gives existing points no link lists, so it belongs before the
// points are made.
bool CPathGraph::ReadCreaturesXml(tln::cmn::XmlFile* xml) {
  ref_ptr<tln::cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  if (!root || !xml->FirstChild(root.get(), "Creatures")) {
    Say(__LINE__, CStr("Error cannot find root Creatures"));
    return false;
  }
  // The position of a name is the index given to SetParam. SaveCreatures has to list the same
  // names in the same order.
  static const char* const kLimits[CCreatureType::kLimitCount] = {"MIN_JUMP_HEIGHT", "MAX_JUMP_HEIGHT", "MIN_JUMP_LENGTH",
                                                                  "MAX_JUMP_LENGTH", "MIN_FALL_HEIGHT", "MAX_FALL_HEIGHT"};
  ref_ptr<tln::cmn::XmlNode> element(xml->CreateNode(0, nullptr));
  for (bool more = root->FirstChild(element.get(), "Creature"); more; more = element->NextSibling(element.get(), "Creature")) {
    auto* type = new (std::nothrow) CCreatureType();
    if (!type) return false;
    int id = -1;
    // A missing or negative ID becomes 0 if that is free, else one past the largest: after 4 and 0
    // the next is 5. An ID given in the file is kept without looking for duplicates.
    type->SetRawID(ReadInt(element.get(), "ID", id) && id >= 0 ? id : NewCreatureId(0));
    CStr name("Noname creature");
    ReadXmlString(&name, element.get(), "Name");
    type->SetName(name);
    float radius = 0.5f;
    ReadXmlFloat(&radius, element.get(), "Radius");
    type->SetRadius(radius);
    float height = 2.0f;
    ReadXmlFloat(&height, element.get(), "Height");
    type->SetHeight(height);
    for (int i = 0; i < CCreatureType::kLimitCount; ++i) {
      float value = 0.0f;
      ReadXmlFloat(&value, element.get(), kLimits[i]);
      type->SetParam(i, value);
    }
    m_creatures.push_back(type);
  }
  return true;
}

bool CPathGraph::SaveCreatures(const CStr& fileName) const {
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel ? g_Kernel->CreateXmlFile() : nullptr);
  ref_ptr<tln::cmn::XmlNode> root(xml ? xml->CreateNode(2, "Creatures") : nullptr);
  if (!root) return false;
  static const char* const kLimits[CCreatureType::kLimitCount] = {"MIN_JUMP_HEIGHT", "MAX_JUMP_HEIGHT", "MIN_JUMP_LENGTH",
                                                                  "MAX_JUMP_LENGTH", "MIN_FALL_HEIGHT", "MAX_FALL_HEIGHT"};
  for (const CCreatureType* type : m_creatures) {
    ref_ptr<tln::cmn::XmlNode> element(xml->CreateNode(2, "Creature"));
    if (!element) return false;
    element->SetAttribute("Name", type->GetName().c_str());
    element->SetAttribute("Radius", Fixed("%.3f", static_cast<double>(type->GetRadius())).c_str());
    element->SetAttribute("Height", Fixed("%.3f", static_cast<double>(type->GetHeight())).c_str());
    element->SetAttribute("ID", FormatStr("%u", static_cast<unsigned>(type->GetID())).c_str());
    for (int i = 0; i < CCreatureType::kLimitCount; ++i) {
      element->SetAttribute(kLimits[i], Fixed("%.3f", static_cast<double>(type->GetParam(i))).c_str());
    }
    root->LinkEndChild(element.get());
  }
  xml->LinkEndChild(root.get());
  return SaveXml(fileName, xml.get(), __LINE__);
}

// Writes the types, then the points, then the links of each point by type, in the layout
// ReadBinary expects. Unlike the XML form it includes work points and exact floats, so the point
// indices go out unchanged, but it leaves out the point radius.
std::string CPathGraph::ToBinary() const {
  std::string out;
  PutU32(out, GetCreatureCount());
  for (const CCreatureType* type : m_creatures) {
    PutF32(out, type->GetHeight());
    for (int i = 0; i < CCreatureType::kLimitCount; ++i) PutF32(out, type->GetParam(i));
    PutF32(out, type->GetRadius());
    PutU32(out, static_cast<uint32_t>(type->GetID()));
    const std::string name = type->GetName().c_str();
    // The length counts the terminating zero, so the name Rat is stored as a 4 and four bytes.
    PutU32(out, static_cast<uint32_t>(name.size() + 1));
    out.append(name.c_str(), name.size() + 1);
  }
  PutU32(out, GetPointCount());
  for (const CAIPoint* point : m_points) {
    out.push_back(point->IsLocked() ? 1 : 0);
    out.push_back(static_cast<char>(point->GetType()));
    const CVector& c = point->GetCoords();
    const Quaternion& q = point->GetRotation();
    for (float f : {c.x, c.y, c.z, q.x, q.y, q.z, q.w}) PutF32(out, f);
  }
  for (const CAIPoint* point : m_points) {
    for (unsigned k = 0; k < m_creatures.size(); ++k) {
      const PathLinkList* links = point->GetLinks(k);
      // A missing list goes out as count 0, because the reader expects one count for each pair of
      // point and type.
      PutU32(out, links ? static_cast<uint32_t>(links->size()) : 0u);
      if (!links) continue;
      for (const PathLink& l : *links) {
        PutU32(out, static_cast<uint32_t>(l.indexAIP));
        PutU32(out, static_cast<uint32_t>(l.iMoving));
      }
    }
  }
  return out;
}

bool CPathGraph::SaveBinary(const CStr& fileName) const {
  return tln::SaveTextFile(fileName, ToBinary()) == tln::SaveTextResult::kSaved;
}

// The result only says whether the file could be read. Malformed content is logged by ReadBinary,
// which gives up before touching the graph.
bool CPathGraph::LoadBinary(const CStr& fileName) {
  std::string bytes;
  if (!ReadWholeFile(fileName, bytes)) return false;
  ReadBinary(bytes, fileName);
  return true;
}

bool CPathGraph::ReadBinary(const std::string& bytes, const CStr& file) {
  // Everything is read and checked before the graph changes.
  BinaryReader in(bytes);
  struct Type {
    float height, radius, limits[CCreatureType::kLimitCount];
    uint32_t id;
    std::string name;
  };
  struct Point {
    unsigned char locked, type;
    // Coordinates x, y, z, then the quaternion's x, y, z, w: the order ToBinary writes and the
    // AddPoint call below unpacks.
    float f[7];
  };
  const auto bad = [&](const char* why) {
    Say(__LINE__, CStr("Error: ") + file + CStr(": ") + CStr(why));
    return false;
  };
  uint32_t typeCount = 0;
  // A type takes at least 40 bytes.
  if (!in.U32(typeCount) || typeCount > in.Left() / 40) return bad("creature type count beyond the file");
  // The count has already been held against the bytes left, so a corrupt number cannot demand a
  // huge allocation.
  std::vector<Type> types(typeCount);
  for (Type& t : types) {
    uint32_t length = 0;
    bool ok = in.F32(t.height);
    for (float& l : t.limits) ok = ok && in.F32(l);
    ok = ok && in.F32(t.radius) && in.U32(t.id) && in.U32(length);
    if (!ok) return bad("creature type cut short");
    if (length == 0 || length > in.Left()) return bad("creature name length beyond the file");
    // The length is known to fit and to be at least 1, so this cannot fail and back() has a
    // character to overwrite.
    in.Bytes(length, t.name);
    // The stored terminator, whatever it was, ends the name.
    t.name.back() = '\0';
    t.name.resize(std::strlen(t.name.c_str()));
  }
  uint32_t pointCount = 0;
  if (!in.U32(pointCount) || pointCount > in.Left() / 30) return bad("point count beyond the file");
  std::vector<Point> points(pointCount);
  for (Point& p : points) {
    bool ok = in.Byte(p.locked) && in.Byte(p.type);
    for (float& f : p.f) ok = ok && in.F32(f);
    if (!ok) return bad("point cut short");
  }
  // Every point holds a link count per type.
  if (uint64_t{pointCount} * typeCount > in.Left() / 4) return bad("link lists beyond the file");
  // The check above multiplies in 64 bits because 65536 points times 65536 types would wrap to 0
  // in 32 and let these vectors grow without bytes behind them.
  std::vector<std::vector<std::vector<uint32_t>>> links(pointCount, std::vector<std::vector<uint32_t>>(typeCount));
  for (auto& perType : links) {
    for (auto& list : perType) {
      uint32_t count = 0;
      if (!in.U32(count) || count > in.Left() / 8) return bad("link count beyond the file");
      list.resize(count);
      for (uint32_t& target : list) {
        uint32_t moving = 0;
        in.U32(target);
        in.U32(moving);
      }
    }
  }
  // The graph may already hold types, so the file's type k becomes firstType + k. With two types
  // present, the file's type 0 ends up at index 2.
  const unsigned firstType = GetCreatureCount();
  for (const Type& t : types) {
    auto* type = new (std::nothrow) CCreatureType();
    if (!type) return false;
    type->SetHeight(t.height);
    type->SetRadius(t.radius);
    for (int i = 0; i < CCreatureType::kLimitCount; ++i) type->SetParam(i, t.limits[i]);
    type->SetRawID(static_cast<int>(t.id));
    type->SetName(CStr(t.name.c_str()));
    m_creatures.push_back(type);
    // Points already in the graph need a list for the new type; those made below get theirs from
    // AddPoint.
    for (CAIPoint* point : m_points) point->AddLinkList();
  }
  std::vector<int> made(pointCount, -1);
  for (uint32_t i = 0; i < pointCount; ++i) {
    const Point& p = points[i];
    // Only a stored 1 counts as locked, and as the format holds no radius every point gets 0.5.
    if (AddPoint(CVector(p.f[0], p.f[1], p.f[2]), Quaternion(p.f[3], p.f[4], p.f[5], p.f[6]), p.type, p.locked == 1, 0.5f)) {
      made[i] = static_cast<int>(GetPointCount()) - 1;
    }
  }
  // Links wait until all points are made, because a target may come later in the file than its
  // source.
  for (uint32_t i = 0; i < pointCount; ++i) {
    if (made[i] < 0) continue;
    CAIPoint* from = m_points[static_cast<size_t>(made[i])];
    for (uint32_t k = 0; k < typeCount; ++k) {
      for (uint32_t target : links[i][k]) {
        // Indices are the file's points, wherever they landed in the graph.
        if (target < pointCount && made[target] >= 0) from->AddLink(firstType + k, made[target], 0);
      }
    }
  }
  return true;
}

}  // namespace ai
