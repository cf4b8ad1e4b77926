#pragma once
// A network message: a 6-byte header (16-bit type, 32-bit length of the whole packet) and the
// fields the sender pushes and the receiver pops in the same order, little-endian on the wire.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/rtClass.h"
#include "engine/script/Scriptable.h"

namespace tln {

class NetPacket : public IScriptable {
 public:
  static constexpr int kHeaderSize = 6;
  static constexpr int kMaxSize = 65536;
  static constexpr int kGrowStep = 64;
  static constexpr int kMaxString = 255;
  // Packet types below this belong to the system.
  static constexpr int kFirstUserType = 10;
  static constexpr int kTypeAnnounce = 1;
  static constexpr int kTypeClose = 3;

  NetPacket();
  NetPacket(const NetPacket& other);
  NetPacket& operator=(const NetPacket&) = delete;
  ~NetPacket() override;
  TLN_DECLARE_CLASS()

  int GetType() const;
  void SetType(int type);
  int GetLength() const { return m_length; }
  // The room the packet grows into, in 64-byte steps up to 65536.
  int GetCapacity() const { return m_capacity; }
  int GetCursor() const { return m_cursor; }
  // The wire bytes, the length field brought up to date first.
  const uint8_t* Data() const {
    WriteLength();
    return m_bytes.data();
  }

  // Room for n bytes at the cursor; false (nothing changed) when the packet would pass 65536.
  bool Reserve(int n);
  // Appends (or overwrites at the cursor) n raw bytes; false with "Out of space." logged.
  bool PushBytes(const void* bytes, int n) {
    // Within the capacity nothing grows: the common case of a packet built field by field.
    if (n >= 0 && m_cursor + n <= m_capacity) {
      __builtin_memcpy(m_bytes.data() + m_cursor, bytes, static_cast<size_t>(n));
      m_cursor += n;
      if (m_cursor > m_length) m_length = m_cursor;
      return true;
    }
    return PushBytesGrowing(bytes, n);
  }
  // Reads n bytes at the cursor and advances it; false (cursor kept) when fewer are left.
  bool PopBytes(void* out, int n);
  // A count byte and the bytes; texts above 255 bytes are refused with a logged line.
  bool PushString(const char* text, size_t size);
  // The next string, or false with "Out of data." logged (out empty).
  bool PopString(std::string& out);
  // Writes n bytes at a position inside the packet; refused with a logged line elsewhere.
  bool SetBytes(int position, const void* bytes, int n);

  template <class T>
  bool Push(T value);
  template <class T>
  T Pop();

  // The length of the whole packet at the start of bytes: 0 while more bytes are needed, -1
  // when the length field cannot belong to a packet (below 6 or above 65536).
  static long FrameLength(const uint8_t* bytes, size_t available);
  // Takes one whole packet from received bytes: its length, or 0 (nothing changed) when the
  // bytes do not start with a whole packet of at most `available` bytes.
  int SetData(const uint8_t* bytes, size_t available);
  NetPacket* Clone() const { return new NetPacket(*this); }

  // Pushes a new userdata that owns the packet: its collection deletes it.
  void PushScriptOwned(lua_State* L);
  void OnScriptGC() override;
  // While set, the slot is nulled when the packet is destroyed (a script may remove a packet it
  // is handed).
  void WatchDestruction(NetPacket** slot) { m_watch = slot; }

 private:
  bool PushBytesGrowing(const void* bytes, int n);
  void WriteLength() const;

  mutable std::vector<uint8_t> m_bytes;  // its size is the storage, at least the capacity
  int m_capacity = kGrowStep;
  int m_length = kHeaderSize;
  int m_cursor = kHeaderSize;
  void* m_ownedBlock = nullptr;  // the block of the script-owned userdata, if any
  NetPacket** m_watch = nullptr;
};

template <class T>
bool NetPacket::Push(T value) {
  uint8_t raw[sizeof(T)];
  if constexpr (sizeof(T) == 1) {
    raw[0] = static_cast<uint8_t>(value);
  } else {
    std::make_unsigned_t<T> bits;
    static_assert(sizeof bits == sizeof value);
    __builtin_memcpy(&bits, &value, sizeof bits);
    // On a little-endian host the value's own bytes are the wire's: one whole store, which the
    // copy below reads back at once (bytes stored piecewise stall that read).
    if constexpr (std::endian::native == std::endian::little) {
      __builtin_memcpy(raw, &bits, sizeof raw);
    } else {
      for (size_t i = 0; i < sizeof(T); ++i) raw[i] = static_cast<uint8_t>(bits >> (8 * i));
    }
  }
  return PushBytes(raw, sizeof raw);
}

template <class T>
T NetPacket::Pop() {
  uint8_t raw[sizeof(T)];
  if (!PopBytes(raw, sizeof raw)) return T{};
  uint64_t wide = 0;
  for (size_t i = 0; i < sizeof(T); ++i) wide |= static_cast<uint64_t>(raw[i]) << (8 * i);
  const auto bits = static_cast<std::make_unsigned_t<T>>(wide);
  T value;
  __builtin_memcpy(&value, &bits, sizeof value);
  return value;
}

// Floats travel as their bits.
template <>
inline bool NetPacket::Push<float>(float value) {
  uint32_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  return Push<uint32_t>(bits);
}
template <>
inline bool NetPacket::Push<double>(double value) {
  uint64_t bits;
  __builtin_memcpy(&bits, &value, sizeof bits);
  return Push<uint64_t>(bits);
}
template <>
inline float NetPacket::Pop<float>() {
  const uint32_t bits = Pop<uint32_t>();
  float value;
  __builtin_memcpy(&value, &bits, sizeof value);
  return value;
}
template <>
inline double NetPacket::Pop<double>() {
  const uint64_t bits = Pop<uint64_t>();
  double value;
  __builtin_memcpy(&value, &bits, sizeof value);
  return value;
}

extern const ScriptEntry kNetPacketScriptEntries[];
inline const Class* NetPacketParentClass() { return &IScriptable::StaticClass(); }
inline constinit Class g_classNetPacket =
    MakeClass("NetPacket", sizeof(NetPacket), &CreateInstance<NetPacket>, &NetPacketParentClass, kNetPacketScriptEntries);
inline Class& NetPacket::StaticClass() { return g_classNetPacket; }

// The script's number as an integer of the field's width: truncated toward zero through a
// 64-bit integer, whose low bits are kept; values beyond it (and NaN) give 0.
int64_t NetScriptInteger(double value);

}  // namespace tln
