// The road manager's sets and lifecycle, the road nodes with their spline, and the two files.
#include "engine/landscape/Roads.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/ClassManager.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/DataPath.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"
#include "engine/landscape/Landscape.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/scene/servers/serverModels.h"
#include "engine/world/World.h"

namespace tln {

namespace {

constexpr unsigned kLogKind = 18;
// Read by LoadRoadSets when the requested file cannot be.
constexpr char kDefaultSets[] = "data/Roads.xml";

void Say(const CStr& text) { KernelLog("Roads", __LINE__, text.c_str(), kLogKind); }

// Given to MakeClass as functions, so the parent is looked up on call and the class records can
// stay constinit.
const Class* NodeParentClass() { return &Object::StaticClass(); }
const Class* ManagerParentClass() { return &IScriptable::StaticClass(); }

// InitMedia loads row i into shader slot i, passing the three fields to LoadShader.
struct ShaderFile {
  const char* file;
  const char* entry;
  int profile;
};
// In the order of RoadManager's shader slots.
constexpr ShaderFile kShaderFiles[RoadManager::kShaders] = {
    {"%data_engine%/shaders/roadShaders/road_overlay.vs", "overlayVS", 0},
    {"%data_engine%/shaders/roadShaders/road_overlay.ps", "overlayPS", 3},
    {"%data_engine%/shaders/roadShaders/road_diffuse_vc.vs", "roadVS", 0},
    {"%data_engine%/shaders/roadShaders/road_diffuse_vc.ps", "roadPS", 3},
    {"%data_engine%/shaders/roadShaders/road_vc_sm.vs", "roadVS", 0},
    {"%data_engine%/shaders/roadShaders/road_vc_sm.ps", "roadPS", 6}};

// Despite the name the length covers all three components: (3, 0, 4) gives (0.6, 0, 0.8). A zero
// vector stays zero instead of dividing by zero.
CVector Normalised2D(const CVector& d) {
  const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return length > 0.0f ? CVector(d.x / length, d.y / length, d.z / length) : CVector(0.0f, 0.0f, 0.0f);
}

// Three decimals, so a value such as 1.23456 is saved as 1.235. The longest float needs 44
// characters and fits the buffer.
CStr FormatFloat(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
  return CStr(text);
}

// Meant for counts of zero and up, the same range ReadCount accepts on loading.
CStr FormatCount(int value) {
  char text[32];
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(value));
  return CStr(text);
}

// A whole number of an attribute when present and not negative; anything else leaves out as it is.
void ReadCount(cmn::XmlNode* node, const char* name, int* out) {
  int value = 0;
  if (ReadXmlInt(&value, node, name) && value >= 0) *out = value;
}

// Returns an open stream that the caller has to close and delete, or null when there is no kernel,
// no file server or the file does not open.
fs::FileStream* OpenForReading(const char* path) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  fs::FileStream* stream = server ? server->CreateStream() : nullptr;
  if (stream && !stream->Open(CStr(path), 1, nullptr)) {
    delete stream;
    stream = nullptr;
  }
  return stream;
}

}  // namespace

// Has a creation function, so the kernel can make road nodes by class name as LoadRoads does. The
// manager's record below has none.
constinit Class g_classRoadNode =
    MakeClass("RoadNode", sizeof(RoadNode), &CreateInstance<RoadNode>, &NodeParentClass, g_roadNodeScriptEntries);
constinit Class g_classRoadManager =
    MakeClass("RoadManager", sizeof(RoadManager), nullptr, &ManagerParentClass, g_roadManagerScriptEntries);
Class& RoadNode::StaticClass() { return g_classRoadNode; }
Class& RoadManager::StaticClass() { return g_classRoadManager; }

void RegisterRoadClasses() {
  ClassManager* classes = g_Kernel ? g_Kernel->m_classManager : nullptr;
  if (!classes) return;
  for (Class* cls : {&g_classRoadNode, &g_classRoadManager}) {
    // Registers a class just when the name does not already lead to this record, so InitMedia can
    // call this repeatedly.
    if (classes->FindClass(CStr(cls->m_name)) != cls) classes->RegisterClass(cls);
  }
}

