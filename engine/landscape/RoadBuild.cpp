// The road pieces: links resolved, kinds and models chosen, meshes bent over the terrain and
// welded, uploaded into renderer blocks and sorted into tile lists; their drawing per visible
// tile and their hand-off to the physics static geometry.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/core/NameRegistry.h"
#include "engine/core/RendererReach.h"
#include "engine/landscape/Landscape.h"
#include "engine/landscape/Roads.h"
#include "engine/scene/RenderHelpers.h"
#include "engine/scene/RenderQueue.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/VisibilityObject.h"
#include "engine/scene/VisibleSet.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/Mesh.h"
#include "engine/world/World.h"
#include "physics/IPhysicEngine.h"
#include "physics/IPhysicStaticGeometry.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

// Offset along the terrain normal, so a piece does not lie in the same plane as the ground under
// it.
constexpr float kLift = 0.02f;
// Tested before the id is stored as an int: converted to int it would become -1, the value
// m_staticId uses for "no object".
constexpr uint32_t kNoObject = 0xFFFFFFFFu;

void Say(const CStr& text) { KernelLog("Roads", __LINE__, text.c_str(), 18); }

// Unchecked cast. It relies on the children of m_root being road nodes, which LoadRoads and
// AddNewNode see to for the nodes they add.
RoadNode* Child(Object* o) { return static_cast<RoadNode*>(o); }

// Flips the lowest bit, so 0 pairs with 1 and 2 with 3. The border and link numbering must keep
// opposite sides in such pairs.
int SwapSide(int s) { return s ^ 1; }

// The mirror of a reversed piece: x negated for side pieces, else z.
CVector Mirror(const CVector& v, int kind) {
  // Negating one axis also turns the triangles inside out, which is why BuildPiece and
  // BuildPhysicGeometry swap two corners of each triangle of a reversed piece.
  return kind == kRoadSide ? CVector(-v.x, v.y, v.z) : CVector(v.x, v.y, -v.z);
}

// Left squared because Weld merely compares distances.
float Dist2(const CVector& a, const CVector& b) {
  const float x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
  return x * x + y * y + z * z;
}

// The tile of a coordinate, inside 0 .. side - 1 (also for far or broken coordinates).
int TileOf(float v, float tile, int side) {
  // With tile 10 and side 4, 25 gives 2, while 1000 gives 3 and -5 gives 0. The negated test also
  // sends NaN to 0, and the upper bound is checked before the cast so that a huge value cannot
  // overflow the int.
  const float t = v / tile;
  if (!(t > 0.0f)) return 0;
  if (t >= float(side - 1)) return side - 1;
  return static_cast<int>(t);
}

}  // namespace

// Row-major lookup: column 2, row 3 on a side of 8 is entry 26. Returns null outside the grid. The
// pointer leads into m_tiles, so it must not be kept across RebuildStructures, which refills that
// vector.
const std::vector<RoadNode*>* RoadManager::GetTileList(int column, int row) const {
  if (column < 0 || row < 0 || column >= m_tileSide || row >= m_tileSide) return nullptr;
  return &m_tiles[static_cast<size_t>(row) * static_cast<size_t>(m_tileSide) + static_cast<size_t>(column)];
}

