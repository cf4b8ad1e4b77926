// Packets: growth, limits, pushes and pops, the received-bytes reader and the script methods.
#include "engine/network/NetPacket.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/maths.h"
#include "engine/core/Log.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lua.h"

namespace tln {
namespace {

// Names the source in the log lines that the refused pushes, pops and position writes below
// produce.
constexpr const char* kLogSource = "NetPacket.cpp";

void LogError(const char* text) { KernelLog(kLogSource, 0, text, kLogError); }

// Builds the number byte by byte, lowest first, so the host's own byte order doesn't matter: 0A 00
// 00 00 gives 10. Each byte is widened to unsigned before its shift, because a byte of 0x80 or
// more shifted by 24 would not fit a signed int.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// The range test is written as a negation so that NaN, which fails both comparisons, also gives 0.
// The bounds lie just inside the 64-bit range, as converting a double beyond it is undefined.
// Truncation goes toward zero: 3.9 gives 3 and -3.9 gives -3.
int64_t NetScriptInteger(double value) {
  if (!(value > -9.2e18 && value < 9.2e18)) return 0;
  return static_cast<int64_t>(value);
}

// The storage starts with the same 64 bytes that m_capacity claims, and the length field says 6,
// the header alone. The two have to match, since the inline PushBytes checks the capacity and not
// the vector's size.
NetPacket::NetPacket() : m_bytes(kGrowStep, 0) { WriteLength(); }

// Copies the bytes up to the source's capacity, which may be less than its storage. The cursor
// comes along, so a half-read packet is copied half-read. The script block and the watch slot stay
// null in the copy: they belong to the source, and the copy's end must not clear them.
NetPacket::NetPacket(const NetPacket& other)
    : IScriptable(other),
      m_bytes(other.Data(), other.Data() + other.m_capacity),
      m_capacity(other.m_capacity),
      m_length(other.m_length),
      m_cursor(other.m_cursor) {}

// Clears the pointer kept in the script's userdata, so a script value that outlives the packet
// finds null instead of a freed object. Then it tells whoever set the watch slot that the packet
// is gone.
NetPacket::~NetPacket() {
  if (m_ownedBlock) std::memset(m_ownedBlock, 0, sizeof(IScriptable*));
  if (m_watch) *m_watch = nullptr;
}

// The type is read as signed 16 bits, so stored bytes FF FF come back as -1.
int NetPacket::GetType() const {
  return static_cast<int16_t>(static_cast<uint16_t>(m_bytes[0] | m_bytes[1] << 8));
}

// Keeps the low 16 bits: a type of 65535 is stored as FF FF and GetType then returns -1.
void NetPacket::SetType(int type) {
  m_bytes[0] = static_cast<uint8_t>(type);
  m_bytes[1] = static_cast<uint8_t>(type >> 8);
}

// Pushes change m_length alone, so the length bytes in the header lag behind until Data calls
// this. It can be const because m_bytes is mutable. Code that reads m_bytes directly can't rely on
// bytes 2 to 5.
void NetPacket::WriteLength() const {
  const auto length = static_cast<uint32_t>(m_length);
  for (int i = 0; i < 4; ++i) m_bytes[2 + i] = static_cast<uint8_t>(length >> (8 * i));
}

bool NetPacket::Reserve(int n) {
  if (n < 0) return false;
  // Overwriting in the middle needs no room and leaves the length alone.
  if (m_cursor + n <= m_length) return true;
  const int grown = m_cursor + n;  // the cursor never passes the length
  if (grown > m_capacity) {
    // Goes to the next 64-byte step above the needed size: with the cursor at 6, 58 more bytes
    // still fit the first 64, while 59 make 65, and 65 / 64 + 1 gives 2 steps, 128. The limit is
    // checked before any member changes, so a refusal leaves the packet as it was.
    const int capacity = (grown / kGrowStep + 1) * kGrowStep;
    if (capacity > kMaxSize) return false;
    m_capacity = capacity;
    // The storage grows geometrically beneath the stepped capacity, so a packet built field by
    // field copies its bytes a few times, not once a step.
    if (static_cast<size_t>(capacity) > m_bytes.size()) {
      // Doubles the storage, raises it to the new capacity if doubling falls short, and caps it at
      // kMaxSize. The capacity was checked against the same limit, so the cap can't push the
      // storage below it.
      size_t storage = m_bytes.size() * 2;
      if (storage < static_cast<size_t>(capacity)) storage = static_cast<size_t>(capacity);
      if (storage > static_cast<size_t>(kMaxSize)) storage = kMaxSize;
      m_bytes.resize(storage, 0);
    }
  }
  // The length now covers bytes that are not written yet. The caller has to fill them and move the
  // cursor by the same n.
  m_length = grown;
  return true;
}

// PushBytes comes here when n is negative or the bytes pass the capacity. Reserve turns a negative
// n down, so that case is logged as lack of space too.
bool NetPacket::PushBytesGrowing(const void* bytes, int n) {
  if (!Reserve(n)) {
    LogError("Out of space.");
    return false;
  }
  if (n > 0) std::memcpy(m_bytes.data() + m_cursor, bytes, static_cast<size_t>(n));
  m_cursor += n;
  return true;
}

// All or nothing, and nothing is logged. The cursor starts behind the header, so the type and
// length are never popped as fields. Pushing and popping share this cursor: a packet just built
// has it at the end and yields nothing until SetData puts it back to 6.
bool NetPacket::PopBytes(void* out, int n) {
  if (n < 0 || m_length < m_cursor + n) return false;
  if (n > 0) std::memcpy(out, m_bytes.data() + m_cursor, static_cast<size_t>(n));
  m_cursor += n;
  return true;
}

bool NetPacket::PushString(const char* text, size_t size) {
  // Checked before the size is narrowed to the single count byte, where 256 would become 0.
  if (size > static_cast<size_t>(kMaxString)) {
    LogError(FormatStr("Can't push a string of %zu bytes: at most %d fit a packet's string.", size, kMaxString).c_str());
    return false;
  }
  // Reserves the count byte and the text together, so a refused string leaves no lone count byte
  // behind. "abc" takes 4 bytes: 3, then the letters. No terminator is written, so zero bytes
  // inside the text survive.
  if (!Reserve(static_cast<int>(size) + 1)) {
    LogError("Out of space.");
    return false;
  }
  m_bytes[static_cast<size_t>(m_cursor)] = static_cast<uint8_t>(size);
  if (size) std::memcpy(m_bytes.data() + m_cursor + 1, text, size);
  m_cursor += static_cast<int>(size) + 1;
  return true;
}

bool NetPacket::PopString(std::string& out) {
  out.clear();
  if (m_cursor >= m_length) {
    LogError("Out of data.");
    return false;
  }
  // The count byte is consumed before the text is checked. When fewer than count bytes remain, the
  // cursor stays just behind the count byte and out stays empty.
  const int count = m_bytes[static_cast<size_t>(m_cursor)];
  ++m_cursor;
  if (count == 0) return true;
  if (m_length < m_cursor + count) {
    LogError("Out of data.");
    return false;
  }
  out.assign(reinterpret_cast<const char*>(m_bytes.data() + m_cursor), static_cast<size_t>(count));
  m_cursor += count;
  return true;
}

bool NetPacket::SetBytes(int position, const void* bytes, int n) {
  // Compares by subtraction because position + n could overflow, while m_length - n can't once n
  // is known not to be negative. In a packet of 10 bytes, 4 bytes fit at position 6 but not at 7.
  if (position < 0 || n < 0 || position > m_length - n) {
    LogError(FormatStr("Can't set %d bytes at position %d of a packet of %d bytes.", n, position, m_length).c_str());
    return false;
  }
  // Positions count from the start of the packet, header included, and neither the cursor nor the
  // length moves. Anything written over bytes 2 to 5 is replaced the next time Data is called.
  std::memcpy(m_bytes.data() + position, bytes, static_cast<size_t>(n));
  return true;
}

long NetPacket::FrameLength(const uint8_t* bytes, size_t available) {
  if (available < static_cast<size_t>(kHeaderSize)) return 0;
  // Read as signed, so a field of 0x80000000 or more turns negative and falls under the first
  // limit. With 8 bytes at hand, a length of 10 gives 0 (wait for more) and a length of 5 gives
  // -1; with 12 at hand, 10 is returned and the last 2 bytes belong to the next packet.
  const auto length = static_cast<int32_t>(ReadU32(bytes + 2));
  if (length < kHeaderSize || length > kMaxSize) return -1;
  return static_cast<size_t>(length) <= available ? length : 0;
}

int NetPacket::SetData(const uint8_t* bytes, size_t available) {
  const long length = FrameLength(bytes, available);
  // Both an incomplete and an impossible packet end here as 0. A caller that must tell them apart
  // has to ask FrameLength.
  if (length <= 0) return 0;
  m_length = static_cast<int>(length);
  // Rounds up to whole steps: 64 stays 64 and 70 becomes 128. The storage never shrinks here, so a
  // reused packet keeps the room it has.
  m_capacity = (m_length + kGrowStep - 1) / kGrowStep * kGrowStep;
  // The storage always holds the whole capacity.
  if (static_cast<size_t>(m_capacity) > m_bytes.size()) m_bytes.resize(static_cast<size_t>(m_capacity), 0);
  std::memcpy(m_bytes.data(), bytes, static_cast<size_t>(length));
  m_cursor = kHeaderSize;
  return m_length;
}

// Leaves one value on the stack either way: the new userdata, or nil. The packet must come from
// new, since on failure it is deleted at once, and the caller must not touch it afterwards.
void NetPacket::PushScriptOwned(lua_State* L) {
  const int top = lua_gettop(L);
  IScriptable::CreateScriptObject(true, L);
  if (lua_gettop(L) == top + 1) {
    // Remembering the block marks the packet as the script's, and gives the destructor the place
    // to clear.
    m_ownedBlock = lua_touserdata(L, -1);
  } else {
    lua_settop(L, top);
    delete this;
    lua_pushnil(L);
  }
}

void NetPacket::OnScriptGC() {
  if (!m_ownedBlock) return;  // the engine's: its owner ends it
  delete this;
}

// ---- Script methods ---------------------------------------------------------------------
namespace {

NetPacket* Self(lua_State* L) { return GetScriptSelf<NetPacket>(L); }

// The script value at index as a field of type T: booleans as 0 or 1, numbers by truncation.
template <class T>
T FieldValue(lua_State* L, int index) {
  // Booleans need their own case because lua_tonumber gives 0 for them, true included.
  if (lua_isboolean(L, index)) return static_cast<T>(lua_toboolean(L, index) ? 1 : 0);
  const double v = lua_tonumber(L, index);
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    // The detour through unsigned 64 bits keeps the low bits: for a byte field, 300 becomes 44 and
    // -1 becomes 255.
    return static_cast<T>(static_cast<uint64_t>(NetScriptInteger(v)));
  }
}

// The script gets 1 or 0 as a number, not a boolean, or no value when self holds no packet.
template <class T>
int ScriptPush(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  lua_pushnumber(L, p->Push<T>(FieldValue<T>(L, 2)) ? 1 : 0);
  return 1;
}

int ScriptPushBool(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  // Tests the number before any truncation, so 0.5 counts as true here, while FieldValue would
  // make it 0.
  const bool value = lua_isboolean(L, 2) ? lua_toboolean(L, 2) != 0 : lua_tonumber(L, 2) != 0;
  lua_pushnumber(L, p->Push<uint8_t>(value ? 1 : 0) ? 1 : 0);
  return 1;
}

// An exhausted packet yields 0 without a log line, which a script can't tell from a stored 0.
template <class T>
int ScriptPop(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  lua_pushnumber(L, static_cast<lua_Number>(p->Pop<T>()));
  return 1;
}

int ScriptPopBool(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  lua_pushboolean(L, p->Pop<uint8_t>() != 0);
  return 1;
}

template <class T>
int ScriptSet(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  // A scratch packet encodes the value through Push, so it gets the same width and byte order as a
  // pushed field. Its bytes behind the header are then copied into place.
  NetPacket field;
  field.Push<T>(FieldValue<T>(L, 2));
  const auto position = static_cast<int>(NetScriptInteger(lua_tonumber(L, 3)));
  p->SetBytes(position, field.Data() + NetPacket::kHeaderSize, static_cast<int>(sizeof(T)));
  return 0;
}

// A vector or a quaternion: its floats go whole or not at all.
bool PushFloats(NetPacket& p, std::initializer_list<float> values) {
  // Collects the floats aside so that one PushBytes takes or refuses them together. Pushed one by
  // one, a packet near its limit could end with half a vector.
  NetPacket field;
  for (float f : values) field.Push<float>(f);
  return p.PushBytes(field.Data() + NetPacket::kHeaderSize, static_cast<int>(4 * values.size()));
}

// Checks for all the floats first. When too few bytes are left, the cursor and the caller's
// defaults in out stay untouched.
void PopFloats(NetPacket& p, float* out, int count) {
  if (p.GetLength() < p.GetCursor() + 4 * count) {
    LogError("Out of data.");
    return;
  }
  for (int i = 0; i < count; ++i) out[i] = p.Pop<float>();
}

int ScriptPushVector(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  const CVector v = GetVectorArg(L, 2);
  lua_pushnumber(L, PushFloats(*p, {v.x, v.y, v.z}) ? 1 : 0);
  return 1;
}

int ScriptPopVector(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  float f[3] = {0.0f, 0.0f, 0.0f};
  PopFloats(*p, f, 3);
  PushNewCVector(L, CVector(f[0], f[1], f[2]));
  return 1;
}

int ScriptPushQuaternion(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  const Quaternion q = GetQuaternionArg(L, 2);
  lua_pushnumber(L, PushFloats(*p, {q.x, q.y, q.z, q.w}) ? 1 : 0);
  return 1;
}

int ScriptPopQuaternion(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  // Its default values are what the script receives when fewer than 16 bytes are left.
  const Quaternion identity;
  float f[4] = {identity.x, identity.y, identity.z, identity.w};
  PopFloats(*p, f, 4);
  PushNewQuaternion(L, Quaternion(f[0], f[1], f[2], f[3]));
  return 1;
}

int ScriptPushString(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  // lua_tostring turns a number into a string in place, so it must run before lua_strlen. A value
  // that is neither a string nor a number gives null and is pushed as an empty string, a single 0
  // byte.
  const char* text = lua_tostring(L, 2);
  const size_t size = text ? lua_strlen(L, 2) : 0;
  lua_pushnumber(L, p->PushString(text ? text : "", size) ? 1 : 0);
  return 1;
}

int ScriptPopString(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  std::string text;
  // The result can be ignored: PopString empties text before it can fail, so the script gets an
  // empty string then.
  p->PopString(text);
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int ScriptGetType(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  lua_pushnumber(L, p->GetType());
  return 1;
}

int ScriptSetType(lua_State* L) {
  if (NetPacket* p = Self(L)) p->SetType(static_cast<int>(NetScriptInteger(lua_tonumber(L, 2))));
  return 0;
}

// The copy belongs to the script, even when the packet copied is the engine's, and its collection
// deletes it.
int ScriptClone(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  p->Clone()->PushScriptOwned(L);
  return 1;
}

// The position of the first field, from which scripts count the positions they give the Set
// methods.
int ScriptGetDataStart(lua_State* L) {
  if (!Self(L)) return 0;
  lua_pushnumber(L, NetPacket::kHeaderSize);
  return 1;
}

int ScriptGetMaxSize(lua_State* L) {
  if (!Self(L)) return 0;
  lua_pushnumber(L, NetPacket::kMaxSize);
  return 1;
}

int ScriptGetSize(lua_State* L) {
  NetPacket* p = Self(L);
  if (!p) return 0;
  lua_pushnumber(L, p->GetLength());
  return 1;
}

// Deletes the packet even if the engine owns it. Engine code that hands one to a script learns of
// this through the slot it gave WatchDestruction.
int ScriptRemove(lua_State* L) {
  // The destructor empties every userdata of the packet, so the script's value shows none.
  if (NetPacket* p = Self(L)) delete p;
  return 0;
}

}  // namespace

// The template argument in a row fixes how many bytes the field takes on the wire, so the sender's
// Push row and the receiver's Pop row must agree in width. The row of nulls closes the table.
const ScriptEntry kNetPacketScriptEntries[] = {
    {"GetType", 0, &ScriptGetType, nullptr, "int", "", ""},
    {"SetType", 0, &ScriptSetType, nullptr, "void", "int type", ""},
    {"Clone", 0, &ScriptClone, nullptr, "NetPacket*", "", ""},
    {"GetDataStart", 0, &ScriptGetDataStart, nullptr, "int", "", ""},
    {"GetMaxSize", 0, &ScriptGetMaxSize, nullptr, "int", "", ""},
    {"GetSize", 0, &ScriptGetSize, nullptr, "int", "", ""},
    {"PopBool", 0, &ScriptPopBool, nullptr, "bool", "", ""},
    {"PopChar", 0, &ScriptPop<int8_t>, nullptr, "int", "", ""},
    {"PopByte", 0, &ScriptPop<uint8_t>, nullptr, "int", "", ""},
    {"PopShort", 0, &ScriptPop<int16_t>, nullptr, "int", "", ""},
    {"PopUshort", 0, &ScriptPop<uint16_t>, nullptr, "int", "", ""},
    {"PopInt", 0, &ScriptPop<int32_t>, nullptr, "int", "", ""},
    {"PopUint", 0, &ScriptPop<uint32_t>, nullptr, "int", "", ""},
    {"PopFloat", 0, &ScriptPop<float>, nullptr, "float", "", ""},
    {"PopDouble", 0, &ScriptPop<double>, nullptr, "double", "", ""},
    {"PopVector", 0, &ScriptPopVector, nullptr, "CVector", "", ""},
    {"PopQuaternion", 0, &ScriptPopQuaternion, nullptr, "Quaternion", "", ""},
    {"PopString", 0, &ScriptPopString, nullptr, "const char*", "", ""},
    {"PushBool", 0, &ScriptPushBool, nullptr, "int", "bool value", ""},
    {"PushChar", 0, &ScriptPush<int8_t>, nullptr, "int", "int value", ""},
    {"PushByte", 0, &ScriptPush<uint8_t>, nullptr, "int", "int value", ""},
    {"PushShort", 0, &ScriptPush<int16_t>, nullptr, "int", "int value", ""},
    {"PushUshort", 0, &ScriptPush<uint16_t>, nullptr, "int", "int value", ""},
    {"PushInt", 0, &ScriptPush<int32_t>, nullptr, "int", "int value", ""},
    {"PushUint", 0, &ScriptPush<uint32_t>, nullptr, "int", "int value", ""},
    {"PushFloat", 0, &ScriptPush<float>, nullptr, "int", "float value", ""},
    {"PushDouble", 0, &ScriptPush<double>, nullptr, "int", "double value", ""},
    {"PushVector", 0, &ScriptPushVector, nullptr, "int", "CVector value", ""},
    {"PushQuaternion", 0, &ScriptPushQuaternion, nullptr, "int", "Quaternion value", ""},
    {"PushString", 0, &ScriptPushString, nullptr, "int", "const char* value", ""},
    {"SetByte", 0, &ScriptSet<uint8_t>, nullptr, "void", "int value, int position", ""},
    {"SetBool", 0, &ScriptSet<uint8_t>, nullptr, "void", "bool value, int position", ""},
    {"SetChar", 0, &ScriptSet<int8_t>, nullptr, "void", "int value, int position", ""},
    {"SetShort", 0, &ScriptSet<int16_t>, nullptr, "void", "int value, int position", ""},
    {"SetUshort", 0, &ScriptSet<uint16_t>, nullptr, "void", "int value, int position", ""},
    {"SetInt", 0, &ScriptSet<int32_t>, nullptr, "void", "int value, int position", ""},
    {"SetUint", 0, &ScriptSet<uint32_t>, nullptr, "void", "int value, int position", ""},
    {"SetFloat", 0, &ScriptSet<float>, nullptr, "void", "float value, int position", ""},
    {"Remove", 0, &ScriptRemove, nullptr, "void", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tln
