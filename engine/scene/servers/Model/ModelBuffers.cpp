// The model's meshes packed into shared vertex and index ranges of the renderer, grouped by
// vertex format and sorted by material so that meshes of one material lie side by side, each
// range small enough for 16-bit indices; and the light-map coordinate streams that mirror the
// same layout for a node with baked lighting.
//
// A mesh that gets no range (cloth, a mesh too large for 16-bit indices, a range the renderer
// would not make or lock) answers its draw range with zeros and its buffers with -1: there is
// nothing of it to draw.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>

#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/scene/servers/Model/GameModel.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "render/IRenderer.h"

namespace tln {

// One mesh waiting for a place in a shared buffer, with the two keys it is sorted by.
struct cGameModel::PackEntry {
  int mesh = -1;
  int material = 0;
  int type = 0;
};

namespace {

constexpr const char* kSource = "scene/servers/Model/GameModel";
// What 16-bit indices reach.
constexpr int64_t kMaxSharedVertices = 65536;
// A record's buffer while its range waits for the buffer to be made.
constexpr int32_t kPendingBuffer = -2;
// Material flags that choose the format, and the shared buffer flags of the light-map streams.
constexpr int kMaterialLightMap = 0x04;
constexpr int kMaterialTangentFrame = 0x40;
// Tested on a shared vertex buffer's flags: a buffer with this bit gets no light-map stream beside
// it.
constexpr uint32_t kNoLightmapStream = 0x400;
// A buffer with this bit holds one vertex per triangle corner, so its stream is written by corner
// instead of by mesh vertex.
constexpr uint32_t kLightmapPerCorner = 0x800;
constexpr int kLightmapFormat = tln::IRenderer::kVertexLightMapStream;

void Say(const std::string& line) { KernelLog(kSource, 0, line.c_str(), kLogInfo); }

// One skin with a flag is enough to give the whole mesh that format. Type 1 ignores the tangent
// frame, and for other types the tangent frame wins over the light map, so a mesh with both gets
// 24. Without a material manager the result is 25 or 19.
int VertexFormatOf(const Mesh& mesh) {
  const MaterialManager* materials = MaterialManager::Get();
  bool lightMap = false, tangentFrame = false;
  for (int s = 0; materials && s < mesh.GetSkinCount(); ++s) {
    const int flags = materials->GetMaterialFlags(mesh.GetSkinMaterial(s));
    lightMap = lightMap || (flags & kMaterialLightMap) != 0;
    tangentFrame = tangentFrame || (flags & kMaterialTangentFrame) != 0;
  }
  if (mesh.GetType() == 1) return lightMap ? 26 : 25;
  if (tangentFrame) return 24;
  return lightMap ? 20 : 19;
}

}  // namespace

// Starts from nothing: old buffers are released and the records reset, so it can be run again.
// Meshes are grouped by format because a shared vertex buffer has a single format and stride.
void cGameModel::BuildRenderBuffers() {
  ReleaseRenderBuffers();
  m_meshRender.assign(static_cast<size_t>(std::max(m_meshCount, 0)), MeshRenderRecord{});
  std::map<int, std::vector<PackEntry>> groups;  // by format id, ascending
  for (int32_t i = 0; i < m_meshCount; ++i) {
    const Mesh& mesh = m_meshes[static_cast<size_t>(i)];
    MeshRenderRecord& record = m_meshRender[static_cast<size_t>(i)];
    record.meshType = mesh.GetType();
    // Type 4 joins no group, so its record keeps only the type.
    if (record.meshType == 4) continue;
    if (mesh.IsAttached() && (record.meshType < 1 || record.meshType > 3)) {
      Say("[Model error] " + std::string(m_name.c_str()) + ": mesh " + std::to_string(i) + " has the unknown type " +
          std::to_string(record.meshType) + " and is not drawn");
      continue;
    }
    groups[VertexFormatOf(mesh)].push_back(PackEntry{i, mesh.GetDefaultMaterial(), record.meshType});
  }
  for (auto& [format, entries] : groups) {
    // The stable sort keeps meshes with equal material and type in model order, so the layout is
    // the same on each build.
    std::stable_sort(entries.begin(), entries.end(), [](const PackEntry& a, const PackEntry& b) {
      return a.material != b.material ? a.material < b.material : a.type < b.type;
    });
    // PackGroup settles which buffer each mesh belongs to and how many vertices it takes;
    // FillGroup then walks the same entries in the same order to place them.
    PackGroup(format, entries);
    FillGroup(format, entries);
  }
}

// Takes the range from entries first up to, but not including, end. Records already at -1 are left
// alone, and the mesh type survives.
void cGameModel::DropRanges(const std::vector<PackEntry>& entries, size_t first, size_t end) {
  for (size_t k = first; k < end; ++k) {
    MeshRenderRecord& record = m_meshRender[static_cast<size_t>(entries[k].mesh)];
    if (record.buffer != -1) record = MeshRenderRecord{0, 0, 0, 0, -1, -1, record.meshType};
  }
}

// Fills buffers greedily in sorted order. Meshes of 40000, 20000 and 10000 vertices give one
// buffer of 60000 for the first two and another for the third, as 70000 would pass the limit.
// Records stay pending until their batch is closed, because the buffer can only be made once its
// total size is known.
void cGameModel::PackGroup(int format, std::vector<PackEntry>& entries) {
  IRenderer* renderer = CurrentRenderer();
  int64_t vertices = 0, triangles = 0;
  size_t batch = 0;
  // The buffers for the meshes since batch: none for no vertices; a refusal leaves those
  // meshes without a range.
  auto close = [&](size_t end) {
    if (vertices == 0 || !renderer) {
      DropRanges(entries, batch, end);
      return;
    }
    ModelSharedBuffer shared;
    // The index buffer is asked for only once the vertex buffer exists, and not at all for a batch
    // without triangles.
    const bool made = renderer->CreateVertexBuffer(&shared.vertex, format, static_cast<int>(vertices)) &&
                      (triangles == 0 || renderer->CreateIndexBuffer(&shared.index, static_cast<int>(3 * triangles)));
    if (!made) {
      Say("[Model error] " + std::string(m_name.c_str()) + ": the renderer made no buffer of " +
          std::to_string(vertices) + " vertices and " + std::to_string(3 * triangles) + " indices of format " +
          std::to_string(format) + "; its meshes are not drawn");
      // The vertex buffer may have been made before the index buffer was refused, so it is given
      // back.
      renderer->ReleaseVertexBuffer(&shared.vertex);
      DropRanges(entries, batch, end);
      return;
    }
    // Taken before the push, so it is the position the new buffer will have.
    const auto index = static_cast<int32_t>(m_renderBuffers.size());
    for (size_t k = batch; k < end; ++k) {
      MeshRenderRecord& record = m_meshRender[static_cast<size_t>(entries[k].mesh)];
      // A mesh rejected for its size can lie inside the batch; its -1 must not be replaced by the
      // buffer's index.
      if (record.buffer == kPendingBuffer) record.buffer = index;
    }
    m_renderBuffers.push_back(shared);
  };

  for (size_t k = 0; k < entries.size(); ++k) {
    Mesh& mesh = m_meshes[static_cast<size_t>(entries[k].mesh)];
    MeshRenderRecord& record = m_meshRender[static_cast<size_t>(entries[k].mesh)];
    record.triangleCount = mesh.GetTriangleCount();
    record.lightmapStream = -1;
    // Format 24 shares no vertices between triangles, so 1000 triangles need 3000 vertices.
    // Skinned meshes ask for their own count, which is stored below and later sets where the next
    // mesh starts.
    const int64_t count = record.meshType == 1 ? mesh.CountSkinnedVertices()
                          : format == 24       ? 3 * static_cast<int64_t>(record.triangleCount)
                                               : mesh.GetVertexCount();
    // The last test keeps three times the batch's triangle total within int, the type the index
    // buffer's size is passed in.
    if (count > kMaxSharedVertices || count < 0 || record.triangleCount < 0 ||
        record.triangleCount > INT_MAX / 3 - triangles) {
      Say("[Model error] " + std::string(m_name.c_str()) + ": mesh " + std::to_string(entries[k].mesh) + " needs " +
          std::to_string(count) + " vertices, more than 16-bit indices reach; it is not drawn");
      record = MeshRenderRecord{0, 0, 0, 0, -1, -1, record.meshType};
      // The totals are untouched, so the batch carries on past this mesh.
      continue;
    }
    record.vertexCount = static_cast<int32_t>(count);
    // Exactly 65536 vertices still fit, the highest index then being 65535.
    if (vertices + count > kMaxSharedVertices) {
      // Closes the batch with the totals as they were before this mesh, which becomes the first of
      // the next batch. The resets must follow the call, since close reads these same variables.
      close(k);
      batch = k;
      vertices = 0;
      triangles = 0;
    }
    vertices += count;
    triangles += record.triangleCount;
    record.buffer = kPendingBuffer;
  }
  // The last batch has no following mesh to close it.
  close(entries.size());
}

// Meshes of one buffer follow each other in the entries, so a buffer is locked once, filled from
// its start and unlocked when the next one begins. The cursors count within the current buffer.
void cGameModel::FillGroup(int format, const std::vector<PackEntry>& entries) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || entries.empty()) return;
  unsigned flags = 0;
  int stride = 0;
  const bool known = renderer->GetVertexFormatInfo(format, &flags, &stride) && stride > 0;
  int32_t locked = -1;
  uint8_t* vertexOut = nullptr;
  uint16_t* indexOut = nullptr;
  int32_t vertexCursor = 0, triangleCursor = 0;
  // Does nothing when no buffer is held. Clearing the pointers matters: the next buffer's failure
  // test would otherwise see those of the last one.
  auto unlock = [&] {
    if (locked < 0) return;
    ModelSharedBuffer& shared = m_renderBuffers[static_cast<size_t>(locked)];
    if (indexOut) renderer->UnlockIndexBuffer(&shared.index);
    if (vertexOut) renderer->UnlockVertexBuffer(&shared.vertex);
    locked = -1;
    vertexOut = nullptr;
    indexOut = nullptr;
  };

  for (size_t k = 0; k < entries.size(); ++k) {
    MeshRenderRecord& record = m_meshRender[static_cast<size_t>(entries[k].mesh)];
    // Rejected and dropped meshes take no room, so the cursors do not move for them.
    if (record.buffer < 0) continue;
    if (record.buffer != locked) {
      unlock();
      ModelSharedBuffer& shared = m_renderBuffers[static_cast<size_t>(record.buffer)];
      // The format's stride is what the renderer sized the range by; another would write
      // past it.
      if (known && shared.vertex.stride == stride) {
        vertexOut = static_cast<uint8_t*>(renderer->LockVertexBuffer(&shared.vertex));
        if (vertexOut && shared.index.handle >= 0) {
          indexOut = static_cast<uint16_t*>(renderer->LockIndexBuffer(&shared.index));
        }
      }
      // Set even when a lock failed, so that unlock gives back a vertex lock whose index lock was
      // refused.
      locked = record.buffer;
      if (!vertexOut || (shared.index.handle >= 0 && !indexOut)) {
        Say("[Model error] " + std::string(m_name.c_str()) + ": the renderer gave no room in buffer " +
            std::to_string(record.buffer) + " of format " + std::to_string(format) + "; its meshes are not drawn");
        unlock();
        // A copy, because record refers to the entry that the loop drops first, which turns its
        // buffer into -1.
        const int32_t failed = record.buffer;
        // This mesh is the buffer's first, so going on from k reaches all of its meshes; later
        // passes then skip them as having no buffer.
        for (size_t j = k; j < entries.size(); ++j) {
          if (m_meshRender[static_cast<size_t>(entries[j].mesh)].buffer == failed) DropRanges(entries, j, j + 1);
        }
        continue;
      }
      vertexCursor = 0;
      triangleCursor = 0;
    }
    Mesh& mesh = m_meshes[static_cast<size_t>(entries[k].mesh)];
    // Without triangles the buffer has no indices and none are written.
    uint16_t* indices = indexOut ? indexOut + 3 * static_cast<size_t>(triangleCursor) : nullptr;
    // Gives FillBuffers a valid index pointer when the buffer has no indices.
    uint16_t none = 0;
    // The write position is in bytes: with a stride of 32, a mesh starting at vertex 100 is
    // written from byte 3200.
    mesh.FillBuffers(vertexOut + static_cast<size_t>(vertexCursor) * static_cast<size_t>(stride),
                     indices ? indices : &none, flags, stride, vertexCursor);
    record.firstVertex = vertexCursor;
    record.firstTriangle = triangleCursor;
    // Advances by the counts the buffer was sized with in PackGroup, so the ranges stay inside it.
    vertexCursor += record.vertexCount;
    triangleCursor += record.triangleCount;
  }
  // The last buffer filled is still locked when the loop ends.
  unlock();
}