// Derives links, bent vertices, renderer blocks and tile lists anew from the nodes' names and
// fields. The three passes must stay separate: bending reads the links and model widths of
// neighbours, and welding reads their bent vertices, so each pass has to finish for the whole road
// before the next begins.
void RoadManager::RebuildStructures() {
  if (!m_root) return;
  // The first child of each name, as GetNode finds it, looked up once per link.
  std::unordered_map<std::string_view, RoadNode*> byName;
  byName.reserve(static_cast<size_t>(m_root->GetNumChildren()));
  // emplace leaves an existing key alone, so of two nodes with the same name the earlier child
  // wins. The keys are views, not copies, so names must not change while the map is in use.
  for (Object* o = m_root->GetFirstChild(); o; o = o->GetNextSibling()) byName.emplace(o->GetName().c_str(), Child(o));
  const auto find = [&byName](const CStr& name) -> RoadNode* {
    const auto it = byName.find(name.c_str());
    return it == byName.end() ? nullptr : it->second;
  };
  // Pass 1, node by node: links, kinds, models.
  for (Object* o = m_root->GetFirstChild(); o; o = o->GetNextSibling()) {
    RoadNode* node = Child(o);
    node->manager = this;
    RoadNode** links = node->m_links;
    int count = 0;
    for (int i = 0; i < RoadNode::kLinks; ++i) {
      links[i] = node->linkNames[i].IsEmpty() ? nullptr : find(node->linkNames[i]);
      // A name that matches no node is blanked, so a later SaveRoads writes no attribute for it.
      // This is also how links to a node taken out by RemoveNode disappear.
      if (!links[i]) node->linkNames[i] = CStr();
      count += links[i] ? 1 : 0;
    }
    // A forward node that ends the road does not count.
    if (links[RoadNode::kFwdZ] && count < 3 && links[RoadNode::kFwdZ]->linkNames[RoadNode::kFwdZ].IsEmpty()) --count;
    node->reversed = false;
    // On a road A-B-C-D, A has one link and is an end. B has two and is a through piece. C also
    // has two, but D leads nowhere, so C counts one and becomes a reversed end. D has no forward
    // link and gets no piece.
    switch (count) {
      case 0:
        node->pieceKind = kRoadEnd;
        break;
      case 1:
        node->pieceKind = kRoadEnd;
        // One counted link with both z links set means the forward one was discounted above: this
        // is the last piece, so the end model is turned round.
        node->reversed = links[RoadNode::kFwdZ] && links[RoadNode::kBackZ];
        break;
      case 2:
        node->pieceKind = kRoadThrough;
        break;
      case 3: {
        node->pieceKind = kRoadThrough;
        const RoadNode* u = links[RoadNode::kBackZ] ? links[RoadNode::kFwdZ] : node;
        const RoadNode* fx = links[RoadNode::kFwdX];
        const RoadNode* bx = links[RoadNode::kBackX];
        if (fx && bx && u) {
          // Cross product in the xz plane, whose sign tells on which side of the line from fx to
          // bx the point u lies. With fx at (0,0), bx at (10,0) and u at (5,5) it is -50, so the
          // piece is reversed; with u at (5,-5) it is 50 and it is not.
          const float cross = (bx->org.z - fx->org.z) * (u->org.x - fx->org.x) - (u->org.z - fx->org.z) * (bx->org.x - fx->org.x);
          node->reversed = cross < 0.0f;
        }
        // The names go along with the pointers, so neither a save nor the next rebuild brings
        // these side links back.
        for (int i : {int(RoadNode::kFwdX), int(RoadNode::kBackX)}) {
          node->linkNames[i] = CStr();
          links[i] = nullptr;
        }
        break;
      }
      default:
        node->pieceKind = kRoadCrossing;
        break;
    }
    const int n = GetModelCount(node->roadset, node->pieceKind);
    // A number past the end falls back to the last model: 5 in a set of two becomes 1. When the
    // set has no model of this kind the number is kept.
    if (n > 0 && node->modelNum > n - 1) node->modelNum = n - 1;
    // Cached on the node because LinkPoint reads these widths from neighbouring nodes while
    // bending. Without a model the former values stay.
    if (const RoadModel* m = node->GetModel()) {
      node->modelMinX = m->minX;
      node->modelMaxX = m->maxX;
    }
  }

  Landscape* land = GetLandscape();
  // Without a landscape the side is 0 and the tile table stays empty, which makes Render return
  // early.
  m_tileSide = land ? std::max(land->GetLevelSize(), 0) : 0;
  m_tiles.assign(static_cast<size_t>(m_tileSide) * static_cast<size_t>(m_tileSide), {});

  // Pass 2: the deformed positions.
  for (Object* o = m_root->GetFirstChild(); o; o = o->GetNextSibling()) {
    RoadNode* node = Child(o);
    node->deformed.clear();
    // A piece spans from its node to the forward node, so a node without one has nothing to bend.
    if (!node->m_links[RoadNode::kFwdZ]) continue;
    const RoadModel* m = node->GetModel();
    const Mesh* mesh = m ? m->GetMesh() : nullptr;
    if (!mesh) {
      Say(CStr("RoadManager: node ") + node->GetName() + CStr(" has no model of its piece in road set ") +
          GetRoadSetName(node->roadset) + CStr(", left without a piece"));
      continue;
    }
    const int count = mesh->GetVertexCount();
    node->deformed.resize(static_cast<size_t>(count));
    // Vertices are centred on z so that mirroring turns the piece about its own middle.
    const float centre = (m->minZ + m->maxZ) * 0.5f;
    for (int i = 0; i < count; ++i) {
      CVector v;
      mesh->GetVertexPosition(v, i, 0, 0, 0.0f, false, nullptr);
      v.z -= centre;
      if (node->reversed) v = Mirror(v, node->pieceKind);
      // Position along the model becomes the curve parameter. For z from 0 to 10 the centre is 5,
      // so a vertex at 7.5 becomes 2.5 and t is 0.75; reversed it becomes -2.5 and t is 0.25. The
      // clamp takes up rounding at the ends.
      const float t = std::clamp((m->length * 0.5f + v.z) / m->length, 0.0f, 1.0f);
      const CVector p = node->GetLinkPoint(t, v.x);
      // GetLinkPoint returns the interpolated yShift as its y, not a world height, so the terrain
      // height at the bent position is added here, along with the vertex's own height in the
      // model.
      const float y = v.y + p.y + (land ? land->GetHeight(p.x, p.z) : 0.0f);
      const CVector normal = land ? land->GetNormal(p.x, p.z) : CVector(0.0f, 1.0f, 0.0f);
      node->deformed[static_cast<size_t>(i)] = CVector(p.x + kLift * normal.x, y + kLift * normal.y, p.z + kLift * normal.z);
    }
  }

  // Pass 3: welds, blocks, tile lists.
  IRenderer* renderer = CurrentRenderer();
  for (Object* o = m_root->GetFirstChild(); o; o = o->GetNextSibling()) {
    RoadNode* node = Child(o);
    if (!node->m_links[RoadNode::kFwdZ]) {
      // The piece between two nodes belongs to the node behind: this one keeps nothing.
      node->FreeGeometry();
      continue;
    }
    // Welding comes before the upload because BuildPiece copies the deformed positions into the
    // vertex block. Weld moves vertices of its first argument alone, so a piece already built is
    // not changed by a later neighbour.
    Weld(node, kBorderForward);
    Weld(node, kBorderBackward);
    BuildPiece(node, renderer);
  }
}

