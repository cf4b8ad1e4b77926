// The particle system's scene node: its instance's think, render, kill and saved block.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SgNode.h"
#include "engine/scene/nodes/sgNodeModel.h"
#include "engine/scene/particles/ParticleSystem.h"
#include "engine/scene/servers/serverParticles.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

// 30 updates a second.
constexpr double kThinkInterval = 1000.0 / 30.0;
// The header of the instance's part of the saved block: its own size and the record's.
constexpr int32_t kStateHeader = 8;

// Null when the node has no data server or has one of another kind, so each use tests the result.
ParticlesServer* Server(SgNode* node) { return dynamic_cast<ParticlesServer*>(node->GetDataServer()); }

// Writes the low byte first on any machine and needs no alignment: 8 is stored as 8, 0, 0, 0.
// GetI32 must read the same order.
void PutI32(uint8_t* at, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  at[0] = static_cast<uint8_t>(u);
  at[1] = static_cast<uint8_t>(u >> 8);
  at[2] = static_cast<uint8_t>(u >> 16);
  at[3] = static_cast<uint8_t>(u >> 24);
}

int32_t GetI32(const uint8_t* at) {
  // Each byte is widened to unsigned before the shift, since a byte of 128 or more shifted by 24
  // would not fit a signed int.
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
                              (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24));
}

// Without a kernel or its config, rendering counts as on.
bool RenderOn() {
  if (!g_Kernel || !g_Kernel->m_engineCfg) return true;
  return g_Kernel->GetEngineCfg().esRender.GetBool();
}

bool Hidden(SgNode* node) {
  int hidden = 0;
  // The qualified call goes straight to the base version and skips any override in the node's
  // class.
  return node->SgNode::GetParam(SgNode::kParamHidden, &hidden) && hidden != 0;
}

// The turn of the y axis onto the segment from start to end; off the vertical, a roll about
// the segment by its heading then leans the x axis up. False (no turn) for a segment too short
// to have a direction.
bool SegmentTurn(const CVector& start, const CVector& end, Matrix44& out) {
  CVector d = end - start;
  const float length = d.Length();
  // Written as a negated test so that a NaN length is refused too.
  if (!(length > 1e-6f) || !std::isfinite(length)) return false;
  d = d * (1.0f / length);
  const float horizontal = d.x * d.x + d.z * d.z;
  const float h = std::sqrt(horizontal);
  CVector axis(-d.z, 0.0f, d.x);  // d x (0, 1, 0)
  // Here the cross product has almost no length and could not be normalized, so the x axis stands
  // in. The angle is then about 0 for up and half a turn for down.
  if (h < 1e-6f) axis = CVector(1.0f, 0.0f, 0.0f);  // along the y axis, up or down
  // acos(d.y), kept exact near the vertical where d.y rounds to 1.
  MatrixFromAxisAngle(out, axis * (1.0f / axis.Length()), -std::atan2(h, d.y));
  if (horizontal > 0.0001f) {
    // Rounding can push the ratio just past 1, where acos gives NaN, hence the clamp. acos has no
    // sign, so d.z supplies it: direction (0, 0, 1) rolls by a quarter turn, (0, 0, -1) by minus a
    // quarter.
    float roll = std::acos(std::clamp(-d.x / h, -1.0f, 1.0f));
    if (d.z < 0.0f) roll = -roll;
    Matrix44 about;
    MatrixFromAxisAngle(about, d, roll);
    const Matrix44 tilt = out;
    D3DXMatrixMultiply(&out, &tilt, &about);
  }
  return true;
}

}  // namespace

void MatrixFromAxisAngle(Matrix44& out, const CVector& axis, float angle) {
  Quaternion q;
  D3DXQuaternionRotationAxis(&q, &axis, angle);
  D3DXMatrixRotationQuaternion(&out, &q);
}

// The copy must not share the original's particle instance, so it starts with none and registers
// with the server for itself.
SgParticlesNode::SgParticlesNode(const SgParticlesNode& other)
    : ThinServerNode<2>(other), removeInStopEmitting(other.removeInStopEmitting), stopped(other.stopped) {
  instance = nullptr;
  SetRegistration(kRegThink | kRegDataServer);
}

SgParticlesNode::~SgParticlesNode() { StopThinking(); }

Object* SgParticlesNode::Clone() const {
  auto* copy = new SgParticlesNode(*this);
  // A copy without its own cold part is unusable: it is deleted and the caller gets null.
  if (copy && !copy->HasOwnCold()) {
    delete copy;
    return nullptr;
  }
  return copy;
}

ParticleSystemInterface* SgParticlesNode::GetSystem() {
  ParticleSystemInterface* system = nullptr;
  if (GetModelHandle() < 0) return nullptr;
  if (ParticlesServer* server = Server(this)) server->GetItemParam(GetModelHandle(), ParticlesServer::kParamSystem, &system);
  return system;
}