// ---- road models -----------------------------------------------------------------------------

const Mesh* RoadModel::GetMesh() const { return model ? model->GetMesh(0) : nullptr; }

// Measures a model and sorts its rim vertices into the border lists Weld uses. The result is built
// in a local and moved out at the end, so out is untouched when false is returned.
bool AnalyseRoadModel(cGameModel* model, int kind, RoadModel* out) {
  const Mesh* mesh = model ? model->GetMesh(0) : nullptr;
  if (!mesh || mesh->GetVertexCount() <= 0 || mesh->GetTriangleCount() <= 0) return false;
  const int n = mesh->GetVertexCount();
  // Piece indices are written as 16-bit numbers in BuildPiece, so a larger model cannot be
  // represented.
  if (n > RoadManager::kMaxPieceVertices) {
    Say(CStr("RoadManager error( model has more vertices than a piece can index ): ") + model->GetName());
    return false;
  }
  RoadModel r;
  r.model = model;
  std::vector<CVector> p(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    mesh->GetVertexPosition(p[static_cast<size_t>(i)], i, 0, 0, 0.0f, false, nullptr);
    const CVector& v = p[static_cast<size_t>(i)];
    r.minX = std::min(r.minX, v.x);
    r.maxX = std::max(r.maxX, v.x);
    r.minZ = std::min(r.minZ, v.z);
    r.maxZ = std::max(r.maxZ, v.z);
  }
  r.width = r.maxX - r.minX;
  r.length = r.maxZ - r.minZ;
  // The build divides by the length: a flat or broken model bends to nothing.
  if (!(r.length > 0.0f) || !std::isfinite(r.length) || !std::isfinite(r.width)) {
    Say(CStr("RoadManager error( model has no length ): ") + model->GetName());
    return false;
  }
  for (int i = 0; i < n; ++i) {
    const CVector& v = p[static_cast<size_t>(i)];
    // Vertices less than one unit from an edge belong to that border, and the first match wins.
    // With z from 0 to 10, a vertex at 0.5 goes to the back list and one at 9.5 to the forward
    // list; a corner thus counts for a z border and not for an x border.
    if (std::fabs(v.z - r.minZ) < 1.0f) {
      r.borders[kBorderBackward].push_back(i);
    } else if (std::fabs(v.z - r.maxZ) < 1.0f) {
      r.borders[kBorderForward].push_back(i);
    } else if (std::fabs(v.x - r.minX) < 1.0f) {
      r.borders[kBorderMinX].push_back(i);
    } else if (std::fabs(v.x - r.maxX) < 1.0f) {
      r.borders[kBorderMaxX].push_back(i);
    }
  }
  // Selection sort: equal keys keep their order.
  const auto sortBy = [&p](std::vector<int>& list, bool byX) {
    for (size_t a = 0; a < list.size(); ++a) {
      size_t best = a;
      for (size_t b = a + 1; b < list.size(); ++b) {
        const CVector& vb = p[static_cast<size_t>(list[b])];
        const CVector& vbest = p[static_cast<size_t>(list[best])];
        if ((byX ? vb.x : vb.z) < (byX ? vbest.x : vbest.z)) best = b;
      }
      std::swap(list[a], list[best]);
    }
  };
  // The z ends are ordered across the road by x, the x borders by z. Weld searches for the nearest
  // vertex and does not depend on this order.
  sortBy(r.borders[kBorderForward], true);
  sortBy(r.borders[kBorderBackward], true);
  if (kind == kRoadSide || kind == kRoadCrossing) {
    sortBy(r.borders[kBorderMinX], false);
    sortBy(r.borders[kBorderMaxX], false);
  }
  *out = std::move(r);
  return true;
}

// ---- the road node ---------------------------------------------------------------------------

