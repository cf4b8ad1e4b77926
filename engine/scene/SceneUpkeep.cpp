// The scene graph's upkeep: refreshing the nodes of a rectangle of cells, listing the nodes
// whose spheres hold a point, and writing the level's visibility objects.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/Kernel.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/scene/SceneFile.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/VisibilityObject.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\scene\\sceneGraph";

void LogLine(unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kLogInfo);
}

using block::AppendF32;
using block::AppendU32;

// The object's record: kind, flag byte, position, rotation (x, y, z, w), size.
void PutRecord(std::vector<uint8_t>& out, const VisibilityObject& object) {
  AppendU32(out, static_cast<uint32_t>(object.GetType()));
  out.push_back(object.GetFileFlag() ? 1 : 0);
  for (float v : {object.m_position.x, object.m_position.y, object.m_position.z}) AppendF32(out, v);
  // The box's axes are the columns of its rotation.
  Matrix44 axes = MatrixFromColumns(CVector(object.m_axes[0][0], object.m_axes[1][0], object.m_axes[2][0]),
                                    CVector(object.m_axes[0][1], object.m_axes[1][1], object.m_axes[2][1]),
                                    CVector(object.m_axes[0][2], object.m_axes[1][2], object.m_axes[2][2]));
  axes._44 = 1.0f;
  Quaternion rotation;
  D3DXQuaternionRotationMatrix(&rotation, &axes);
  for (float v : {rotation.x, rotation.y, rotation.z, rotation.w}) AppendF32(out, v);
  const CVector size = object.m_max - object.m_min;
  for (float v : {size.x, size.y, size.z}) AppendF32(out, v);
}

}  // namespace

void SceneGraph::RefreshNodesInCells(int x0, int z0, int x1, int z1) {
  const int n = GetLevelSize();
  if (x1 < 0 || z1 < 0 || x0 >= n || z0 >= n) return;
  x0 = std::clamp(x0, 0, n - 1);
  z0 = std::clamp(z0, 0, n - 1);
  x1 = std::min(x1, n - 1);
  z1 = std::min(z1, n - 1);
  for (int z = z0; z <= z1; ++z) {
    for (int x = x0; x <= x1; ++x) {
      for (int kind = 0; kind < VisibilityContainer::kNodeListCount; ++kind) {
        // A copy: a node's update may move it between cells.
        const std::vector<SgNode*> nodes = GetCellNodes(x, z, kind);
        for (SgNode* node : nodes) {
          node->m_dirty = SgNode::kDirtyAll;
          node->UpdateXForms(false, true);
        }
      }
    }
  }
}

void SceneGraph::CollectLightsAtPoint(const CVector& point, const Class& cls, std::vector<SgNode*>& out) const {
  const int kind = SceneClassIndex(&cls);
  if (kind >= 0) CollectAtPoint(point, kind, GetLevelSize() - 1, out);
}

void SceneGraph::CollectAtPoint(const CVector& point, int kind, int lastCell, std::vector<SgNode*>& out) const {
  const float perUnit = GetSceneGridScale().cellsPerUnit;
  for (SgNode* node : GetCellNodes(PointCell(point.x, perUnit, lastCell), PointCell(point.z, perUnit, lastCell), kind)) {
    if (SphereHolds(*node, point)) out.push_back(node);
  }
}

void SceneGraph::SaveVisibilityObjects(const CStr& path) {
  std::vector<uint8_t> bytes;
  for (const VisibilityObject* object : m_visObjects) {
    if (!object) continue;
    const int type = object->GetType();
    if (type != VisibilityObject::kTypePortal1 && type != VisibilityObject::kTypeCell) PutRecord(bytes, *object);
  }
  // A failed write keeps the old objects.
  switch (WriteSceneFile(path, bytes)) {
    case SceneFileWrite::kWritten: break;
    case SceneFileWrite::kNotCreated: LogLine(__LINE__, CStr("Scene Graph error: Can't create file: ") + path); break;
    case SceneFileWrite::kNotWritten: LogLine(__LINE__, CStr("Scene Graph error: Can't write file: ") + path); break;
  }
}

}  // namespace tln
