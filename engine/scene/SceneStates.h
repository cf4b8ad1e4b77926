#pragma once
// The saved scene state ("scenegraph.sav"): the binary image of the placed nodes that
// SceneGraph::SaveNodeStates writes and SceneGraph::RestoreNodeStates reads back (both in
// SceneStates.cpp). Little-endian, no padding:
//
//   header   rootId (int32: the root's identity at save time), count (int32: records)
//   record   size (int32: bytes of the node block), id (int32: the node's identity),
//            kind (int32: 0 plain node, 1 model node, 2 particle node), then the block
//
// Identities are the nodes' save ids: counter values, unique per file; the blocks name their
// parent and scene-node children by them. Main thread only.
#include <cstddef>
#include <cstdint>

#include "core/stringtln.h"

namespace tln {

class SgNode;

inline constexpr const char* kSceneStateFile = "scenegraph.sav";
inline constexpr int kSceneStateHeaderSize = 8;
inline constexpr int kSceneStateRecordHead = 12;
// The record kinds; -1 for a node that is not saved.
enum SceneStateKind : int { kStatePlainNode = 0, kStateModelNode = 1, kStateParticlesNode = 2 };
int SceneStateKindOf(const SgNode* node);

// The file a script names for a saved scene state, which goes to the file server as it is:
// "scenegraph.sav" for none or an empty name. False, with a line naming it, for a name that
// would leave the file server's folders: an absolute one (a leading '/', '\', ':' or a drive)
// or one with a ".." step.
bool SceneStateFileFromScript(const char* given, CStr& out);

// Writes the bytes to the file server's name through "<name>.tmp" and a rename, so that a
// failed write leaves the old file; null, or why nothing was written.
const char* WriteReplacing(const CStr& name, const uint8_t* bytes, size_t size);

}  // namespace tln