const char* const RoadNode::kLinkAttributes[kLinks] = {"FwdZLink", "BackZLink", "FwdXLink", "BackXLink"};

RoadNode::RoadNode() = default;

RoadNode::~RoadNode() { FreeGeometry(); }

// Drops the bent vertices and gives the blocks back if a renderer exists. Handles are reset in
// either case, so calling it again, as the destructor does after RemoveNode, releases nothing
// twice.
void RoadNode::FreeGeometry() {
  deformed.clear();
  // clear alone would keep the memory allocated.
  deformed.shrink_to_fit();
  IRenderer* renderer = CurrentRenderer();
  if (vertexBlock.handle >= 0 && renderer) renderer->ReleaseVertexBuffer(&vertexBlock);
  if (indexBlock.handle >= 0 && renderer) renderer->ReleaseIndexBuffer(&indexBlock);
  vertexBlock = RendererVertexBufferDesc();
  indexBlock = RendererIndexBufferDesc();
}

Object* RoadNode::Clone() const { return new RoadNode(); }

CStr RoadNode::GetLinkedName(int link) const { return link >= 0 && link < kLinks ? linkNames[link] : CStr(); }

void RoadNode::SetLinkedName(int link, const CStr& name) {
  if (link >= 0 && link < kLinks) linkNames[link] = name;
}

// Null until a manager is set, which RebuildStructures and SaveRoads do, and null when set, kind
// or number has no model. The lookup is made anew on each call, so no pointer into the sets is
// kept.
const RoadModel* RoadNode::GetModel() const {
  return manager ? manager->GetRoadModel(roadset, pieceKind, modelNum) : nullptr;
}

// Length of the unbent model along z, not the distance between the two nodes; 0 without a model.
float RoadNode::GetModelLength() const {
  const RoadModel* m = GetModel();
  return m ? std::fabs(m->minZ - m->maxZ) : 0.0f;
}

// Reads one element. The road set arrives as a name, and LoadRoads turns it into a handle
// afterwards. Links are read as names too, since the nodes they mean may not be loaded yet.
bool RoadNode::LoadFromXml(cmn::XmlFile*, cmn::XmlNode* node) {
  if (!node) return true;
  for (int i = 0; i < kLinks; ++i) ReadXmlString(&linkNames[i], node, kLinkAttributes[i]);
  CStr name;
  // An element without a name leaves the node's present one alone.
  if (ReadXmlString(&name, node, "name")) m_name = name;
  ReadXmlString(&roadsetName, node, "roadset");
  ReadCount(node, "skinNumber", &skinNumber);
  ReadCount(node, "ModelNum", &modelNum);
  CVector position;
  if (ReadXmlVector(&position, node, "org")) {
    // A position beyond any terrain would only turn into tile numbers that do not fit.
    const auto sane = [](float v) { return std::isfinite(v) && std::fabs(v) < 1.0e7f ? v : 0.0f; };
    org = CVector(sane(position.x), sane(position.y), sane(position.z));
  }
  ReadXmlBool(&asCliff, node, "AsCliff");
  float shift = 0.0f;
  // Unlike the counts, a missing or non-finite shift is set to 0 rather than left as it was.
  yShift = ReadXmlFloat(&shift, node, "yShift") && std::isfinite(shift) ? shift : 0.0f;
  return true;
}

bool RoadNode::PostLoadFromXml(cmn::XmlFile*, cmn::XmlNode*) { return true; }

