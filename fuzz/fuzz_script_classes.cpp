// libFuzzer target: the engine's script classes (CVector, Quaternion, StrW, BitMask, TexHandle,
// objects and the script file stream) driven by generated calls in the server's one state,
// which lives across inputs. Arguments of every kind reach every function: numbers (NaN,
// infinities, huge ones), strings, nil, tables and userdata of the wrong class, so that the
// argument checks and their messages run. Nothing may crash, hang or read invalid memory, and
// an input leaves the state as it found it: globals, objects, the stream, attached packages
// and the state's memory (the target aborts on an input that leaves more at every run).
//
// Input: one byte picks the application's code page, then calls follow. A call is a byte
// choosing the function (the table the setup chunk builds), a byte whose value modulo 5 is
// the argument count, one byte per argument choosing a value of the pool (0xF8 and above: a
// value of the function's own class, when it has one), and a byte choosing the pool slot that
// takes the first result. The pool is made anew for every input.
//
// With FUZZ_CLASSES_TRACE set in the environment, every failed call prints its message on
// standard error (the seed check reads them).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringW.h"
#include "engine/file/FileServer.h"
#include "engine/file/XmlFile.h"
#include "engine/script/LuaFileStream.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptStrW.h"
#include "engine/script/Scriptable.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "engine/script/lua/lengine.h"
#include "fuzz/support/script_budget.h"
#include "fuzz/support/script_calls.h"
#include "fuzz/support/temp_input.h"

namespace {

// The chunk gives the builder of the functions the calls choose from and of the maker of the
// pool. Its arguments: an object, its first child, the file stream and the names the opening
// methods are given instead of a path. It returns the function table, the pool maker (whose
// results are the pool and its size) and the home of every function: the pool slot of a
// value of the class it belongs to (0 for none).
const char kSetup[] = R"lua(
return function(root, child, stream, paths)
local C, home = {}, {}
local function add(f, class)
  if type(f) == "function" then
    table.insert(C, f)
    home[table.getn(C)] = class or false
  end
end

for _, n in ipairs({"CVector", "Quaternion", "SLerp", "StrW", "BitMask", "TexHandle", "tostring",
    "tlnSprintf", "bitsFromUint", "bitsToUint", "typeTLN", "getTagTLN", "getRefCount", "IsKindOf",
    "LOG"}) do
  add(_G[n])
end

local v, q = CVector(), Quaternion()
for _, n in ipairs({"normalize", "length", "clampLength", "lengthSq", "zero", "one", "dot", "cross",
    "ToString", "FromString", "angleBetween", "getAnyPerpendicular", "clone"}) do
  add(v[n], "vector")
end
for _, n in ipairs({"FromYPR", "FromAxisAngle", "FromEffectOnOrtVec", "FromDirUp", "RotX", "RotY",
    "RotZ", "vecRot", "GetInversed", "Identity", "NegativeIdentity", "GetAxisAngle", "GetYPR", "Norm",
    "length", "lengthSq", "ToString", "FromString", "clone"}) do
  add(q[n], "quaternion")
end

-- The metamethods themselves, called with anything: the two object metatables, once each.
local events = {"__index", "__newindex", "__eq", "__add", "__sub", "__mul", "__unm", "__concat",
    "__lt", "__le", "__tostring", "__gc"}
for _, value in ipairs({{"vector", v}, {"quaternion", q}, {"strw", StrW()}, {"bitmask", BitMask()},
    {"texhandle", TexHandle()}, {"object", root}, {"stream", stream}}) do
  local mt = getmetatable(value[2])
  if type(mt) == "table" then
    for _, e in ipairs(events) do add(rawget(mt, e), value[1]) end
  end
end

for _, n in ipairs({"GetName", "SetName", "GetRefCount", "GetClassName", "GetFirstChild",
    "GetLastChild", "GetNextSibling", "GetPrevSibling", "GetNumChildren", "GetChildByName",
    "GetParent"}) do
  add(root[n], "object")
end
-- The opening methods get one of the fuzzer's own files for any string or number, so that
-- no call touches a file outside them, and a mode that may write gets the scratch file, so
-- that the stream's file stays as it was made. Other kinds of value reach the method as
-- they are.
local function safe(p, m)
  local t = type(p)
  if t ~= "string" and t ~= "number" then return p end
  local n = tonumber(m) or 0
  if n ~= n or n < 0 or n >= 2147483648 or math.mod(math.floor(n / 2), 2) == 1 then return paths[2] end
  return paths[math.mod(string.len(tostring(p)), table.getn(paths)) + 1]
end
local open, onPackage, onId = stream.Open, stream.OpenOnPackage, stream.OpenOnPackageById
add(function(s, p, m) return open(s, safe(p, m), m) end, "stream")
add(function(s, p, f, m) return onPackage(s, safe(p, m), safe(f, m), m) end, "stream")
add(function(s, id, f, m) return onId(s, id, safe(f, m), m) end, "stream")
for _, n in ipairs({"Close", "GetSize", "GetPos", "SetPos", "ReadInt", "ReadUInt", "ReadFloat",
    "ReadByte", "ReadCVector", "ReadQuaternion", "ReadString", "ReadDictionary", "ReadDictString",
    "ReadValue", "WriteInt", "WriteUInt", "WriteFloat", "WriteByte", "WriteString",
    "WriteTableOfString"}) do
  add(stream[n], "stream")
end

-- The operators, so the interpreter's own dispatch to the metamethods runs too.
add(function(a, b) return a + b end)
add(function(a, b) return a - b end)
add(function(a, b) return a * b end)
add(function(a, b) return a / b end)
add(function(a) return -a end)
add(function(a, b) return a .. b end)
add(function(a, b) return a == b end)
add(function(a, b) return a < b end)
add(function(a, b) return a <= b end)
add(function(a, b) return a[b] end)
-- No table goes into a table, as key or value: the machine counts references, and a cycle
-- would stay until the state closes, so every input would leave a little more behind.
add(function(a, b, c)
  if type(a) ~= "table" or (type(b) ~= "table" and type(c) ~= "table") then a[b] = c end
end)
add(function(a, b, c) return a[b](a, c) end)
-- A value the calls made (a method read as a field, say) called in its turn.
add(function(f, a, b, c) return f(a, b, c) end)

local long = string.rep("x", 300)
local function pool(stream)
  local p = {0, 1, -1, 2, 3, 16, 31, 32, 33, 0.5, -0.25, -0, 1e300, -1e300, 2147483648,
    4294967296, 4294967297, 1/0, -1/0, 0/0, 1e-300,
    "", "x", "y", "z", "w", "xy", "0", "1", "Length", "IsEmpty", "name", "dims", "IsValid", "abc",
    "1 2 3", "1, 2, 3, 4", "ff", "0x10", "-3", "%d %s %5.2f %x", "%c%i%u%o%X%e%G%%", "%1$d",
    "%123d", "%q", "%", long, "a\0b\255",
    "__index", "__add", "__concat", "__gc", "Object", "IScriptable", "LuaFileStream", "CVector",
    "a", "root",
    true, false, {}, {1, 0, true, "s"}, {x = 1, y = 2, z = 3},
    CVector(), CVector(0/0, 1/0, -1), Quaternion(), Quaternion(1, 2, 3, 4), StrW(), StrW(2.5),
    BitMask("ff"), child, function() end, coroutine.create(function() end)}
  -- The homes of the functions.
  local at = {}
  for _, value in ipairs({{"vector", CVector(1, 2, 3)}, {"quaternion", Quaternion(0, 0, 0, 1)},
      {"strw", StrW("abc")}, {"bitmask", BitMask(5)}, {"texhandle", TexHandle()}, {"object", root},
      {"stream", stream}}) do
    table.insert(p, value[2])
    at[value[1]] = table.getn(p)
  end
  -- Two slots past the end read as nil.
  return p, table.getn(p) + 2, at
end
local _, _, at = pool(stream)
for i = 1, table.getn(C) do home[i] = home[i] and at[home[i]] or 0 end
return C, pool, home
end
)lua";