// Any output may be null. A mesh number with no record leaves the outputs as they were, so a
// caller should set them beforehand; a known mesh that is not drawn gets zeros.
void cGameModel::GetMeshDrawRange(int mesh, int* baseVertex, int* minIndex, int* vertexCount, int* startIndex,
                                  int* primitiveCount, int* vertexStride, int* lightmapStream) const {
  const MeshRenderRecord* record = GetMeshRender(mesh);
  if (!record || mesh >= m_meshCount) return;
  const bool drawn = record->meshType != 4 && record->buffer >= 0 &&
                     static_cast<size_t>(record->buffer) < m_renderBuffers.size();
  auto put = [](int* out, int value) {
    if (out) *out = value;
  };
  if (!drawn) {
    // The light-map stream is zeroed too, whereas a drawn mesh without a stream reports -1. A
    // primitive count of 0 is what tells that nothing is drawn.
    for (int* out : {baseVertex, minIndex, vertexCount, startIndex, primitiveCount, vertexStride, lightmapStream})
      put(out, 0);
    return;
  }
  const ModelSharedBuffer& shared = m_renderBuffers[static_cast<size_t>(record->buffer)];
  put(baseVertex, shared.vertex.baseVertex);
  // Counted from the start of the shared buffer, not from the renderer's base vertex, which is
  // given separately.
  put(minIndex, record->firstVertex);
  put(vertexCount, record->vertexCount);
  // Triangles become indices here: first triangle 10 in a buffer whose base index is 600 starts at
  // 630.
  put(startIndex, 3 * record->firstTriangle + shared.index.baseIndex);
  put(primitiveCount, record->triangleCount);
  put(vertexStride, shared.vertex.stride);
  put(lightmapStream, record->lightmapStream);
}