bool RoadNode::SaveToXml(cmn::XmlFile*, cmn::XmlNode* node) {
  if (!node) return true;
  node->SetAttribute("class", GetClassName());
  node->SetAttribute("name", m_name.c_str());
  // With a manager the name is taken from the handle, because scripts change the handle and leave
  // roadsetName as it was loaded.
  node->SetAttribute("roadset", manager ? manager->GetRoadSetName(roadset).c_str() : roadsetName.c_str());
  node->SetAttribute("skinNumber", FormatCount(skinNumber).c_str());
  for (int i = 0; i < kLinks; ++i) {
    if (!linkNames[i].IsEmpty()) node->SetAttribute(kLinkAttributes[i], linkNames[i].c_str());
  }
  // Room for three floats of any size: each takes at most 44 characters, 134 with the two spaces.
  char text[160];
  std::snprintf(text, sizeof text, "%.3f %.3f %.3f", static_cast<double>(org.x), static_cast<double>(org.y),
                static_cast<double>(org.z));
  node->SetAttribute("org", text);
  node->SetAttribute("yShift", FormatFloat(yShift).c_str());
  node->SetAttribute("ModelNum", FormatCount(modelNum).c_str());
  // Written just when set, so a missing attribute stands for the default.
  if (asCliff) node->SetAttribute("AsCliff", "1");
  return true;
}

namespace {
// Which neighbour of a piece's node asks: the one behind it or the one ahead.
enum class Look { kBackward, kForward };
}  // namespace

// Finds the point at t along the piece from this node to the forward one, moved sideways by x. A
// Catmull-Rom curve runs through p1 at t 0 and p2 at t 1, while p0 and p3 shape it at the ends.
// Links and cached model widths must be up to date.
CVector RoadNode::LinkPoint(float t, float x, int depth) const {
  // Gives the point where neighbour m meets node n. A neighbour on the same line gives its own
  // position; one that holds n as a side link gives a point on the edge of its own piece, halfway
  // along, so a branch joins at the rim and not at the centre.
  const auto neighbourPoint = [depth](const RoadNode* m, const RoadNode* n, Look look) -> CVector {
    if ((look == Look::kBackward && m->m_links[kFwdZ] == n) || (look == Look::kForward && m->m_links[kBackZ] == n))
      return m->org;
    // Side links lead into crossings; a ring of them ends at the depth bound.
    if (depth >= kMaxLinkDepth) return n->org;
    if (m->m_links[kBackX] == n) return m->LinkPoint(0.5f, m->modelMaxX, depth + 1);
    if (m->m_links[kFwdX] == n) return m->LinkPoint(0.5f, m->modelMinX, depth + 1);
    return n->org;
  };
  const RoadNode* back = m_links[kBackZ];
  const RoadNode* fwd = m_links[kFwdZ];
  // A road's end has nothing behind it, so its own position is used twice.
  const CVector p0 = back ? neighbourPoint(back, this, Look::kBackward) : org;
  const CVector p1 = org;
  const CVector p2 = fwd ? neighbourPoint(fwd, this, Look::kForward) : org;
  CVector p3 = org;
  if (fwd) {
    // The point beyond the forward node. If that node continues this road, it is the next one
    // along; at the road's end the forward node's position is doubled.
    if (fwd->m_links[kBackZ] == this) {
      const RoadNode* after = fwd->m_links[kFwdZ];
      p3 = after ? neighbourPoint(after, fwd, Look::kForward) : fwd->org;
    } else if (depth < kMaxLinkDepth && fwd->m_links[kBackX] == this) {
      p3 = fwd->LinkPoint(0.5f, fwd->modelMinX, depth + 1);
    } else if (depth < kMaxLinkDepth && fwd->m_links[kFwdX] == this) {
      p3 = fwd->LinkPoint(0.5f, fwd->modelMaxX, depth + 1);
    }
  }
  CVector c;
  CVector c2;
  CatmullRomInterpolate(c, t, p0, p1, p2, p3);
  // The direction comes from a second sample slightly further along the curve, not from a
  // derivative.
  CatmullRomInterpolate(c2, t + 0.01f, p0, p1, p2, p3);
  const CVector d = Normalised2D(CVector(c2.x - c.x, c2.y - c.y, c2.z - c.z));
  // A quarter turn of the direction in the xz plane. Heading along +z, a positive x goes to +x and
  // a negative one to -x, so the distance below uses the absolute value.
  const CVector side = x > 0.0f ? CVector(d.z, 0.0f, -d.x) : CVector(-d.z, 0.0f, d.x);
  // Widens the piece by five percent: a vertex at x = 2 ends up 2.1 from the curve.
  const float reach = std::fabs(x) * 1.05f;
  CVector result(c.x + side.x * reach, c.y + side.y * reach, c.z + side.z * reach);
  // Replaces the height of the curve with the shift alone, blended from this node to the next: 0
  // to 1 gives 0.25 at t = 0.25. At t = 1 it equals the forward node's shift, where the next piece
  // starts. RebuildStructures adds the terrain height.
  result.y = fwd ? yShift + (fwd->yShift - yShift) * t : yShift;
  return result;
}