int SgParticlesNode::SetParam(unsigned id, const void* value) {
  if (id == kParamInstance) {
    if (!value) return 0;
    // The value points to the instance pointer, so the pointer itself is copied, not the instance.
    std::memcpy(&instance, value, sizeof instance);
    return 1;
  }
  if (id == kParamWind) {
    if (ParticleSystemInterface* system = GetSystem()) {
      const CVector wind(5.0f, 0.0f, 0.0f);
      ParticleMessage message;
      message.id = ParticleMessage::kWind;
      message.data = &wind;
      system->OnMessage(&message);
    }
    return 1;
  }
  if (id == kParamSegment) {
    ParticleSystemInterface* system = GetSystem();
    if (!value || !system || !instance) return 0;
    const auto* points = static_cast<const CVector*>(value);
    Matrix44 turn;
    // A segment too short for a direction leaves the node's matrix and bounds alone, but the
    // system is still sent the points.
    if (SegmentTurn(points[0], points[1], turn)) {
      TurnWorldMatrix(turn);
      RebuildObb();
      UpdateBoundSphere();
    }
    ParticleSegment segment;
    segment.instance = instance;
    segment.points = points;
    ParticleMessage message;
    message.id = ParticleMessage::kSegment;
    message.data = &segment;
    // The message and segment are locals, so the receiver may use them only during this call.
    system->OnMessage(&message);
    return 1;
  }
  return ThinServerNode::SetParam(id, value);
}

int SgParticlesNode::GetParam(unsigned id, void* out) {
  if (id == kParamInstance) {
    if (!out) return 0;
    std::memcpy(out, &instance, sizeof instance);
    return 1;
  }
  if (id == kParamDecal) {
    if (!out) return 0;
    ParticleSystemInterface* system = GetSystem();
    const int decal = system && system->IsLandDecal() ? 1 : 0;
    std::memcpy(out, &decal, sizeof decal);
    return 1;
  }
  return ThinServerNode::GetParam(id, out);
}

bool SgParticlesNode::EnumParams(std::set<unsigned>& ids) {
  SgNode::EnumParams(ids);
  ids.insert(kParamReserved);
  return true;
}

bool SgParticlesNode::OnPlaced() {
  const bool result = SgNode::OnPlaced();
  if (GetRegistration() == 0) SetRegistration(kRegThink | kRegDataServer);
  return result;
}

void SgParticlesNode::Stop() {
  // The instance is marked only while its system exists, but the node's own flag is set
  // regardless, and CanRemove reads that one.
  if (instance && GetSystem()) instance->stopped = true;
  stopped = true;
}

// Reaches children, grandchildren and great-grandchildren. The node passed in is not stopped
// itself, and nothing deeper is visited.
void SgParticlesNode::StopParticlesBelow(SgNode* node) {
  if (!node) return;
  auto stop = [](Object* o) {
    if (auto* particles = dynamic_cast<SgParticlesNode*>(o)) particles->Stop();
  };
  for (Object* a = node->GetFirstChild(); a; a = a->GetNextSibling()) {
    stop(a);
    for (Object* b = a->GetFirstChild(); b; b = b->GetNextSibling()) {
      stop(b);
      for (Object* c = b->GetFirstChild(); c; c = c->GetNextSibling()) stop(c);
    }
  }
}

void SgParticlesNode::Advance(int ms) {
  // Remembered so that the next due Think does not play the same time twice: after Advance(20), a
  // Think with dt 33 steps by 13.
  advanced += static_cast<float>(ms);
  if (GetModelHandle() < 0) return;
  if (ParticlesServer* server = Server(this)) {
    Aabb box = GetShapeBox();
    ParticleUpdateRecord record{this, static_cast<float>(ms), &box};
    server->UpdateItem(GetModelHandle(), &record);
    SetShapeBox(box);
  }
}

int SgParticlesNode::Kill() {
  const int result = SgNode::Kill();
  Stop();
  return result;
}

// A node with no instance or system has nothing to wait for. Otherwise its particles must be
// finished, unless it was stopped and is set to go at once.
bool SgParticlesNode::CanRemove() {
  ParticleSystemInterface* system = GetSystem();
  if (!instance || !system) return true;
  if (system->IsFinished(instance)) return true;
  return stopped && removeInStopEmitting;
}

void SgParticlesNode::Restart() {
  if (ParticlesServer* server = Server(this)) server->ResetNode(this);
}