// Closes the seam between two pieces by moving each border vertex of a onto the nearest border
// vertex of b. Does nothing when b does not link back to a, or when either side has no bent
// vertices or no matching border.
void RoadManager::Weld(RoadNode* a, int side) {
  RoadNode* b = a->GetLink(side);
  if (!b) return;
  int k = -1;
  for (int i = 0; i < RoadNode::kLinks && k < 0; ++i) {
    if (b->m_links[i] == a) k = i;
  }
  // On a plain forward-backward joint the piece behind does the weld from its forward side.
  // Skipping it here means one of the two borders moves and the other stays as the target.
  if (k < 0 || (side == kBorderBackward && k == kBorderForward)) return;
  // A piece mirrored in z has its model's back border at the forward end, so the opposite list is
  // looked up. Link indices serve as border indices here, which ties the two numberings together.
  if (a->reversed) side = SwapSide(side);
  if (b->reversed) k = SwapSide(k);
  const RoadModel* ma = a->GetModel();
  const RoadModel* mb = b->GetModel();
  if (a->deformed.empty() || b->deformed.empty() || !ma || !mb) return;
  const std::vector<int>& la = ma->borders[side];
  const std::vector<int>& lb = mb->borders[k];
  if (la.empty() || lb.empty()) return;
  for (int i : la) {
    CVector& p = a->deformed[static_cast<size_t>(i)];
    const CVector* best = nullptr;
    float bestDistance = 0.0f;
    for (int j : lb) {
      const CVector& q = b->deformed[static_cast<size_t>(j)];
      const float d = Dist2(p, q);
      // The first candidate is taken whatever its distance, so best is set once the loop ends,
      // given that lb is not empty. Several vertices may land on the same target when the borders
      // differ in count.
      if (!best || d < bestDistance) {
        best = &q;
        bestDistance = d;
      }
    }
    p = *best;
  }
}