CVector RoadNode::GetLinkPoint(float t, float x) const { return LinkPoint(t, x, 0); }

// ---- the manager ------------------------------------------------------------------------------

RoadManager::RoadManager() = default;

// ReleaseMedia leaves the physics object alone, so it is removed by its own call.
RoadManager::~RoadManager() {
  ReleasePhysic();
  ReleaseMedia();
}

// Null without a world. The build then treats the ground as flat at height 0.
Landscape* RoadManager::GetLandscape() const { return m_world ? m_world->GetLandscape() : nullptr; }

// Clears each slot after release, so it can run again before a reload or during teardown.
void RoadManager::ReleaseShaders() {
  for (IRendererShader*& s : m_shaders) {
    if (s) s->Release();
    s = nullptr;
  }
}

// Makes the root node if there is none and loads the shaders anew. Existing nodes are kept, but
// the tile lists are emptied, so Render draws nothing until RebuildStructures has run.
void RoadManager::InitMedia() {
  if (!m_root) {
    RegisterRoadClasses();
    IScriptable* made = g_Kernel ? g_Kernel->New("RoadNode") : nullptr;
    if (made && made->IsKindOf(&RoadNode::StaticClass())) {
      m_root = static_cast<RoadNode*>(made);
    } else {
      // The kernel gave nothing or an object of another class; deleting null is harmless.
      delete made;
      m_root = new RoadNode();
    }
    // The manager's own reference, given back in ReleaseMedia.
    m_root->AddRef();
  }
  m_tiles.clear();
  m_tileSide = 0;
  ReleaseShaders();
  IRenderer* renderer = CurrentRenderer();
  // In fixed-function mode the slots stay null, which Render allows for.
  if (!renderer || ReadCfgBool(&EngineConfig::r_enableFFP, false)) return;
  for (int i = 0; i < kShaders; ++i) {
    m_shaders[i] = renderer->LoadShader(CStr(kShaderFiles[i].file), CStr(kShaderFiles[i].entry), kShaderFiles[i].profile);
  }
}

// Ends the life of each RoadModel, so pointers from GetRoadModel must not be held across this.
void RoadManager::DeleteSets() {
  for (RoadSet* set : m_sets) delete set;
  m_sets.clear();
}

// Gives up the reference that AddNewNode or LoadRoads took for the tree and RemoveNode left in
// place.
void RoadManager::FreeDetachedNodes() {
  for (RoadNode* node : m_detached) {
    // A node a script put back into a tree keeps the reference for that tree.
    if (!node->GetParent()) node->Release();
  }
  m_detached.clear();
}

// Returns the manager to its state before InitMedia. AddNewNode and LoadRoads notice the missing
// root and call InitMedia again, but the sets have to be reloaded with LoadRoadSets.
void RoadManager::ReleaseMedia() {
  if (m_root) {
    m_root->RemoveAllChildren();
    m_root->Release();
    m_root = nullptr;
  }
  FreeDetachedNodes();
  DeleteSets();
  m_tiles.clear();
  m_tileSide = 0;
  m_drawnList.clear();
  ReleaseShaders();
}

