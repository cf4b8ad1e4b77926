#include "engine/scene/SceneStates.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/scene/DataServer.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneHost.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/servers/ServerCommon.h"

namespace tln {
namespace {

constexpr const char* kSource = ".\\scene\\sceneGraph";

void LogLine(unsigned line, const std::string& text) {
  KernelLog(kSource, line, text.c_str(), kLogInfo);
}

using block::GetI32;
using block::PutI32;

fs::FileServer* Files() { return g_Kernel ? g_Kernel->GetFileServer() : nullptr; }

// The bytes go to "<name>.tmp", which then replaces the file: a failed write keeps the old one.

SgNode* NodeFromRecord(int kind, const uint8_t* block, size_t size) {
  switch (kind) {
    case kStatePlainNode: {
      SgNode* node = NewSceneNode("SgNode");
      if (node) node->LoadFromMemory(block, size, nullptr);
      return node;
    }
    case kStateModelNode:
    case kStateParticlesNode: {
      DataServer* server =
          GetSceneDataServer(kind == kStateModelNode ? kModelsServerPosition : kParticlesServerPosition);
      return server ? server->CreateNodeFromState(block, size) : nullptr;
    }
    default:
      return nullptr;
  }
}

// Bytes that grow by doubling and start as zeros; a size no file can take counts as no memory.
struct ZeroedBuffer {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  size_t capacity = 0;
  bool Reserve(size_t bytes) {
    if (bytes <= capacity) return true;
    if (bytes > UINT32_MAX) return false;
    std::unique_ptr<uint8_t[]> more(new (std::nothrow) uint8_t[bytes]());
    if (!more) return false;
    if (size) std::memcpy(more.get(), data.get(), size);
    data = std::move(more);
    capacity = bytes;
    return true;
  }
  bool Grow(size_t to) {
    if (to > capacity && !Reserve(std::max<size_t>({to, 2 * capacity, 65536}))) return false;
    size = to;
    return true;
  }
};

std::string Quoted(const CStr& name) { return std::string("'") + name.c_str() + "'"; }

}  // namespace

const char* WriteReplacing(const CStr& name, const uint8_t* bytes, size_t size) {
  fs::FileServer* server = Files();
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  const CStr temp = name + CStr(".tmp");
  if (!stream || !stream->Open(temp, fs::IFileStream::kModeWrite)) return "can't create the file";
  bool ok = stream->Write(bytes, static_cast<unsigned>(size)) == size;
  ok = stream->Flush() && ok;
  ok = stream->Close() && ok;
  stream.reset();
  CStr tempReal, targetReal;
  server->GetDiskPath(temp, tempReal);
  server->GetDiskPath(name, targetReal);
  if (!ok || tempReal.IsEmpty() || targetReal.IsEmpty() || std::rename(tempReal.c_str(), targetReal.c_str()) != 0) {
    server->EraseFile(temp);
    return "can't write the file";
  }
  return nullptr;
}

int SceneStateKindOf(const SgNode* node) {
  const Class* cls = node ? node->GetClass() : nullptr;
  if (cls == &SgNode::StaticClass()) return kStatePlainNode;
  if (cls == &SgModelNode::StaticClass()) return kStateModelNode;
  if (cls == &SgParticlesNode::StaticClass()) return kStateParticlesNode;
  return -1;
}

bool SceneStateFileFromScript(const char* given, CStr& out) {
  const std::string name = given ? given : "";
  if (name.empty()) {
    out = CStr(kSceneStateFile);
    return true;
  }
  bool refused = name[0] == '/' || name[0] == '\\' || name[0] == ':' ||
                 (name.size() > 1 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':');
  for (size_t start = 0; !refused && start <= name.size();) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    refused = end - start == 2 && name.compare(start, 2, "..") == 0;
    start = end + 1;
  }
  if (refused) {
    LogLine(__LINE__, "Error: saved scene state file name refused (absolute or climbing a folder): " + name);
    return false;
  }
  out = CStr(name.c_str());
  return true;
}

bool SceneGraph::SaveNodeStates(const char* fileName) {
  const CStr name(fileName ? fileName : "");
  const auto fail = [&](unsigned line, const std::string& why) {
    LogLine(line, "Error in SceneGraph::SaveNodeStates: nothing written to " + Quoted(name) + ": " + why);
    return false;
  };
  // One pass, each node sized and written while it is at hand, into a buffer that grows from
  // the last save's size. It is zeroed: the bytes no block writes read back as zeros.
  static size_t s_lastTotal = 0;
  ZeroedBuffer buffer;
  if (!buffer.Reserve(s_lastTotal) || !buffer.Grow(kSceneStateHeaderSize))
    return fail(__LINE__, "no memory for its header");
  int32_t count = 0;
  bool failed = false;
  // Three levels below the root, a node before its subtree; only the exact saved classes.
  m_root.ForEachDescendant([&](SgNode* node) {
    const int kind = SceneStateKindOf(node);
    if (failed || kind < 0) return;
    const int size = std::max(node->GetSaveSize(), 0);
    const size_t at = buffer.size;
    if (!buffer.Grow(at + kSceneStateRecordHead + static_cast<size_t>(size))) {
      failed = true;
      return;
    }
    uint8_t* p = buffer.data.get() + at;
    PutI32(p, 0, size);
    PutI32(p, 4, node->GetSaveId());
    PutI32(p, 8, kind);
    if (size) node->SaveToMemory(p + kSceneStateRecordHead);
    ++count;
  });
  if (failed) return fail(__LINE__, "no memory for " + std::to_string(count + 1) + " records");
  PutI32(buffer.data.get(), 0, m_root.GetSaveId());
  PutI32(buffer.data.get(), 4, count);
  const size_t total = buffer.size;
  s_lastTotal = total;
  if (const char* why = WriteReplacing(name, buffer.data.get(), total)) return fail(__LINE__, why);
  return true;
}