// Leaves the outputs alone for a mesh number with no record, as GetMeshDrawRange does, but marks a
// mesh without a range by -1, since 0 can be a real handle.
void cGameModel::GetMeshBuffers(int mesh, int* vertexBuffer, int* indexBuffer) const {
  const MeshRenderRecord* record = GetMeshRender(mesh);
  if (!record || mesh >= m_meshCount) return;
  const bool drawn = record->meshType != 4 && record->buffer >= 0 &&
                     static_cast<size_t>(record->buffer) < m_renderBuffers.size();
  const ModelSharedBuffer* shared = drawn ? &m_renderBuffers[static_cast<size_t>(record->buffer)] : nullptr;
  if (vertexBuffer) *vertexBuffer = shared ? shared->vertex.handle : -1;
  if (indexBuffer) *indexBuffer = shared ? shared->index.handle : -1;
}

// Makes one coordinate list per mesh, indexed by mesh vertex and independent of the packing;
// CreateLightmapStreams later spreads it over the buffers.
void cGameModel::BuildLightmapUVs(std::vector<ModelLightmapUVs>& uvs, const std::vector<ModelLightmapLayout>& layout) {
  uvs.assign(static_cast<size_t>(std::max(m_meshCount, 0)), ModelLightmapUVs{});
  for (int32_t i = 0; i < m_meshCount; ++i) {
    const Mesh& mesh = m_meshes[static_cast<size_t>(i)];
    if (mesh.GetType() == 1) {
      // Type 1 gets no baked coordinates: its list stays empty, which also makes
      // CreateLightmapStreams pass it by. The size test covers records that have not been built.
      if (static_cast<size_t>(i) < m_meshRender.size()) m_meshRender[static_cast<size_t>(i)].lightmapStream = -1;
      continue;
    }
    // Sized up front, so a mesh without a layout entry still has a full list of default
    // coordinates.
    uvs[static_cast<size_t>(i)].coords.assign(static_cast<size_t>(std::max(mesh.GetVertexCount(), 0)), CVector2());
  }
  for (const ModelLightmapLayout& entry : layout) {
    if (entry.meshIndex < 0 || entry.meshIndex >= m_meshCount) continue;
    std::vector<CVector2>& coords = uvs[static_cast<size_t>(entry.meshIndex)].coords;
    // There is no list to write into for a type 1 mesh or one without vertices.
    if (coords.empty()) continue;
    m_meshes[static_cast<size_t>(entry.meshIndex)].ComputeLightmapUVs(entry.rect, coords.data(), entry.width,
                                                                       entry.height);
  }
}