// Adds the usable models of one set and returns how many there were, so the caller can drop an
// empty set. A bad item is skipped without ending the loop.
int RoadManager::ReadItems(RoadSet* set, cmn::XmlFile* xml, cmn::XmlNode* setNode) {
  DataServer* models = GetSceneDataServer(ModelsServer::kServerNumber);
  ref_ptr<cmn::XmlNode> item(xml->CreateNode(0, nullptr));
  int accepted = 0;
  // The same node object is moved from element to element, so nothing may hold on to it between
  // rounds.
  for (bool more = item && setNode->FirstChild(item.get(), "Item"); more; more = item->NextSibling(item.get(), "Item")) {
    CStr name;
    ReadXmlString(&name, item.get(), "model");
    // An item without a type counts as kind 0.
    int kind = 0;
    ReadXmlInt(&kind, item.get(), "type");
    if (kind < 0 || kind >= kRoadKinds) {
      Say(CStr("RoadManager error( piece type outside 0..3 ): ") + name);
      continue;
    }
    // Tested before the name reaches the model server, so a path out of the data folder is not
    // opened.
    if (fs::LeavesDataFolder(name)) {
      Say(CStr("RoadManager error( model name leaves the data folder ): ") + name);
      continue;
    }
    const int handle = models ? models->AcquireItem(name) : -1;
    if (handle == -1) {
      Say(CStr("RoadManager error( model not loaded ): ") + name);
      continue;
    }
    cGameModel* model = nullptr;
    if (models->GetItemParam(handle, ModelsServer::kParamDescription, &model) != 1 || !model) continue;
    RoadModel analysed;
    if (!AnalyseRoadModel(model, kind, &analysed)) continue;
    set->models[kind].push_back(std::move(analysed));
    ++accepted;
  }
  return accepted;
}

// Loads the piece sets, falling back to the default file. Run it before LoadRoads, which drops
// nodes whose set is not known, and rebuild afterwards if nodes already exist.
bool RoadManager::LoadRoadSets(const char* path) {
  const CStr file(path ? path : "");
  InitMedia();
  CStr error;
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(file, &error, true));
  if (!xml) {
    Say(CStr("Can't read roadset file: ") + file);
    xml = ReadXmlFile(CStr(kDefaultSets), &error, true);
    if (!xml) {
      Say(CStr("Can't read roadset file: ") + CStr(kDefaultSets));
      return false;
    }
    Say(CStr("Used default roadset file: ") + CStr(kDefaultSets));
  }
  // Done after a file has been read, so when both files fail the former sets remain.
  DeleteSets();
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> setNode(xml->CreateNode(0, nullptr));
  // A readable file without the root element leaves the manager with no sets, yet counts as
  // success.
  if (!root || !setNode || !xml->FirstChild(root.get(), "Roads")) return true;
  const bool game = std::strcmp(GetSceneApplicationClassName(), "CTalon3d") == 0;
  for (bool more = root->FirstChild(setNode.get(), "Set"); more; more = setNode->NextSibling(setNode.get(), "Set")) {
    auto* set = new RoadSet();
    ReadXmlString(&set->name, setNode.get(), "name");
    ReadXmlBool(&set->isRenderable, setNode.get(), "isRenderable");
    ReadXmlBool(&set->isCookable, setNode.get(), "isCookable");
    ReadXmlBool(&set->isZBufferable, setNode.get(), "isZBufferable");
    // A set without models, or one not renderable when running as the game, is left out and takes
    // no index. If the first of two sets is dropped, the second gets handle 0, so handles can
    // differ between applications and should be saved by name.
    if (ReadItems(set, xml.get(), setNode.get()) == 0 || (game && !set->isRenderable)) {
      delete set;
      continue;
    }
    m_sets.push_back(set);
  }
  return true;
}

// The comparison is case-sensitive, the first match wins, and -1 means not found, which LoadRoads
// tests for.
int RoadManager::GetRoadSetHandleByName(const CStr& name) const {
  for (size_t i = 0; i < m_sets.size(); ++i) {
    if (std::strcmp(m_sets[i]->name.c_str(), name.c_str()) == 0) return static_cast<int>(i);
  }
  return -1;
}