// The stream's file. From its start, typed values that one read after another reaches (every
// id that needs no dictionary, then an unknown one) and a terminated string; at 32 (a number
// of the pool) a dictionary, the typed value of its entry 1, a quaternion and an unterminated
// string.
constexpr uint8_t kStreamFile[] = {
    0, 0, 0, 0x80, 0x3F,                                       // float 1
    1, 2, 4,                                                   // true, false, zero
    5, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40,      // vector (1, 2, 3)
    9,                                                         // no such id
    'h', 'e', 'l', 'l', 'o', 0, 'w', 'x', 'y', 'z',            // up to 31
    2, 0, 0, 0, 3, 'a', 'b', 'c', 2, 'x', 'y',                 // dictionary {abc, xy}
    3, 1, 0, 0, 0,                                             // dictionary entry 1
    6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3F,   // quaternion (0, 0, 0, 1)
    't', 'a', 'i', 'l'};
static_assert(kStreamFile[32] == 2 && kStreamFile[36] == 3, "the dictionary starts at 32");

using fuzz_support::Bytes;

struct Driver : fuzz_support::CallDriver {
  int poolMaker = LUA_NOREF;
  tln::Object root;
  tln::Object* children[3] = {};
  std::string dataName;     // the stream's file
  std::string scratchName;  // where writes and new packages go
  std::string missingName;
};

const char* const kChildNames[] = {"a", "b", "c"};
Driver* g_driver = nullptr;  // for the exit handler

void RemoveFiles(const Driver& d) {
  for (const std::string* name : {&d.dataName, &d.scratchName, &d.missingName}) ::unlink(name->c_str() + 1);
}

void ResetObjects(Driver& d) {
  d.root.SetName(CStr("root"));
  for (int i = 0; i < 3; ++i) d.children[i]->SetName(CStr(kChildNames[i]));
}