void SceneGraph::RestoreNodeStates(const char* fileName) {
  ClearIdMap();
  const CStr name(fileName ? fileName : "");
  fs::FileServer* server = Files();
  std::unique_ptr<fs::FileStream> stream(server ? server->CreateStream() : nullptr);
  if (stream && stream->Open(name, fs::IFileStream::kModeRead)) {
    const unsigned size = stream->GetSize();
    std::unique_ptr<uint8_t[]> buffer(size ? new (std::nothrow) uint8_t[size] : nullptr);
    const size_t got = buffer ? stream->Read(buffer.get(), size) : 0;
    stream->Close();
    const auto bad = [&](unsigned line, const std::string& why) {
      LogLine(line, "Error in SceneGraph::RestoreNodeStates: bad file " + Quoted(name) + ": " + why);
    };
    if (size && !buffer) bad(__LINE__, "no memory for its " + std::to_string(size) + " bytes");
    if (buffer && got < kSceneStateHeaderSize) bad(__LINE__, "its header is cut off");
    if (buffer && got >= kSceneStateHeaderSize) {
      const uint8_t* data = buffer.get();
      m_savedRootId = GetI32(data);
      const int32_t count = GetI32(data + 4);
      if (count < 0) bad(__LINE__, "a record count of " + std::to_string(count));
      // As many as the bytes can hold at the most.
      const size_t fit = (got - kSceneStateHeaderSize) / kSceneStateRecordHead;
      m_idMap.reserve(std::min<size_t>(count > 0 ? static_cast<size_t>(count) : 0, fit));
      // Each record's head, size and id are checked against the bytes left; the reading stops
      // at the first that does not fit, keeping the nodes read before it.
      std::vector<int> tops;
      size_t at = kSceneStateHeaderSize;
      for (int32_t i = 0; i < count; ++i) {
        const auto which = [&] { return "record " + std::to_string(i) + " of " + std::to_string(count); };
        const size_t left = got - at;
        if (left < static_cast<size_t>(kSceneStateRecordHead)) {
          bad(__LINE__, which() + " is cut off after " + std::to_string(left) + " bytes");
          break;
        }
        const int32_t blockSize = GetI32(data + at);
        const int32_t id = GetI32(data + at + 4);
        const int32_t kind = GetI32(data + at + 8);
        if (blockSize < 0 || static_cast<size_t>(blockSize) > left - kSceneStateRecordHead) {
          bad(__LINE__, which() + " claims " + std::to_string(blockSize) + " bytes, " +
                            std::to_string(left - kSceneStateRecordHead) + " are left");
          break;
        }
        const auto [slot, isNew] = m_idMap.try_emplace(id, nullptr);
        if (!isNew) {
          bad(__LINE__, which() + " repeats the id " + std::to_string(id));
          break;
        }
        const uint8_t* block = data + at + kSceneStateRecordHead;
        // Another kind makes no node: the record is passed over by its size.
        if (SgNode* node = NodeFromRecord(kind, block, static_cast<size_t>(blockSize))) {
          slot->second = node;
          node->m_cold->m_mapId = id;
          if (node->GetParentId() == m_savedRootId) tops.push_back(id);
        } else {
          m_idMap.erase(slot);
        }
        at += kSceneStateRecordHead + static_cast<size_t>(blockSize);
      }
      // The top-level nodes in ascending id order; each brings its saved subtree along. A
      // node deleted on the way (a decal child handed to the world) has left the map.
      std::sort(tops.begin(), tops.end());
      for (int id : tops) {
        auto found = m_idMap.find(id);
        if (found != m_idMap.end()) found->second->ResolveLinks();
      }
    }
  }
  m_ttlRebase = true;
}

void SceneGraph::ClearIdMap() {
  // The restore's orphans: never reached from the root (their links unresolved), and not
  // linked into a tree since.
  std::vector<int> orphans;
  for (auto& [id, node] : m_idMap) {
    if (!node->m_cold->m_linksResolved && !node->GetParent()) orphans.push_back(id);
  }
  for (int id : orphans) {
    // One may have gone with another's subtree.
    auto found = m_idMap.find(id);
    if (found == m_idMap.end()) continue;
    SgNode* node = found->second;
    DeleteNode(node, true);
  }
  for (auto& [id, node] : m_idMap) node->m_cold->m_mapId = SgNode::kNoMapId;
  m_idMap.clear();
}

}  // namespace tln