CStr RoadManager::GetRoadSetName(int handle) const {
  const RoadSet* set = GetRoadSet(handle);
  return set ? set->name : CStr();
}

int RoadManager::GetModelCount(int set, int kind) const {
  const RoadSet* s = GetRoadSet(set);
  if (!s || kind < 0 || kind >= kRoadKinds) return 0;
  return static_cast<int>(s->models[kind].size());
}

// GetModelCount returns 0 for a bad set or kind, so passing the range test also proves that the
// set pointer below is not null.
const RoadModel* RoadManager::GetRoadModel(int set, int kind, int model) const {
  if (model < 0 || model >= GetModelCount(set, kind)) return nullptr;
  return &GetRoadSet(set)->models[kind][static_cast<size_t>(model)];
}

// Without a model the outputs keep what the caller put there. Either pointer may be null.
void RoadManager::GetModelExtentX(int set, int kind, int model, float* minX, float* maxX) const {
  const RoadModel* m = GetRoadModel(set, kind, model);
  if (!m) return;
  if (minX) *minX = m->minX;
  if (maxX) *maxX = m->maxX;
}

void RoadManager::GetModelExtentZ(int set, int kind, int model, float* minZ, float* maxZ) const {
  const RoadModel* m = GetRoadModel(set, kind, model);
  if (!m) return;
  if (minZ) *minZ = m->minZ;
  if (maxZ) *maxZ = m->maxZ;
}

// ---- nodes and the road file ----------------------------------------------------------------

RoadNode* RoadManager::GetNode(const CStr& name) const {
  // A linear search. RebuildStructures uses a map instead because it looks up four names per node.
  if (!m_root) return nullptr;
  for (Object* c = m_root->GetFirstChild(); c; c = c->GetNextSibling()) {
    if (std::strcmp(c->GetName().c_str(), name.c_str()) == 0) return static_cast<RoadNode*>(c);
  }
  return nullptr;
}

// Returns a named node that is already in the tree. Linking it and calling RebuildStructures are
// left to the caller.
RoadNode* RoadManager::AddNewNode() {
  if (!m_root) InitMedia();
  IScriptable* made = g_Kernel ? g_Kernel->CreateObject(&RoadNode::StaticClass()) : nullptr;
  RoadNode* node = made && made->IsKindOf(&RoadNode::StaticClass()) ? static_cast<RoadNode*>(made) : nullptr;
  if (!node) {
    delete made;
    node = new RoadNode();
  }
  // Starts at the child count and goes up until the name is free: with three children RoadNode3 is
  // tried first, then RoadNode4. Links work by name, so a duplicate would not be reachable.
  int number = m_root->GetNumChildren();
  CStr name;
  do {
    name = CStr("RoadNode") + CStr(number++);
  } while (GetNode(name));
  node->SetName(name);
  // The tree's reference, which outlives RemoveNode and is given up in FreeDetachedNodes.
  node->AddRef();
  m_root->AddChild(node);
  return node;
}

void RoadManager::RemoveNode(RoadNode* node) {
  // Ignores null, the root itself and nodes already detached, so a second call cannot put a node
  // into m_detached twice.
  if (!node || !m_root || node->GetParent() != m_root) return;
  m_root->DetachChild(node);
  node->FreeGeometry();
  // Kept (with the root's reference) until the roads are released, for a script may hold it.
  m_detached.push_back(node);
  // Runs after the detach so that the name is no longer found: the neighbours lose their pointers
  // to this node and their pieces are built again.
  RebuildStructures();
}

