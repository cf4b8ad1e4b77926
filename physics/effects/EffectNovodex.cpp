#include "physics/effects/EffectNovodex.h"

#include <algorithm>
#include <cstring>

namespace tln {

namespace {

uint8_t* PutBytes(uint8_t* at, const void* value, size_t size) {
  std::memcpy(at, value, size);
  return at + size;
}

uint8_t* PutInt(uint8_t* at, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 24)};
  return PutBytes(at, bytes, 4);
}

uint8_t* PutFloat(uint8_t* at, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return PutInt(at, static_cast<int32_t>(bits));
}

}  // namespace

cEffectNovodex::cEffectNovodex(int32_t capacity, int32_t stride, int32_t positionOffset, int32_t velocityOffset,
                               int32_t lifeOffset, int32_t initialLifeOffset, int32_t linkOffset)
    : m_positionOffset(positionOffset),
      m_velocityOffset(velocityOffset),
      m_lifeOffset(lifeOffset),
      m_initialLifeOffset(initialLifeOffset),
      m_linkOffset(linkOffset) {
  // The link is a pointer of the caller's record: it must lie wholly inside one.
  if (linkOffset < 0 || stride < 0 || static_cast<int64_t>(linkOffset) + static_cast<int64_t>(sizeof(void*)) > stride)
    return;
  m_pool.Init(capacity, stride);
}

void*& cEffectNovodex::LinkOf(void* record) const {
  return *reinterpret_cast<void**>(static_cast<uint8_t*>(record) + m_linkOffset);
}

void cEffectNovodex::SetFrameRotation(float x, float y, float z, float w) {
  m_frameRotation[0] = x;
  m_frameRotation[1] = y;
  m_frameRotation[2] = z;
  m_frameRotation[3] = w;
}

Quaternion cEffectNovodex::GetFrameRotation() {
  return Quaternion(m_frameRotation[0], m_frameRotation[1], m_frameRotation[2], m_frameRotation[3]);
}

void cEffectNovodex::SetSimulationMethod(int32_t method) {
  if (method == 0) m_method = 2;
  if (method == 1) m_method = 1;
}

void cEffectNovodex::SetDepthSmoothing(int32_t value) { m_depthSmoothing = std::clamp(value, 0, 10); }
void cEffectNovodex::SetSilhouetteSmoothing(int32_t value) { m_silhouetteSmoothing = std::clamp(value, 0, 10); }

void* cEffectNovodex::EmitParticle(void* record) {
  if (!record) return nullptr;
  LinkOf(record) = m_head;
  m_head = record;
  return record;
}

void cEffectNovodex::FreeParticle(void* previous, void* record) {
  if (!record) return;
  void* next = LinkOf(record);
  if (previous) LinkOf(previous) = next;
  if (m_head == record) m_head = next;
  m_pool.Free(record);
}

void* cEffectNovodex::CopyChain(cPool& into, void* head) const {
  void* newHead = nullptr;
  void* tail = nullptr;
  for (void* r = head; r; r = LinkOf(r)) {
    void* copy = into.Alloc();
    if (!copy) break;
    std::memcpy(copy, r, static_cast<size_t>(into.GetElementSize()));
    LinkOf(copy) = nullptr;
    if (tail) {
      LinkOf(tail) = copy;
    } else {
      newHead = copy;
    }
    tail = copy;
  }
  return newHead;
}

void* cEffectNovodex::SetCapacity(int32_t capacity) {
  if (capacity <= m_pool.GetCapacity()) return nullptr;
  // The chain is copied out in its order and back into this pool once it has grown, so the
  // list reads as it did.
  cPool kept;
  kept.Init(m_pool.GetCount() > 0 ? m_pool.GetCount() : 1, m_pool.GetElementSize());
  if (kept.GetCapacity() == 0) return nullptr;
  void* keptHead = CopyChain(kept, m_head);
  const int32_t before = m_pool.GetCapacity();
  m_pool.Init(capacity, kept.GetElementSize());
  if (m_pool.GetCapacity() == 0) m_pool.Init(before, kept.GetElementSize());
  m_head = CopyChain(m_pool, keptHead);
  return m_head;
}

int32_t cEffectNovodex::GetSaveSize() {
  const auto n = static_cast<int32_t>(std::strlen(m_name));
  return n + 165 + m_pool.GetCount() * m_pool.GetElementSize();
}

void cEffectNovodex::Save(void* record) {
  if (!record) return;
  auto* at = static_cast<uint8_t*>(record);
  const auto n = static_cast<int32_t>(std::strlen(m_name));
  std::memset(at, 0, 165);
  at = PutInt(at, kRecordWord);
  at = PutInt(at, n);
  const CVector vectors[3] = {m_frameOrigin, m_frameScale, CVector()};
  for (int i = 0; i < 2; ++i) {
    at = PutFloat(at, vectors[i].x);
    at = PutFloat(at, vectors[i].y);
    at = PutFloat(at, vectors[i].z);
  }
  for (float r : m_frameRotation) at = PutFloat(at, r);
  at = PutFloat(at, m_position.x);
  at = PutFloat(at, m_position.y);
  at = PutFloat(at, m_position.z);
  at = PutInt(at, m_pool.GetElementSize());
  at = PutInt(at, m_positionOffset);
  at = PutInt(at, m_velocityOffset);
  at = PutInt(at, m_lifeOffset);
  at = PutInt(at, m_initialLifeOffset);
  at = PutInt(at, m_linkOffset);
  at = PutInt(at, m_pool.GetCount());
  at = PutInt(at, 0);  // no simulation buffers
  at = PutInt(at, m_pool.GetCapacity());
  at += 4;  // no buffers, not active, two bytes unwritten
  for (float v : m_fluid) at = PutFloat(at, v);
  at = PutInt(at, m_method);
  at += 4;  // keep particles off, three bytes unwritten
  at = PutFloat(at, m_particleRadius);
  at = PutFloat(at, m_threshold);
  at = PutInt(at, m_depthSmoothing);
  at = PutInt(at, m_silhouetteSmoothing);
  at = PutBytes(at, m_name, static_cast<size_t>(n) + 1);
  // The records in the pool's order of use, their links cleared: an address means nothing saved.
  if (!m_pool.Begin()) return;
  const auto stride = static_cast<size_t>(m_pool.GetElementSize());
  for (void* r = m_pool.Next(); r; r = m_pool.Next()) {
    std::memcpy(at, r, stride);
    std::memset(at + m_linkOffset, 0, sizeof(void*));
    at += stride;
  }
}

}  // namespace tln