int SgParticlesNode::Think(float dt, double now, bool) {
  if (now < GetNextThinkTime()) return 1;
  SetNextThinkTime(now + kThinkInterval);
  // Time already played by Advance is taken off, and never below 0. A step of 0 skips the server
  // update but not the bounds work below.
  const float step = std::max(dt - advanced, 0.0f);
  advanced = 0.0f;
  if (GetModelHandle() < 0) return 1;
  if (step != 0.0f) {
    if (ParticlesServer* server = Server(this)) {
      Aabb box = GetShapeBox();
      ParticleUpdateRecord record{this, step, &box};
      server->UpdateItem(GetModelHandle(), &record);
      SetShapeBox(box);
      SetBounds(box);
    }
  }
  SgNode* parent = FromObject(GetParent());
  if (!parent) return 1;
  const CVector& scale = parent->GetScale();
  const CVector size((GetBounds().max.x - GetBounds().min.x) * scale.x, (GetBounds().max.y - GetBounds().min.y) * scale.y,
                     (GetBounds().max.z - GetBounds().min.z) * scale.z);
  bool grew = false;
  for (int axis = 0; axis < 3; ++axis) {
    float* extent = axis == 0 ? &extents.x : axis == 1 ? &extents.y : &extents.z;
    const float s = axis == 0 ? size.x : axis == 1 ? size.y : size.z;
    // The extents only grow, so a cloud that pulses does not regrid its parent each time: from 4,
    // a size of 6 gives 6, and a later 5 leaves it at 6.
    if (s > *extent) {
      *extent = s;
      grew = true;
    }
  }
  SceneGraph* sg = GetSceneGraph();
  if (!sg) return 1;
  if (grew && sg->IsNodeInGrid(parent)) sg->AddToRegridList(parent);
  // Runs on each due Think, grown or not, and marks every ancestor below the scene root so that
  // their bounds take in the new box.
  for (SgNode* n = parent; n && !n->IsSceneRoot(); n = FromObject(n->GetParent())) {
    n->SetBoundsDirty(true);
    sg->AddToXFormList(n);
  }
  return 1;
}

int SgParticlesNode::Render(const NodeRenderParams*) {
  if (!RenderOn() || GetModelHandle() < 0 || Hidden(this)) return 0;
  if (SgNode* parent = FromObject(GetParent())) {
    SgNode* grandparent = FromObject(parent->GetParent());
    // Only a grandparent of exactly the model node class is asked; a class derived from it does
    // not match.
    if (grandparent && grandparent->GetClass() == &SgModelNode::StaticClass() && Hidden(grandparent)) return 0;
  }
  if (ParticlesServer* server = Server(this)) {
    ParticleRenderRecord record{&GetWorldMatrix(), this};
    server->RenderItem(GetModelHandle(), &record);
  }
  return 1;
}

// Must agree with what SaveToMemory writes: a base part of 100 bytes and an instance of 40 make
// 100 + 8 + 40 = 148.
int SgParticlesNode::GetSaveSize() const {
  return SgNode::GetSaveSize() + kStateHeader + (instance ? instance->GetSavedSize() : 0);
}

void SgParticlesNode::SaveToMemory(void* out) const {
  SgNode::SaveToMemory(out);
  auto* at = static_cast<uint8_t*>(out) + SgNode::GetSaveSize();
  const int32_t saved = instance ? instance->GetSavedSize() : 0;
  // The header is written even without an instance, with a record size of 0, so the loader finds
  // the same layout.
  PutI32(at, kStateHeader);
  PutI32(at + 4, saved);
  if (instance) instance->Save(at + kStateHeader);
}

void SgParticlesNode::LoadFromMemory(const void* in, size_t size, int* used) {
  int baseUsed = 0;
  SgNode::LoadFromMemory(in, size, &baseUsed);
  // Set before the particle part is checked, so if that part is refused the caller still continues
  // right after the base part.
  if (used) *used = baseUsed;
  m_pendingState.clear();
  if (baseUsed <= 0 || static_cast<size_t>(baseUsed) > size) return;
  const auto* at = static_cast<const uint8_t*>(in) + baseUsed;
  const size_t rest = size - static_cast<size_t>(baseUsed);
  if (rest < static_cast<size_t>(kStateHeader) || GetI32(at) != kStateHeader) return;
  const int32_t saved = GetI32(at + 4);
  // The record must fit the bytes left in the block.
  if (saved < 0 || static_cast<size_t>(saved) > rest - kStateHeader) return;
  // The bytes are copied because the instance may not exist yet; they wait here until
  // ApplyPendingState finds one.
  m_pendingState.assign(at + kStateHeader, at + kStateHeader + saved);
  if (used) *used = baseUsed + kStateHeader + saved;
  ApplyPendingState();
}

void SgParticlesNode::ApplyPendingState() {
  // Without an instance the bytes are kept for a later call. Once loaded they are cleared, so a
  // state is applied only once.
  if (!instance || m_pendingState.empty()) return;
  instance->Load(m_pendingState.data(), m_pendingState.size());
  m_pendingState.clear();
}

void SgParticlesNode::ResolveLinks() {
  SgNode::ResolveLinks();
  const int bits = GetRegistration();
  if (bits == 0 || bits == 1) {
    // The instance is made as the node registers again with the server.
    SetRegistration(bits | kRegDataServer);
  }
  UpdateXForms(true, true);
}

}  // namespace tln