// Needs the records of BuildRenderBuffers, since coordinates are placed by each mesh's buffer and
// first vertex. Stream b stands beside shared buffer b with the same vertex count, so one record
// locates a mesh in both.
void cGameModel::CreateLightmapStreams(std::vector<ModelVertexBufferDesc>& streams,
                                       const std::vector<ModelLightmapUVs>& uvs) {
  IRenderer* renderer = CurrentRenderer();
  // The old handles must be released before the assignment below overwrites them.
  for (ModelVertexBufferDesc& stream : streams) {
    if (renderer && stream.handle >= 0) renderer->ReleaseVertexBuffer(&stream);
  }
  streams.assign(m_renderBuffers.size(), ModelVertexBufferDesc{});
  // Cleared first, so a mesh names a stream only once that stream has been locked for it.
  for (MeshRenderRecord& record : m_meshRender) record.lightmapStream = -1;
  if (!renderer) return;
  for (size_t b = 0; b < m_renderBuffers.size(); ++b) {
    const ModelVertexBufferDesc& shared = m_renderBuffers[b].vertex;
    // The slot remains in the list without a buffer, so later streams keep their matching index.
    if (shared.flags & kNoLightmapStream) continue;
    if (!renderer->CreateVertexBuffer(&streams[b], kLightmapFormat, shared.count)) {
      Say("[Model error] " + std::string(m_name.c_str()) + ": the renderer made no light-map stream of " +
          std::to_string(shared.count) + " vertices");
      streams[b] = ModelVertexBufferDesc{};
    }
  }
  const size_t meshes = std::min(uvs.size(), m_meshRender.size());
  for (size_t i = 0; i < meshes; ++i) {
    const std::vector<CVector2>& coords = uvs[i].coords;
    MeshRenderRecord& record = m_meshRender[i];
    if (coords.empty() || record.buffer < 0 || static_cast<size_t>(record.buffer) >= streams.size()) continue;
    ModelVertexBufferDesc& stream = streams[static_cast<size_t>(record.buffer)];
    if (stream.handle < 0) continue;
    // Locked anew for each mesh, so a refused lock costs only that mesh its coordinates.
    auto* out = static_cast<uint8_t*>(renderer->LockVertexBuffer(&stream));
    if (!out) {
      Say("[Model error] " + std::string(m_name.c_str()) + ": the renderer gave no room in light-map stream " +
          std::to_string(record.buffer));
      continue;
    }
    record.lightmapStream = record.buffer;
    const Mesh& mesh = m_meshes[i];
    // A stream that reports no stride is taken as tightly packed coordinates.
    const size_t stride = stream.stride > 0 ? static_cast<size_t>(stream.stride) : sizeof(CVector2);
    uint8_t* at = out + static_cast<size_t>(record.firstVertex) * stride;
    // Never past the mesh's own range of the stream.
    const size_t room = static_cast<size_t>(std::max(record.vertexCount, 0));
    if (m_renderBuffers[static_cast<size_t>(record.buffer)].vertex.flags & kLightmapPerCorner) {
      const int32_t* triangles = mesh.GetTriangles();
      // Repeats a vertex's coordinate at each corner that uses it: corner 4 is the second corner
      // of triangle 1 and takes the coordinate of the vertex named there.
      const size_t corners = std::min(room, 3 * static_cast<size_t>(std::max(mesh.GetTriangleCount(), 0)));
      for (size_t k = 0; triangles && k < corners; ++k) {
        int32_t v;
        // Copied bytewise, so the index array need not be aligned.
        std::memcpy(&v, triangles + k, sizeof v);
        // An index outside the list gets a default coordinate instead of reading past it.
        const CVector2 uv = v >= 0 && static_cast<size_t>(v) < coords.size() ? coords[static_cast<size_t>(v)] : CVector2();
        std::memcpy(at + k * stride, &uv, sizeof uv);
      }
    } else {
      // The shorter of the two lengths, so neither the list nor the mesh's range is overrun if
      // they differ.
      const size_t count = std::min(room, coords.size());
      for (size_t k = 0; k < count; ++k) std::memcpy(at + k * stride, &coords[k], sizeof(CVector2));
    }
    renderer->UnlockVertexBuffer(&stream);
  }
}

}  // namespace tln
