// Script file streams.
#include "engine/script/LuaFileStream.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptClasses.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace tln {
namespace {

const char kSource[] = ".\\script\\LuaFileStream";

// Raised by the constructor and lowered by the destructor, so it also counts objects whose stream
// could not be made.
constinit int g_liveStreams = 0;

void LogInfo(unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kLogInfo);
}

// Builds the value from single bytes, lowest first, so the file format does not depend on the
// machine's byte order: 01 02 00 00 gives 1 + 2 * 256 = 513. The casts come before the shifts
// because a byte promoted to int would be shifted into the sign bit by 24.
uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The inverse of GetU32: 513 is stored as 01 02 00 00.
void PutU32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

float FloatFromBits(uint32_t bits) {
  float f;
  // Copying the bytes keeps the exact bit pattern; reading the integer through a float pointer
  // would break the aliasing rules.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t BitsFromFloat(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// A double as a float; values beyond the float range become infinities instead of the
// undefined conversion.
float ToFloat(double d) {
  // NaN fails both comparisons and reaches the cast, which keeps it NaN; 1e39 becomes infinity.
  if (d > static_cast<double>(FLT_MAX)) return HUGE_VALF;
  if (d < -static_cast<double>(FLT_MAX)) return -HUGE_VALF;
  return static_cast<float>(d);
}

// Truncation to 64 bits as the processor's conversion does it: out of range and NaN give the
// lowest value.
int64_t ToInt64(double d) {
  // NaN fails the comparisons and falls through. So does exactly -2^63, for which the fallback is
  // the right value anyway.
  if (d > -9223372036854775808.0 && d < 9223372036854775808.0) return static_cast<int64_t>(d);
  return INT64_MIN;
}

// The stream in argument 1, or null.
LuaFileStream* Self(lua_State* L) { return GetScriptSelf<LuaFileStream>(L); }

void PushText(lua_State* L, const CStr& text) { lua_pushstring(L, text.c_str()); }

void PushVector(lua_State* L, const CVector& v) { PushNewCVector(L, v); }
void PushQuaternion(lua_State* L, const Quaternion& q) { PushNewQuaternion(L, q); }

// ---- script methods -----------------------------------------------------------------------

// The values the stream fills in, as results.
CVector ReadCVectorOf(LuaFileStream& self) {
  CVector v;
  self.ReadVector(v);
  return v;
}

Quaternion ReadQuaternionOf(LuaFileStream& self) {
  Quaternion q;
  self.ReadQuaternion(q);
  return q;
}

// A terminated string: up to the 0 byte (consumed) or the end of the stream.
void ReadTerminated(lua_State* L, fs::FileStream* stream) {
  std::string text;
  char chunk[256];
  for (;;) {
    const unsigned n = stream->Peek(chunk, sizeof chunk);
    if (n == 0) break;
    const void* zero = std::memchr(chunk, 0, n);
    if (zero) {
      const unsigned length = static_cast<unsigned>(static_cast<const char*>(zero) - chunk);
      text.append(chunk, length);
      // The 0 byte is consumed but not appended. It lies at index 255 at most, so length + 1 still
      // fits the chunk.
      stream->Read(chunk, length + 1);
      break;
    }
    text.append(chunk, n);
    // A stream that peeks but does not move would loop for ever.
    if (stream->Read(chunk, n) != n) break;
  }
  lua_pushlstring(L, text.data(), text.size());
}

// count bytes (clamped to what the stream still holds); the string holds those actually read.
void ReadCounted(lua_State* L, LuaFileStream* self, lua_Number wanted) {
  const int asked = luaO_num2int(wanted);
  // Clamping before the allocation keeps a huge request from a script from reserving more than the
  // stream can deliver: 100 asked with 10 bytes left gives 10. Zero and negative requests give "".
  const unsigned count = asked <= 0 ? 0u : std::min(static_cast<unsigned>(asked), self->GetBytesLeft());
  if (count == 0) {
    lua_pushstring(L, "");
    return;
  }
  // Freed also when the push raises the memory error.
  struct Block {
    char* p;
    ~Block() {
      // Script errors travel as exceptions, so this destructor runs on that path too.
      if (p) g_Kernel->m_fnFree(p, nullptr, 0);
    }
  } buffer{static_cast<char*>(g_Kernel->m_fnAlloc(static_cast<size_t>(count) + 1, nullptr, 0))};
  if (!buffer.p) {
    lua_pushstring(L, "");
    return;
  }
  const unsigned got = self->GetStream()->Read(buffer.p, count);
  buffer.p[got] = 0;
  // The length is passed explicitly, so 0 bytes inside the data stay part of the string.
  lua_pushlstring(L, buffer.p, got);
}

int Method_ReadString(lua_State* L) {
  LuaFileStream* self = Self(L);
  if (!self) return 0;
  fs::FileStream* stream = self->GetStream();
  if (!stream) {
    lua_pushstring(L, "");
    return 1;
  }
  // The type of argument 2 picks the way of reading: a number is a byte count, a string goes to
  // ReadToken, and anything else, also a missing argument, reads up to a 0 byte. The text "12" is
  // therefore not taken as a count.
  switch (ext_type(L, 2)) {
    case LUA_TNUMBER:
      ReadCounted(L, self, lua_tonumber(L, 2));
      break;
    case LUA_TSTRING: {
      CStr token;
      stream->ReadToken(token, lua_tostring(L, 2));
      PushText(L, token);
      break;
    }
    default:
      ReadTerminated(L, stream);
      break;
  }
  return 1;
}

// Gives two results, the id and the value. At the end of the stream ReadByte gives 0, which equals
// kValueFloat, so the script receives 0 and 0.0; comparing GetPos with GetSize tells the end from
// a stored zero.
int Method_ReadValue(lua_State* L) {
  LuaFileStream* self = Self(L);
  if (!self) return 0;
  const unsigned id = self->ReadByte();
  lua_pushnumber(L, id);
  switch (id) {
    case LuaFileStream::kValueFloat:
      lua_pushnumber(L, self->ReadFloat());
      break;
    case LuaFileStream::kValueTrue:
      lua_pushboolean(L, 1);
      break;
    case LuaFileStream::kValueFalse:
      lua_pushboolean(L, 0);
      break;
    case LuaFileStream::kValueDictString:
      PushText(L, self->ReadDictString());
      break;
    case LuaFileStream::kValueZero:
      lua_pushnumber(L, 0);
      break;
    case LuaFileStream::kValueVector: {
      CVector v;
      self->ReadVector(v);
      PushVector(L, v);
      break;
    }
    case LuaFileStream::kValueQuaternion: {
      Quaternion q;
      self->ReadQuaternion(q);
      PushQuaternion(L, q);
      break;
    }
    default:
      // The size of an unknown value cannot be known, so nothing is skipped: the position stays
      // right behind the id byte. The 0 pushed below keeps the number of results at two.
      LogInfo(__LINE__, CStr("Error: Unknown type id ") + CStr(id));
      lua_pushnumber(L, 0);
      break;
  }
  return 2;
}

int Method_WriteString(lua_State* L) {
  LuaFileStream* self = Self(L);
  if (!self) return 0;
  // lua_tostring turns a number into its text in the stack slot itself, so the length taken next
  // is that of the text: 12 is written as two characters.
  const char* text = lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER ? lua_tostring(L, 2) : nullptr;
  const size_t length = text ? lua_strlen(L, 2) : 0;
  // Texts longer than a stream can hold are cut to its 32-bit counts.
  unsigned written = length ? self->WriteBytes(text, static_cast<unsigned>(std::min<size_t>(length, 0xFFFFFFFFu)))
                            : 0u;
  // The optional 0 byte is what ReadString without a second argument stops at. It counts in the
  // result: "ab" with a true third argument gives 3.
  if (lua_toboolean(L, 3)) {
    const char zero = 0;
    written += self->WriteBytes(&zero, 1);
  }
  lua_pushnumber(L, written);
  return 1;
}

// Writes the entries from index 1 up to the first one that is not a string, with no separator or
// length between them: {"a", "b", 3, "c"} writes "ab". The result is 1 however much was written,
// also when argument 2 is no table.
int Method_WriteTableOfString(lua_State* L) {
  LuaFileStream* self = Self(L);
  if (!self) return 0;
  Table check;
  if (check.FromStack(L, 2)) {
    for (int i = 1;; ++i) {
      // Each round pushes one value and pops it again on both paths, so the stack does not grow
      // with the table.
      lua_rawgeti(L, 2, i);
      if (lua_type(L, -1) != LUA_TSTRING) {
        lua_pop(L, 1);
        break;
      }
      const size_t length = lua_strlen(L, -1);
      if (length) self->WriteBytes(lua_tostring(L, -1), static_cast<unsigned>(std::min<size_t>(length, 0xFFFFFFFFu)));
      lua_pop(L, 1);
    }
  }
  lua_pushnumber(L, 1);
  return 1;
}

// Texts are read as text (a number as its text, anything else ""), modes, ids and positions
// through the machine's number conversion.
using bind::Method;
// The Method_ entries work on the stack themselves, since they choose by argument type, walk a
// table or give two results. The row of nulls ends the list.
constinit const ScriptEntry kStreamEntries[] = {
    {"Open", 0, &Method<&LuaFileStream::Open>, nullptr, "", "", ""},
    {"OpenOnPackage", 0, &Method<&LuaFileStream::OpenOnPackage>, nullptr, "", "", ""},
    {"OpenOnPackageById", 0, &Method<&LuaFileStream::OpenOnPackageById>, nullptr, "", "", ""},
    {"Close", 0, &Method<&LuaFileStream::Close>, nullptr, "", "", ""},
    {"GetSize", 0, &Method<&LuaFileStream::GetSize>, nullptr, "", "", ""},
    {"GetPos", 0, &Method<&LuaFileStream::GetPos>, nullptr, "", "", ""},
    {"SetPos", 0, &Method<&LuaFileStream::SetPos>, nullptr, "", "", ""},
    {"ReadInt", 0, &Method<&LuaFileStream::ReadInt>, nullptr, "", "", ""},
    {"ReadUInt", 0, &Method<&LuaFileStream::ReadUInt>, nullptr, "", "", ""},
    {"ReadFloat", 0, &Method<&LuaFileStream::ReadFloat>, nullptr, "", "", ""},
    {"ReadByte", 0, &Method<&LuaFileStream::ReadByte>, nullptr, "", "", ""},
    {"ReadCVector", 0, &Method<&ReadCVectorOf>, nullptr, "", "", ""},
    {"ReadQuaternion", 0, &Method<&ReadQuaternionOf>, nullptr, "", "", ""},
    {"ReadString", 0, &Method_ReadString, nullptr, "", "", ""},
    {"ReadDictionary", 0, &Method<&LuaFileStream::ReadDictionary>, nullptr, "", "", ""},
    {"ReadDictString", 0, &Method<&LuaFileStream::ReadDictString>, nullptr, "", "", ""},
    {"ReadValue", 0, &Method_ReadValue, nullptr, "", "", ""},
    {"WriteInt", 0, &Method<&LuaFileStream::WriteInt>, nullptr, "", "", ""},
    {"WriteUInt", 0, &Method<&LuaFileStream::WriteUInt>, nullptr, "", "", ""},
    {"WriteFloat", 0, &Method<&LuaFileStream::WriteFloat>, nullptr, "", "", ""},
    {"WriteByte", 0, &Method<&LuaFileStream::WriteByte>, nullptr, "", "", ""},
    {"WriteString", 0, &Method_WriteString, nullptr, "", "", ""},
    {"WriteTableOfString", 0, &Method_WriteTableOfString, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Passed on as a function and not called here, so the constinit class below needs no run-time
// initialiser and does not depend on the order in which other files' statics are built.
const Class* ParentIScriptable() { return &IScriptable::StaticClass(); }

constinit Class g_classLuaFileStream =
    MakeClass("LuaFileStream", sizeof(LuaFileStream), nullptr, &ParentIScriptable, kStreamEntries);

}  // namespace

Class& LuaFileStream::StaticClass() { return g_classLuaFileStream; }

// ---- the object ---------------------------------------------------------------------------

LuaFileStream::LuaFileStream() {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  if (server) m_stream = server->CreateStream();
  ++g_liveStreams;
}

LuaFileStream::~LuaFileStream() {
  m_dictionary.clear();
  delete m_stream;
  m_stream = nullptr;
  --g_liveStreams;
}

int LuaFileStream::GetLiveCount() { return g_liveStreams; }

// The object must come from new, as in PushNew, and nothing may touch it after this call.
void LuaFileStream::OnScriptGC() {
  // Emptied first: should the userdata be finalized again, it shows no object.
  if (m_userdataBlock) std::memset(m_userdataBlock, 0, sizeof(IScriptable*));
  m_userdataBlock = nullptr;
  Close();
  delete this;
}

// Raises the flag around the base call, so that CreateScriptObject, when reached from there, makes
// the userdata instead of pushing the existing one.
void LuaFileStream::EnsureScriptObject(lua_State* L) {
  // Script errors leave as exceptions (a refused allocation): the flag must not outlive one.
  m_makingUserdata = true;
  struct Making {
    bool& flag;
    ~Making() { flag = false; }
  } making{m_makingUserdata};
  IScriptable::EnsureScriptObject(L);
}

// The ownership argument is ignored: the userdata made here is script-owned, because its
// collection is what deletes the object.
void LuaFileStream::CreateScriptObject(bool /*scriptOwned*/, lua_State* L) {
  if (!m_makingUserdata) {
    // A second userdata would be a second owner: every push gives the one kept.
    PushToScript(L);
    return;
  }
  if (!L) L = GetScriptObjectState();
  if (!L) return;
  const int top = lua_gettop(L);
  IScriptable::CreateScriptObject(true, L);
  // One extra value on the stack means that the base pushed the userdata. Its block is kept for
  // OnScriptGC to empty, and it tells PushNew's Owner that the object now belongs to the script.
  if (lua_gettop(L) == top + 1) m_userdataBlock = lua_touserdata(L, -1);
}

// Leaves one value on the stack on each normal return: the stream's userdata or nil.
void LuaFileStream::PushNew(lua_State* L) {
  LuaFileStream* stream = new (std::nothrow) LuaFileStream();
  if (stream && !stream->HasStream()) {
    delete stream;
    stream = nullptr;
  }
  if (!stream) {
    lua_pushnil(L);
    return;
  }
  // Until a userdata holds it, the object is ours to delete, also when the push raises the
  // memory error. Once one exists, its collection ends the object, whatever happens next.
  struct Owner {
    LuaFileStream* stream;
    ~Owner() {
      // A recorded block means that the collector will call OnScriptGC; deleting here as well
      // would destroy the object twice.
      if (stream && !stream->m_userdataBlock) delete stream;
    }
  } owner{stream};
  const int top = lua_gettop(L);
  stream->PushToScript(L);
  if (lua_gettop(L) == top + 1 && ext_type(L, -1) == kScriptObjectTag) {
    owner.stream = nullptr;
    return;
  }
  // Not shown in this state: nothing owns it.
  lua_settop(L, top);
  lua_pushnil(L);
}

bool LuaFileStream::Open(const CStr& name, unsigned mode) { return m_stream && m_stream->Open(name, mode); }

bool LuaFileStream::OpenOnPackage(const CStr& packagePath, const CStr& fileName, unsigned mode) {
  if (!m_stream) return false;
  fs::FileServer* server = m_stream->GetServer();
  if (!server) return false;
  // The write bit of the mode decides the last argument, so opening for reading does not create a
  // missing package. A negative id means that the package could not be attached.
  const int id = server->AttachPackage(packagePath, true, (mode & fs::FileStream::kModeWrite) != 0);
  fs::Package* package = id >= 0 ? server->GetPackage(id) : nullptr;
  return package && m_stream->Open(fileName, mode, package);
}

bool LuaFileStream::OpenOnPackageById(int packageId, const CStr& fileName, unsigned mode) {
  if (!m_stream) return false;
  // Closing before the lookup means that an unknown id also leaves the stream closed, not still
  // open on the earlier file.
  m_stream->Close();
  fs::FileServer* server = m_stream->GetServer();
  fs::Package* package = server ? server->GetPackage(packageId) : nullptr;
  return package && m_stream->Open(fileName, mode, package);
}

void LuaFileStream::Close() {
  if (m_stream) m_stream->Close();
}

unsigned LuaFileStream::GetSize() { return m_stream ? m_stream->GetSize() : 0u; }
unsigned LuaFileStream::GetPos() { return m_stream ? m_stream->Tell() : 0u; }
unsigned LuaFileStream::SetPos(unsigned position) { return m_stream ? m_stream->Seek(position) : 0u; }

unsigned LuaFileStream::GetBytesLeft() {
  if (!m_stream) return 0;
  const unsigned size = m_stream->GetSize();
  const unsigned pos = m_stream->Tell();
  // The position may lie past the end, where the unsigned difference would wrap: size 10 and
  // position 12 would give 4294967294.
  return pos < size ? size - pos : 0u;
}

// A partial read counts as failure, but the bytes it took are not given back: with 2 bytes left,
// ReadInt gives 0 and those 2 bytes are consumed.
bool LuaFileStream::ReadExact(void* out, unsigned count) { return m_stream && m_stream->Read(out, count) == count; }

// A stored 0 and a short read look the same to the caller; FF FF FF FF gives -1 here and
// 4294967295 in ReadUInt.
int LuaFileStream::ReadInt() {
  unsigned char b[4];
  return ReadExact(b, 4) ? static_cast<int>(GetU32(b)) : 0;
}

unsigned LuaFileStream::ReadUInt() {
  unsigned char b[4];
  return ReadExact(b, 4) ? GetU32(b) : 0u;
}

float LuaFileStream::ReadFloat() {
  unsigned char b[4];
  return ReadExact(b, 4) ? FloatFromBits(GetU32(b)) : 0.0f;
}

unsigned LuaFileStream::ReadByte() {
  unsigned char b = 0;
  return ReadExact(&b, 1) ? b : 0u;
}

bool LuaFileStream::ReadVector(CVector& out) {
  unsigned char b[12];
  // The 12 bytes are read in one piece, so out is either complete or all zeros, not a mix of both.
  if (!ReadExact(b, sizeof b)) {
    out = CVector(0.0f, 0.0f, 0.0f);
    return false;
  }
  out = CVector(FloatFromBits(GetU32(b)), FloatFromBits(GetU32(b + 4)), FloatFromBits(GetU32(b + 8)));
  return true;
}

bool LuaFileStream::ReadQuaternion(Quaternion& out) {
  unsigned char b[16];
  if (!ReadExact(b, sizeof b)) {
    // A failed read gives four zeros, not the identity rotation, so callers that rotate with the
    // result should check the return value.
    out = Quaternion(0.0f, 0.0f, 0.0f, 0.0f);
    return false;
  }
  out = Quaternion(FloatFromBits(GetU32(b)), FloatFromBits(GetU32(b + 4)), FloatFromBits(GetU32(b + 8)),
                   FloatFromBits(GetU32(b + 12)));
  return true;
}

unsigned LuaFileStream::WriteBytes(const void* data, unsigned count) {
  // The shared exit of the write methods: without a stream, or with nothing to write, it gives 0
  // and does not call Write.
  return m_stream && count ? m_stream->Write(data, count) : 0u;
}

unsigned LuaFileStream::WriteInt(double value) {
  unsigned char b[4];
  PutU32(b, static_cast<uint32_t>(luaO_num2int(value)));
  return WriteBytes(b, 4);
}

// Goes through 64 bits so that values above the int range survive: 3000000000 is stored unchanged,
// -1 becomes 4294967295 and 4294967296 wraps to 0.
unsigned LuaFileStream::WriteUInt(double value) {
  unsigned char b[4];
  PutU32(b, static_cast<uint32_t>(static_cast<uint64_t>(ToInt64(value))));
  return WriteBytes(b, 4);
}

unsigned LuaFileStream::WriteFloat(double value) {
  unsigned char b[4];
  PutU32(b, BitsFromFloat(ToFloat(value)));
  return WriteBytes(b, 4);
}

unsigned LuaFileStream::WriteByte(double value) {
  // Keeps the low 8 bits without clamping: 300 becomes 44 and -1 becomes 255.
  const unsigned char b = static_cast<unsigned char>(luaO_num2int(value) & 0xFF);
  return WriteBytes(&b, 1);
}

int LuaFileStream::ReadDictionary() {
  m_dictionary.clear();
  // Set before anything is read, so even a failed or empty dictionary counts as loaded;
  // ReadDictString then consumes its index and logs it as out of range.
  m_dictionaryLoaded = true;
  const int count = ReadInt();
  if (count < 1) return count;
  // Every entry takes at least its length byte, so the file cannot hold more entries than it
  // has bytes left; a larger count is a damaged file.
  const unsigned left = GetBytesLeft();
  unsigned entries = static_cast<unsigned>(count);
  if (entries > left) {
    LogInfo(__LINE__, CStr("Error: dictionary count ") + CStr(count) + CStr(" exceeds the ") + CStr(left) +
                          CStr(" bytes left"));
    entries = left;
  }
  // The reserve is capped so that a large count does not claim memory up front; beyond 4096
  // entries the vector grows as they arrive.
  m_dictionary.reserve(std::min(entries, 4096u));
  // A length byte is 255 at most, so an entry fits.
  char text[256];
  for (unsigned i = 0; i < entries; ++i) {
    unsigned char length = 0;
    if (!ReadExact(&length, 1)) break;
    // The successful ReadExact above proves that m_stream is not null. A last entry cut short by
    // the end of the file is kept with the characters that were there, and the next round's length
    // read ends the loop.
    const unsigned got = length ? m_stream->Read(text, length) : 0u;
    m_dictionary.emplace_back(text, static_cast<int>(got));
  }
  return static_cast<int>(m_dictionary.size());
}

// Indices count from 0, unlike Lua tables: with 3 entries, 0 to 2 are valid.
CStr LuaFileStream::DictionaryEntry(int index) {
  if (index < 0 || static_cast<size_t>(index) >= m_dictionary.size()) {
    LogInfo(__LINE__, CStr("Error: dictionary index ") + CStr(index) + CStr(" out of range (") +
                          CStr(static_cast<unsigned>(m_dictionary.size())) + CStr(" entries)"));
    return CStr("");
  }
  return m_dictionary[static_cast<size_t>(index)];
}

CStr LuaFileStream::ReadDictString() {
  // Without a dictionary the index is not read either, so the position does not move.
  if (!m_dictionaryLoaded) return CStr("");
  unsigned char b[4];
  if (!ReadExact(b, 4)) return CStr("");
  return DictionaryEntry(static_cast<int>(GetU32(b)));
}

// ---- the server's hooks ------------------------------------------------------------------

void OpenFileStreamClass(lua_State*) {
  // The class metatable is built on the first push, once the state can hold objects.
}

void ResetFileStreamClass() {
  // Open streams need nothing here: closing the state finalizes their userdata, which
  // deletes each once.
  LuaFileStream::StaticClass().m_metatableRef = -1;
  LuaFileStream::StaticClass().m_metatableSerial = 0;
}

}  // namespace tln