// Adds the nodes of a road file to those already present; nothing is cleared first. Returns false
// if the file cannot be opened or parsed or has no root element, while single bad elements are
// skipped.
bool RoadManager::LoadRoads(const char* path) {
  const CStr file(path ? path : "");
  fs::FileStream* stream = OpenForReading(file.c_str());
  if (!stream) {
    Say(CStr("Error: RoadManager can't read the file: ") + file);
    return false;
  }
  // A stream can come only from the kernel's file server, so g_Kernel is known to be set from here
  // on.
  ref_ptr<cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  const bool parsed = xml && xml->Load(stream, false) && !xml->GetError();
  // The stream is closed and deleted on both paths, before the parse result is looked at.
  stream->Close();
  delete stream;
  if (!parsed) {
    const char* why = xml ? xml->GetError() : nullptr;
    Say(CStr("Error: RoadManager: error in parsing: ") + file + CStr(" (") + CStr(why ? why : "out of memory") +
        CStr(") "));
    return false;
  }
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  if (!root || !xml->FirstChild(root.get(), "Roads")) {
    Say(CStr("Error: RoadManager can't find Root node in ") + file);
    return false;
  }
  if (!m_root) InitMedia();
  ClassManager* classes = g_Kernel ? g_Kernel->m_classManager : nullptr;
  ref_ptr<cmn::XmlNode> item(xml->CreateNode(0, nullptr));
  for (bool more = item && root->FirstChild(item.get(), "RoadNode"); more;
       more = item->NextSibling(item.get(), "RoadNode")) {
    CStr className;
    ReadXmlString(&className, item.get(), "class");
    const Class* record = classes ? classes->FindClass(className) : nullptr;
    if (!record) {
      Say(CStr("Class not registered: ") + className);
      continue;
    }
    // Any other class would be read and linked as a road node it is not.
    if (!record->IsDerivedFrom(&RoadNode::StaticClass())) {
      Say(CStr("RoadManager: class ") + className + CStr(" is no road node, element skipped"));
      continue;
    }
    IScriptable* made = g_Kernel->New(className.c_str());
    if (!made) continue;
    // The record was checked above, but the object is tested as well before the cast.
    if (!made->IsKindOf(&RoadNode::StaticClass())) {
      delete made;
      continue;
    }
    auto* node = static_cast<RoadNode*>(made);
    node->LoadFromXml(xml.get(), item.get());
    node->roadset = GetRoadSetHandleByName(node->roadsetName);
    // A set that is not loaded gives no models to build from, so the node is dropped. It has no
    // reference yet and can be deleted directly.
    if (node->roadset == -1) {
      delete node;
      continue;
    }
    node->AddRef();
    m_root->AddChild(node);
  }
  // Once, after the loop, because a node may link to one that stands later in the file.
  RebuildStructures();
  return true;
}

// Writes each child of the root as one element. Failure to create the document, its root or the
// file returns false; an element that cannot be created is left out.
bool RoadManager::SaveRoads(const char* path) {
  const CStr file(path ? path : "");
  ref_ptr<cmn::XmlFile> xml(g_Kernel ? g_Kernel->CreateXmlFile() : nullptr);
  if (!xml) {
    Say(CStr("Write roads level: could not save servers into file ") + file);
    return false;
  }
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(2, "Roads"));
  if (!root) {
    Say(CStr("Write roads level: could not save servers into file ") + file);
    return false;
  }
  if (m_root) {
    for (Object* c = m_root->GetFirstChild(); c; c = c->GetNextSibling()) {
      ref_ptr<cmn::XmlNode> element(xml->CreateNode(2, "RoadNode"));
      if (!element) continue;
      auto* node = static_cast<RoadNode*>(c);
      // Set here as well, so a node that has not been through a rebuild still saves the set name
      // of its current handle.
      node->manager = this;
      node->SaveToXml(xml.get(), element.get());
      root->LinkEndChild(element.get());
    }
  }
  // The finished tree is attached to the document before writing, even when there are no nodes, so
  // the file still has its root element.
  xml->LinkEndChild(root.get());
  CStr error;
  // Written through "<path>.tmp" and a rename: a failed write leaves the old file.
  if (file.IsEmpty() || !WriteXmlFile(file, xml.get(), &error)) {
    Say(CStr("Write roads level: could not save servers into file ") + file);
    return false;
  }
  return true;
}

}  // namespace tln