// Uploads the welded vertices and enters the node into the tile lists. The node must have a
// forward link, which is read unchecked below, and m_tiles must have been emptied first, since the
// node is appended without a look for an earlier entry.
void RoadManager::BuildPiece(RoadNode* node, IRenderer* renderer) {
  const RoadModel* m = node->GetModel();
  const Mesh* mesh = m ? m->GetMesh() : nullptr;
  // Blocks of an earlier build go back first.
  if (renderer) {
    if (node->vertexBlock.handle >= 0) renderer->ReleaseVertexBuffer(&node->vertexBlock);
    if (node->indexBlock.handle >= 0) renderer->ReleaseIndexBuffer(&node->indexBlock);
  }
  // Reset even without a renderer, so the node does not go on holding handles of the former
  // blocks.
  node->vertexBlock = RendererVertexBufferDesc();
  node->indexBlock = RendererIndexBufferDesc();
  if (!mesh || node->deformed.empty()) return;
  float minX = 10000.0f, minZ = 10000.0f, maxX = -10000.0f, maxZ = -10000.0f;
  for (const CVector& p : node->deformed) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minZ = std::min(minZ, p.z);
    maxZ = std::max(maxZ, p.z);
  }
  const RoadNode* forward = node->m_links[RoadNode::kFwdZ];
  const float dx = forward->org.x - node->org.x;
  const float dz = forward->org.z - node->org.z;
  float angle = 0.0f;
  const float length2 = dx * dx + dz * dz;
  // Two nodes at the same spot give no direction; the angle then stays 0 instead of dividing by
  // zero.
  if (length2 > 1.1920929e-7f) {
    const float dot = std::clamp(dz / std::sqrt(length2), -1.0f, 1.0f);
    angle = std::acos(dot);
    // acos yields 0 to pi, so the sign of dx has to tell a left turn from a right one. For dx 1,
    // dz 0 the angle is pi/2 and a normal along +z comes out along +x.
    if (dx < 0.0f) angle = -angle;
  }
  const float c = std::cos(angle), s = std::sin(angle);
  Landscape* land = GetLandscape();
  const int vertices = mesh->GetVertexCount();
  const int triangles = mesh->GetTriangleCount();
  if (renderer && renderer->CreateVertexBuffer(&node->vertexBlock, kVertexFormat, vertices)) {
    if (auto* out = static_cast<Vertex*>(renderer->LockVertexBuffer(&node->vertexBlock))) {
      for (int i = 0; i < vertices; ++i) {
        const CVector& p = node->deformed[static_cast<size_t>(i)];
        CVector n;
        mesh->GetVertexNormal(n, i, 0, 0, 0.0f, false, nullptr);
        // Normals are mirrored like the positions, then turned by the one angle of the straight
        // line between the nodes, even where the piece itself bends.
        if (node->reversed) n = Mirror(n, node->pieceKind);
        float uv[2] = {0.0f, 0.0f};
        mesh->GetVertexAttributes(reinterpret_cast<uint8_t*>(uv), kVertexTexCoord0, i, 0, 0, 0.0f, false, nullptr);
        // The multiplication repeats the light in each of the four bytes: 0x80 becomes 0x80808080.
        // This holds for values up to 255, which is also the full light used without a landscape.
        const uint32_t light = land ? land->GetLightValue(p) : 255u;
        out[i] = Vertex{p.x, p.y, p.z, n.x * c + n.z * s, n.y, n.z * c - n.x * s, light * 0x01010101u, uv[0], uv[1]};
      }
      renderer->UnlockVertexBuffer(&node->vertexBlock);
    }
  }
  if (renderer && renderer->CreateIndexBuffer(&node->indexBlock, 3 * triangles)) {
    if (auto* out = static_cast<uint16_t*>(renderer->LockIndexBuffer(&node->indexBlock))) {
      const int32_t* tri = mesh->GetTriangles();
      for (int t = 0; t < triangles; ++t) {
        const int32_t* i = tri + 3 * static_cast<size_t>(t);
        // A reversed piece has its first and third corner exchanged, so 0, 1, 2 becomes 2, 1, 0
        // and the faces keep their front side. The 16-bit casts below rely on the vertex limit in
        // AnalyseRoadModel.
        const int32_t a = node->reversed ? i[2] : i[0];
        const int32_t b = i[1];
        const int32_t d = node->reversed ? i[0] : i[2];
        out[3 * t] = static_cast<uint16_t>(a);
        out[3 * t + 1] = static_cast<uint16_t>(b);
        out[3 * t + 2] = static_cast<uint16_t>(d);
      }
      renderer->UnlockIndexBuffer(&node->indexBlock);
    }
  }
  if (m_tileSide <= 0 || !land) return;
  const float tile = land->GetTileSize();
  // The node is listed in each tile its bounding box touches. With a tile size of 10, x from 18 to
  // 31 covers columns 1 to 3. Render therefore has to guard against drawing it several times.
  const int c0 = TileOf(minX, tile, m_tileSide), c1 = TileOf(maxX, tile, m_tileSide);
  const int r0 = TileOf(minZ, tile, m_tileSide), r1 = TileOf(maxZ, tile, m_tileSide);
  for (int r = r0; r <= r1; ++r) {
    for (int col = c0; col <= c1; ++col) m_tiles[static_cast<size_t>(r) * static_cast<size_t>(m_tileSide) + static_cast<size_t>(col)].push_back(node);
  }
}

