// The atlas placement of the bake's meshes and the light-map coordinate file: a count N, then
// N object records (key, mesh count, per mesh a vertex count and its (u, v) floats), all
// little-endian 32-bit words, no header, no padding.
#include "engine/scene/LightUvSet.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/Kernel.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/scene/SceneFile.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "geometry/RectPacker.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\scene\\sceneGraph";

void LogLine(unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kLogInfo);
}

CStr Text(const std::string& s) { return CStr(s.c_str()); }

using block::AppendU32;

// The file's bytes; false when it cannot be opened.
bool ReadWhole(const CStr& path, std::vector<uint8_t>& data) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  if (!stream || !stream->Open(path, fs::IFileStream::kModeRead)) return false;
  data.resize(stream->GetSize());
  const size_t got = data.empty() ? 0 : stream->Read(data.data(), static_cast<unsigned>(data.size()));
  stream->Close();
  data.resize(std::min(got, data.size()));
  return true;
}

// Reads the 32-bit words of a buffer in order, never past its end.
class WordReader {
 public:
  WordReader(const std::vector<uint8_t>& data) : m_data(data) {}
  size_t Left() const { return m_data.size() - m_pos; }
  uint32_t Next() {
    const uint32_t v = block::GetU32(m_data.data(), m_pos);
    m_pos += 4;
    return v;
  }
  void CopyFloats(float* to, size_t count) {
    // A mesh of no vertices has no array to copy into.
    if (count == 0) return;
    std::memcpy(to, m_data.data() + m_pos, count * 4);
    m_pos += count * 4;
  }

 private:
  const std::vector<uint8_t>& m_data;
  size_t m_pos = 0;
};

// One object record into set; the reason when its counts do not fit the bytes left.
const char* ReadRecord(WordReader& in, int& key, LightUvSet& set) {
  if (in.Left() < 8) return "the record's key and mesh count are cut off";
  key = static_cast<int32_t>(in.Next());
  const int32_t meshes = static_cast<int32_t>(in.Next());
  // Every mesh takes at least its 4-byte vertex count.
  if (meshes < 0 || static_cast<uint64_t>(meshes) > in.Left() / 4) return "its mesh count does not fit the bytes left";
  set.meshes.resize(static_cast<size_t>(meshes));
  for (std::vector<float>& mesh : set.meshes) {
    if (in.Left() < 4) return "a mesh's vertex count is cut off";
    const int32_t vertices = static_cast<int32_t>(in.Next());
    if (vertices < 0 || static_cast<uint64_t>(vertices) > in.Left() / 8) {
      return "a mesh's vertex count does not fit the bytes left";
    }
    mesh.resize(static_cast<size_t>(vertices) * 2);
    in.CopyFloats(mesh.data(), mesh.size());
  }
  return nullptr;
}

}  // namespace

void ApplyLightMapLayout(SgNode* node, const std::vector<LightMapMeshEntry>& entries) {
  if (node && node->IsKindOf(&SgModelNode::StaticClass())) static_cast<SgModelNode*>(node)->ApplyLightMapLayout(entries);
}

bool SceneGraph::AddToLightMapAtlas(std::vector<LightMapObject>& objects, RectPacker& packer) {
  for (LightMapObject& object : objects) {
    if (!object.flags) continue;
    for (LightMapMeshEntry& entry : object.meshes) {
      entry.rectId = packer.AddRect(entry.width, entry.height);
      if (entry.rectId == -1) {
        CStr name;
        if (object.node) name = object.node->GetName();
        LogLine(__LINE__, CStr("[ ERROR ] Can't add mesh to light map : ") + name + CStr(", meshId = ") +
                              CStr(entry.meshIndex) + CStr(" ! Too big size !"));
      }
    }
  }
  packer.Pack();
  if (!packer.IsPacked()) {
    LogLine(__LINE__, CStr("[ ERROR ]Can't create atlas for this map !!!"));
    return false;
  }
  for (LightMapObject& object : objects) {
    for (LightMapMeshEntry& entry : object.meshes) {
      entry.u = 0.0f;
      entry.v = 0.0f;
      entry.du = 1.0f;
      entry.dv = 1.0f;
      packer.GetRectUv(entry.rectId, entry.u, entry.v, entry.du, entry.dv, false);
      entry.page = packer.GetRectPage(entry.rectId);
      packer.GetPageSize(entry.page, entry.pageWidth, entry.pageHeight);
    }
    ApplyLightMapLayout(object.node, object.meshes);
  }
  return true;
}

const LightUvSet* SceneGraph::GetLightUvSet(int id) const {
  // An object without coordinates is answered with an empty set, not given one.
  static const LightUvSet kNone;
  const auto found = m_lightUvSets.find(id);
  return found != m_lightUvSets.end() ? &found->second : &kNone;
}

void SceneGraph::SetLightUvSet(int id, LightUvSet set) { m_lightUvSets[id] = std::move(set); }

bool SceneGraph::SaveLightUvSets(const CStr& path) {
  std::vector<uint8_t> bytes;
  AppendU32(bytes, static_cast<uint32_t>(m_lightUvSets.size()));
  for (const auto& [key, set] : m_lightUvSets) {
    AppendU32(bytes, static_cast<uint32_t>(key));
    AppendU32(bytes, static_cast<uint32_t>(set.meshes.size()));
    for (const std::vector<float>& mesh : set.meshes) {
      AppendU32(bytes, static_cast<uint32_t>(mesh.size() / 2));
      for (size_t i = 0; i + 1 < mesh.size(); i += 2) {
        uint32_t u, v;
        std::memcpy(&u, &mesh[i], 4);
        std::memcpy(&v, &mesh[i + 1], 4);
        AppendU32(bytes, u);
        AppendU32(bytes, v);
      }
    }
  }
  // A failed write keeps the old coordinates.
  switch (WriteSceneFile(path, bytes)) {
    case SceneFileWrite::kWritten: return true;
    case SceneFileWrite::kNotCreated: LogLine(__LINE__, CStr("Error: Can't create file: ") + path); return false;
    case SceneFileWrite::kNotWritten: LogLine(__LINE__, CStr("Error: Can't write file: ") + path); return false;
  }
  return false;
}

void SceneGraph::LoadLightUvSets(const CStr& path) {
  std::vector<uint8_t> data;
  if (!ReadWhole(path, data)) {
    LogLine(__LINE__, CStr("Warning: Can't open file: ") + path);
    return;
  }
  WordReader in(data);
  if (in.Left() < 4) {
    LogLine(__LINE__, CStr("Warning: Bad file: ") + path + CStr(": the object count is cut off"));
    return;
  }
  const uint32_t count = in.Next();
  // Every record takes at least its key and mesh count.
  if (count > in.Left() / 8) {
    LogLine(__LINE__, CStr("Warning: Bad file: ") + path +
                          Text(": " + std::to_string(count) + " objects do not fit its " + std::to_string(data.size()) +
                               " bytes; the whole records are read"));
  }
  for (uint32_t i = 0; i < count; ++i) {
    int key = 0;
    LightUvSet set;
    if (const char* reason = ReadRecord(in, key, set)) {
      LogLine(__LINE__, CStr("Warning: Bad file: ") + path + Text(": record " + std::to_string(i) + ": " + reason +
                                                                  "; it and the records after it are not read"));
      return;
    }
    m_lightUvSets[key] = std::move(set);
  }
  if (in.Left() != 0) {
    LogLine(__LINE__, CStr("Warning: Bad file: ") + path +
                          Text(": " + std::to_string(in.Left()) + " bytes after the last record are not read"));
  }
}

}  // namespace tln
