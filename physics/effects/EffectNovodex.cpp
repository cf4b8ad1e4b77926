/*
 * Keeps particle records of a caller-chosen layout in a fixed pool and chains the emitted ones
 * through a pointer field inside each record. A record is first taken from the pool, then put at
 * the head of the chain by EmitParticle; FreeParticle unlinks it and gives it back. Save writes
 * settings, name and records to a flat byte block, and the constructor taking such a block checks
 * it before using its contents. Both rely on the same byte offsets, so they must change together.
 */
#include "physics/effects/EffectNovodex.h"

#include <algorithm>
#include <cstring>

#include "physics/primitives/RecordBytes.h"

namespace tln {

namespace {

uint8_t* PutBytes(uint8_t* at, const void* value, size_t size) {
  std::memcpy(at, value, size);
  return at + size;
}

// Writes the low byte first whatever the machine's byte order: 164 becomes the bytes 164, 0, 0, 0.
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
  // Reached when the link fits: with a stride of 172 a link at 164 passes, as 164 + 8 = 172, and
  // one at 165 leaves the pool uninitialised.
  m_pool.Init(capacity, stride);
}

namespace {
// The fixed part of a saved record, before its name.
constexpr size_t kFixedPart = 164;
// Record sizes and pool capacities beyond these are not a particle system's.
constexpr int32_t kMaxStride = 1 << 16;
constexpr int32_t kMaxCapacity = 1 << 20;
// A field of width bytes at offset lies inside a record of stride bytes, or is absent (-1).
bool FieldFits(int32_t offset, int32_t width, int32_t stride) {
  return offset == -1 || (offset >= 0 && static_cast<int64_t>(offset) + width <= stride);
}
}  // namespace

// Adds up what the record's own counts say, so at least the 164 fixed bytes must be readable. A
// name of 3 characters and two records of 172 bytes give 164 + 3 + 1 + 344 = 512. Counts out of
// range give 164, one byte fewer than the constructor accepts.
size_t cEffectNovodex::ClaimedRecordSize(const void* record) {
  RecordReader in(record, kFixedPart);
  if (!record || in.U32(0) != static_cast<uint32_t>(kRecordWord)) return 0;
  const uint32_t n = in.U32(4), stride = in.U32(60), used = in.U32(84);
  if (n >= kResourceNameSize || stride > uint32_t(kMaxStride) || used > uint32_t(kMaxCapacity)) return kFixedPart;
  return kFixedPart + n + 1 + size_t(used) * stride;
}

// The checks run in order and the first failure sets reason, which turns the later ones off; the
// saved values reach the members after the last check, so a refused block leaves the defaults.
cEffectNovodex::cEffectNovodex(const void* record, size_t size, const char** refusal)
    : m_positionOffset(-1), m_velocityOffset(-1), m_lifeOffset(-1), m_initialLifeOffset(-1), m_linkOffset(-1) {
  if (refusal) *refusal = nullptr;
  m_pool.Init(0, 0);
  RecordReader in(record, size);
  const char* reason = nullptr;
  if (!in.Has(0, kFixedPart + 1)) {
    reason = "record shorter than its fixed part";
  } else if (in.U32(0) != static_cast<uint32_t>(kRecordWord)) {
    reason = "unknown record word";
  }
  const auto n = reason ? 0 : in.U32(4);
  const auto stride = static_cast<int32_t>(reason ? 0 : in.U32(60));
  int32_t offsets[5] = {};
  for (int i = 0; i < 5 && !reason; ++i) offsets[i] = static_cast<int32_t>(in.U32(64 + 4 * size_t(i)));
  const auto used = static_cast<int32_t>(reason ? 0 : in.U32(84));
  const auto capacity = static_cast<int32_t>(reason ? 0 : in.U32(92));
  // The name must end exactly at byte n with no zero before it, so that its length agrees with the
  // n from which the start of the records is worked out.
  if (!reason && (n >= kResourceNameSize || !in.Has(kFixedPart, size_t(n) + 1) || in.U8(kFixedPart + n) != 0 ||
                  std::memchr(in.At(kFixedPart), 0, n) != nullptr)) {
    reason = "name not within the record";
  }
  if (!reason && (stride <= 0 || stride > kMaxStride)) reason = "record stride";
  // The link is a pointer of the caller's record: all of its 8 bytes inside the stride.
  if (!reason && (offsets[4] < 0 || static_cast<int64_t>(offsets[4]) + int64_t(sizeof(void*)) > stride)) {
    reason = "link outside the record";
  }
  if (!reason && !(FieldFits(offsets[0], 12, stride) && FieldFits(offsets[1], 12, stride) &&
                   FieldFits(offsets[2], 4, stride) && FieldFits(offsets[3], 4, stride))) {
    reason = "field outside the record";
  }
  if (!reason && (capacity < 0 || capacity > kMaxCapacity)) reason = "pool capacity";
  if (!reason && (used < 0 || used > capacity)) reason = "more records in use than the pool holds";
  const size_t recordsAt = kFixedPart + n + 1;
  if (!reason && !in.Has(recordsAt, size_t(used) * size_t(stride))) reason = "records beyond the given bytes";
  float values[26] = {};
  if (!reason) {
    in.Floats(8, values, 13);
    in.Floats(100, values + 13, 10);
    in.Floats(148, values + 23, 2);
    if (!in.Ok()) reason = "value not finite";
  }
  if (reason) {
    if (refusal) *refusal = reason;
    return;
  }
  // The values sit in reading order: 0-2 origin, 3-5 scale, 6-9 rotation, 10-12 position, 13-22
  // fluid, 23 radius, 24 threshold.
  m_frameOrigin = CVector(values[0], values[1], values[2]);
  m_frameScale = CVector(values[3], values[4], values[5]);
  std::memcpy(m_frameRotation, values + 6, sizeof m_frameRotation);
  m_position = CVector(values[10], values[11], values[12]);
  std::memcpy(m_fluid, values + 13, sizeof m_fluid);
  m_particleRadius = values[23];
  m_threshold = values[24];
  // Save stores m_method, which is 1 or 2, while the setter takes 0 or 1: a saved 2 is passed as 0
  // and becomes 2 again.
  SetSimulationMethod(static_cast<int32_t>(in.U32(140)) == 1 ? 1 : 0);
  SetDepthSmoothing(static_cast<int32_t>(in.U32(156)));
  SetSilhouetteSmoothing(static_cast<int32_t>(in.U32(160)));
  // Set before the loop below, since EmitParticle writes links at m_linkOffset.
  m_positionOffset = offsets[0];
  m_velocityOffset = offsets[1];
  m_lifeOffset = offsets[2];
  m_initialLifeOffset = offsets[3];
  m_linkOffset = offsets[4];
  SetName(reinterpret_cast<const char*>(in.At(kFixedPart)));
  m_pool.Init(capacity, stride);
  // Saved link bytes are never followed: each record is linked anew.
  for (int32_t i = 0; i < used; ++i) {
    void* copy = m_pool.Alloc();
    if (!copy) break;
    // Copied before it is emitted, or the saved link bytes would overwrite the new link.
    std::memcpy(copy, in.At(recordsAt + size_t(i) * size_t(stride)), size_t(stride));
    EmitParticle(copy);
  }
  if (in.U8(97) != 0) Activate();
}

// The link need not be aligned inside the caller's record (172-byte records keep it at 164).
void* cEffectNovodex::LinkOf(void* record) const {
  void* link = nullptr;
  std::memcpy(&link, static_cast<uint8_t*>(record) + m_linkOffset, sizeof link);
  return link;
}

void cEffectNovodex::SetLink(void* record, void* link) const {
  std::memcpy(static_cast<uint8_t*>(record) + m_linkOffset, &link, sizeof link);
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

// The record must not be in the list already: emitting the head a second time would link it to
// itself, and a walk would not end.
void* cEffectNovodex::EmitParticle(void* record) {
  if (!record) return nullptr;
  SetLink(record, m_head);
  m_head = record;
  return record;
}

// previous must be the record whose link leads to this one, or null for the head. In the list C,
// B, A, freeing B with previous C links C to A and leaves the head at C. The link is read before
// the pool gets the record back.
void cEffectNovodex::FreeParticle(void* previous, void* record) {
  if (!record) return;
  void* next = LinkOf(record);
  if (previous) SetLink(previous, next);
  if (m_head == record) m_head = next;
  m_pool.Free(record);
}

// Stops at the first failed allocation and returns the part copied so far. Records are copied by
// the target's element size, so both pools must share one stride.
void* cEffectNovodex::CopyChain(cPool& into, void* head) const {
  void* newHead = nullptr;
  void* tail = nullptr;
  for (void* r = head; r; r = LinkOf(r)) {
    void* copy = into.Alloc();
    if (!copy) break;
    std::memcpy(copy, r, static_cast<size_t>(into.GetElementSize()));
    // Without this a copy cut short would end in a link into the old pool.
    SetLink(copy, nullptr);
    if (tail) {
      SetLink(tail, copy);
    } else {
      newHead = copy;
    }
    tail = copy;
  }
  return newHead;
}

// Carries over the records reachable from m_head, possibly to new places: pointers held from
// before the call must give way to the returned chain. An empty list returns null after growing
// too, so GetCapacity tells whether it grew.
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
  // A failed growth falls back to the former capacity, so the kept records have a pool to return
  // to.
  if (m_pool.GetCapacity() == 0) m_pool.Init(before, kept.GetElementSize());
  m_head = CopyChain(m_pool, keptHead);
  return m_head;
}

// 165 is the 164 fixed bytes and the name's terminator; the buffer given to Save must hold at
// least the size returned here.
int32_t cEffectNovodex::GetSaveSize() {
  const auto n = static_cast<int32_t>(std::strlen(m_name));
  return n + 165 + m_pool.GetCount() * m_pool.GetElementSize();
}

void cEffectNovodex::Save(void* record) {
  if (!record) return;
  auto* at = static_cast<uint8_t*>(record);
  const auto n = static_cast<int32_t>(std::strlen(m_name));
  // Clears the fixed part, so the bytes skipped below are saved as zeros.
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
  at[1] = m_active ? 1 : 0;
  at += 4;  // no buffers, the active flag, two bytes unwritten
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