// ---- drawing ---------------------------------------------------------------------------------

bool RoadManager::Render() {
  IRenderer* renderer = CurrentRenderer();
  if (m_tiles.empty() || m_sets.empty() || !renderer) return false;
  World* world = m_world;
  SceneGraph* scene = world ? world->GetSceneGraph() : nullptr;
  IRendererShader* vs = m_shaders[kShaderRoadVS];
  IRendererShader* ps = m_shaders[kShaderRoadPS];
  // The shader slots stay null when InitMedia loads none, so both are tested and drawing goes on
  // without them.
  if (vs) {
    CMatrix view;
    CMatrix projection;
    renderer->GetViewMatrix(&view);
    renderer->GetProjectionMatrix(&projection);
    Matrix44 viewProj;
    D3DXMatrixMultiply(&viewProj, &view, &projection);
    vs->Bind();
    vs->SetMatrix(vs->GetParameter("mViewProj"), &viewProj);
  }
  if (ps) ps->Bind();
  renderer->PushBlendMode(2);
  int triangles = 0;
  m_drawnList.clear();
  m_drawnList.reserve(1000);
  const bool diffuse = ReadCfgBool(&EngineConfig::r_enableDiffuseColor, true);
  const VisibleSet* visible = scene ? &scene->GetQueue(scene->GetCurrentQueue()).set : nullptr;
  const int cells = visible ? visible->cellCount : 0;
  for (int v = 0; v < cells; ++v) {
    int cx = 0, cz = 0;
    visible->cells[v]->GetGridPos(cx, cz);
    const std::vector<RoadNode*>* list = GetTileList(cx, cz);
    if (!list) continue;
    for (RoadNode* node : *list) {
      if (node->drawn) continue;
      // Set before the checks below, so a piece that cannot be drawn is not examined again in its
      // next tile. The list remembers which flags have to be cleared at the end.
      node->drawn = true;
      m_drawnList.push_back(node);
      const RoadModel* m = node->GetModel();
      const Mesh* mesh = m ? m->GetMesh() : nullptr;
      const RoadSet* set = GetRoadSet(node->roadset);
      // These tests come before PushDepthMode, so skipping a piece cannot leave a pushed depth
      // mode behind.
      if (!mesh || !set || node->vertexBlock.handle < 0 || node->indexBlock.handle < 0) continue;
      renderer->SetIndices(node->indexBlock.handle, node->vertexBlock.baseVertex);
      renderer->SetStreamSource(node->vertexBlock.handle);
      if (set->isZBufferable) renderer->PushDepthMode(1);
      // A skin number beyond what the mesh has falls back to skin 0.
      const int skin = node->skinNumber < mesh->GetSkinCount() ? node->skinNumber : 0;
      const int material = mesh->GetSkinMaterial(skin);
      int texture = -1;
      const MaterialManager* materials = MaterialManager::Get();
      if (diffuse && materials && material >= 0) texture = materials->GetTextureHandle(material, 0, 0);
      // Diffuse colour switched off means no texture at all, whereas a texture that could not be
      // found is replaced by the renderer's default one.
      if (!diffuse) {
        renderer->SetTexture(0, nullptr, -1.0);
      } else if (texture < 0) {
        const int white = renderer->GetDefaultTexture(IRenderer::kDefaultDiffuse);
        renderer->SetTexture(0, &white, -1.0);
      } else {
        renderer->SetTexture(0, &texture, -1.0);
      }
      renderer->DrawIndexedShaded(IRenderer::kTriangleList, 0, mesh->GetVertexCount(), node->indexBlock.baseIndex,
                                  mesh->GetTriangleCount());
      triangles += mesh->GetTriangleCount();
      if (set->isZBufferable) renderer->PopDepthMode();
    }
  }
  renderer->PopBlendMode();
  m_triangles = triangles;
  if (NameRegistry* lines = GetSceneNameRegistry()) {
    char line[48];
    std::snprintf(line, sizeof line, "# road tris = %d", triangles);
    lines->AddTextLine(line);
  }

  const int info = ReadCfgInt(&EngineConfig::dbg_drawRoadInfo, 0);
  if (info > 0) {
    renderer->SetAlphaTest(1);
    renderer->PushBlendMode(2);
    renderer->PushDepthMode(3);
    renderer->SetTexture(0, nullptr, -1.0);
    renderer->SetTexture(1, nullptr, -1.0);
    // Values 1 to 4 of the setting pick borders 0 to 3; higher ones draw nothing. Just the first
    // node of each visible tile is marked, with a cross one unit wide at each border vertex.
    const int border = info - 1;
    for (int v = 0; v < cells && border < 4; ++v) {
      int cx = 0, cz = 0;
      visible->cells[v]->GetGridPos(cx, cz);
      const std::vector<RoadNode*>* list = GetTileList(cx, cz);
      if (!list || list->empty()) continue;
      const RoadNode* node = list->front();
      const RoadModel* m = node->GetModel();
      if (!m || node->deformed.empty()) continue;
      for (int i : m->borders[border]) {
        const CVector& p = node->deformed[static_cast<size_t>(i)];
        DrawLine3D(CVector(p.x - 0.5f, p.y, p.z), CVector(p.x + 0.5f, p.y, p.z), 0xFFFFFFFFu);
        DrawLine3D(CVector(p.x, p.y - 0.5f, p.z), CVector(p.x, p.y + 0.5f, p.z), 0xFFFFFFFFu);
        DrawLine3D(CVector(p.x, p.y, p.z - 0.5f), CVector(p.x, p.y, p.z + 0.5f), 0xFFFFFFFFu);
      }
    }
    renderer->PopDepthMode();
    renderer->PopBlendMode();
  }
  // A flag left set would make the next Render skip that piece.
  for (RoadNode* node : m_drawnList) node->drawn = false;
  m_drawnList.clear();
  return true;
}