Driver* Setup() {
  tln::ScriptServer* server = g_Kernel->GetScriptServer();
  if (!server->IsInitialised() && server->Init(false) != 0) return nullptr;
  auto* d = new Driver();
  d->L = tln::ScriptServer::GetState();
  d->trace = std::getenv("FUZZ_CLASSES_TRACE") != nullptr;
  // ':' in front: the names are taken literally, by the stream and the package openers alike.
  d->dataName = ":" + fuzz_support::ScratchPath("fuzz_script_classes", "data") + ".bin";
  d->scratchName = ":" + fuzz_support::ScratchPath("fuzz_script_classes", "scratch") + ".gdp";
  d->missingName = ":" + fuzz_support::ScratchPath("fuzz_script_classes", "missing") + ".bin";
  g_driver = d;
  std::atexit([] { RemoveFiles(*g_driver); });
  for (int i = 0; i < 3; ++i) {
    d->children[i] = new tln::Object();
    d->root.AddChild(d->children[i]);
  }
  ResetObjects(*d);
  // Written once: the calls write to the scratch file only.
  if (!fuzz_support::WriteTempInput(d->dataName, kStreamFile, sizeof kStreamFile)) return nullptr;

  lua_State* L = d->L;
  lua_settop(L, 0);
  if (luaL_loadbuffer(L, kSetup, sizeof kSetup - 1, "=fuzz_script_classes") != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    std::fprintf(stderr, "fuzz_script_classes: setup failed: %s\n", lua_tostring(L, -1));
    return nullptr;
  }
  auto* stream = new tln::LuaFileStream();
  d->root.PushToScript(L);
  d->children[0]->PushToScript(L);
  stream->PushToScript(L);
  lua_newtable(L);
  int i = 1;
  for (const std::string* name : {&d->dataName, &d->scratchName, &d->missingName}) {
    lua_pushstring(L, name->c_str());
    lua_rawseti(L, -2, i++);
  }
  const int status = lua_pcall(L, 4, 3, 0);
  // The methods stay in the function table; the stream itself was only there to show them.
  delete stream;
  if (status != 0) {
    std::fprintf(stderr, "fuzz_script_classes: setup failed: %s\n", lua_tostring(L, -1));
    return nullptr;
  }
  const int homes = lua_gettop(L);
  d->callableCount = luaL_getn(L, homes - 2);
  d->homes.assign(static_cast<size_t>(d->callableCount) + 1, 0);
  for (int k = 1; k <= d->callableCount; ++k) {
    lua_rawgeti(L, homes, k);
    d->homes[k] = static_cast<int>(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  d->poolMaker = luaL_ref(L, LUA_REGISTRYINDEX);
  d->callables = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, 0);
  fuzz_support::SaveGlobals(*d);
  return d;
}

void RunInput(Driver& d, const uint8_t* data, size_t size) {
  lua_State* L = d.L;
  static const unsigned kCodePages[] = {1251, 1252, 65001, 932};
  Bytes in{data, size};
  const unsigned savedCodePage = tln::g_AppCodePage;
  tln::g_AppCodePage = kCodePages[in.Next() % (sizeof kCodePages / sizeof kCodePages[0])];

  tln::fs::FileServer* files = g_Kernel->GetFileServer();
  const size_t packages = files->GetPackages().size();
  const int streamsBefore = tln::LuaFileStream::GetLiveCount();
  auto* stream = new tln::LuaFileStream();
  stream->Open(CStr(d.dataName.c_str()), tln::fs::FileStream::kModeRead);

  lua_settop(L, 0);
  fuzz_support::ArmBudget(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, d.poolMaker);
  stream->PushToScript(L);
  fuzz_support::RunOverPool(d, in, 1);

  // A direct "__gc" call may have ended the stream already.
  if (tln::LuaFileStream::GetLiveCount() > streamsBefore) delete stream;
  // Packages the calls attached (the opening methods attach them for good).
  while (files->GetPackages().size() > packages) files->DetachPackageById(files->GetPackages().back()->GetId());
  // What one input wrote is not there for the next.
  ::unlink(d.scratchName.c_str() + 1);
  fuzz_support::RestoreGlobals(d);
  ResetObjects(d);
  tln::g_AppCodePage = savedCodePage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Driver* const driver = Setup();
  if (!driver || size == 0) return 0;
  // The machine frees a value when its last reference goes, so an input that runs in full
  // leaves the state's memory as it found it. One that leaves more may have filled a cache
  // once; run again, it must leave nothing more.
  const size_t before = lua_getgcbytes(driver->L);
  RunInput(*driver, data, size);
  const size_t after = lua_getgcbytes(driver->L);
  if (after > before) {
    RunInput(*driver, data, size);
    if (lua_getgcbytes(driver->L) > after) {
      std::fprintf(stderr, "fuzz_script_classes: every run of the input leaves %lu more bytes in the state\n",
                   static_cast<unsigned long>(lua_getgcbytes(driver->L) - after));
      std::abort();
    }
  }
  return 0;
}