// ---- physics ---------------------------------------------------------------------------------

namespace {
IPhysicStaticGeometry* StaticGeometry() {
  IPhysicEngine* physics = GetScenePhysics();
  return physics ? physics->GetStaticGeometry() : nullptr;
}
}  // namespace

// The id is dropped even when the physics engine is already gone, so a second call does nothing.
void RoadManager::ReleasePhysic() {
  if (m_staticId == -1) return;
  if (IPhysicStaticGeometry* geometry = StaticGeometry()) geometry->RemoveObject(static_cast<uint32_t>(m_staticId));
  m_staticId = -1;
}

// BuildPhysicGeometry adds meshes without cooking them; this is the separate step that asks the
// physics side to cook the object.
void RoadManager::RecookStatic() {
  if (m_staticId == -1) return;
  if (IPhysicStaticGeometry* geometry = StaticGeometry()) geometry->CookObject(static_cast<uint32_t>(m_staticId));
}

// Replaces the former static object with one holding the bent pieces. RebuildStructures has to run
// first, for the links and deformed positions come from there.
void RoadManager::BuildPhysicGeometry() {
  ReleasePhysic();
  IPhysicStaticGeometry* geometry = StaticGeometry();
  if (!geometry) return;
  const uint32_t id = geometry->CreateObject();
  if (id == kNoObject) return;
  // Stored before any mesh is added, so ReleasePhysic can remove the object even if it ends up
  // empty.
  m_staticId = static_cast<int>(id);
  if (!m_root) return;
  for (Object* o = m_root->GetFirstChild(); o; o = o->GetNextSibling()) {
    RoadNode* node = Child(o);
    const RoadSet* set = GetRoadSet(node->roadset);
    const RoadModel* m = node->GetModel();
    const Mesh* mesh = m ? m->GetMesh() : nullptr;
    if (!node->m_links[RoadNode::kFwdZ] || !set || !set->isCookable || !mesh || node->deformed.empty()) continue;
    const int triangles = mesh->GetTriangleCount();
    // Declared inside the loop but outside the branch below, because indices may point into it
    // until AddTriangleMesh returns.
    std::vector<int32_t> flipped;
    const void* indices = mesh->GetTriangles();
    if (node->reversed) {
      const int32_t* tri = mesh->GetTriangles();
      flipped.resize(3 * static_cast<size_t>(triangles));
      for (size_t t = 0; t < static_cast<size_t>(triangles); ++t) {
        flipped[3 * t] = tri[3 * t + 2];
        flipped[3 * t + 1] = tri[3 * t + 1];
        flipped[3 * t + 2] = tri[3 * t];
      }
      indices = flipped.data();
    }
    // The deformed positions are already in world space, hence the zero offset and identity
    // rotation. The stride of 12 is three 4-byte floats per vertex and, for the flipped list,
    // three 4-byte indices per triangle.
    geometry->AddTriangleMesh(id, CVector(0.0f, 0.0f, 0.0f), Quaternion(0.0f, 0.0f, 0.0f, 1.0f),
                              static_cast<int32_t>(node->deformed.size()), 12, node->deformed.data(), triangles,
                              node->reversed ? 12 : mesh->GetTriangleStride(), indices, nullptr, nullptr);
  }
}

}  // namespace tln
