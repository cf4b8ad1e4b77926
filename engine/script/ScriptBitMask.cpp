// The BitMask script type: 32 flags in a 4-byte userdata (tag 1007), set operations as
// operators.
#include "engine/script/ScriptBitMask.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/script/Binder.h"
#include "engine/script/ScriptClasses.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"

namespace tln {
namespace {

static_assert(sizeof(int) == 4, "the mask block is one 32-bit int");

// Registry reference of the shared metatable (0: not built) and the state it belongs to.
int g_maskMeta = 0;
const void* g_maskOwner = nullptr;  // lua_stateid
// Key of the metatable a state other than the registered one keeps in its own registry.
char g_foreignKey;

// The block of a BitMask userdata at index, else null. Tables that borrowed the metatable
// carry its tag too, so the Lua type is checked first.
int* MaskBlock(lua_State* L, int index) {
  return static_cast<int*>(lua_toengineblock(L, index, kTagBitMask, sizeof(int)));
}

unsigned ReadBlock(const int* block) {
  unsigned mask;
  std::memcpy(&mask, block, sizeof mask);
  return mask;
}

// A BitMask argument that the function reads: else the argument error.
int* CheckMask(lua_State* L, int index) {
  int* block = MaskBlock(L, index);
  if (!block) {
    static int unused;
    luaL_typerror(L, index, "BitMask");  // raises
    return &unused;
  }
  return block;
}

void PushMask(lua_State* L, unsigned mask) {
  int* block = PushNewBitMask(L);
  std::memcpy(block, &mask, sizeof mask);
}

// The BitMask class for the binder: its block is the mask as an int.
struct MaskValue {};
// A mask argument the function reads (CheckMask), as its value.
struct MaskArg {
  unsigned mask;
};
// The bit number of a checked number argument, or -1 when it names no bit.
struct BitArg {
  int bit;
};

}  // namespace
}  // namespace tln

template <>
struct tln::bind::Value<tln::MaskValue> {
  static int* To(lua_State* L, int index) { return tln::MaskBlock(L, index); }
  static constexpr const char* kName = "BitMask";
};
template <>
struct tln::bind::Arg<tln::MaskArg> {
  static tln::MaskArg Get(lua_State* L, int index) { return {tln::ReadBlock(tln::CheckMask(L, index))}; }
};
template <>
struct tln::bind::Arg<tln::BitArg> {
  static tln::BitArg Get(lua_State* L, int index) {
    const int bit = luaO_num2int(luaL_checknumber(L, index));
    return {bit >= 0 && bit <= 31 ? bit : -1};
  }
};

namespace tln {
namespace {

// A new BitMask value as a result.
struct NewMask {
  unsigned mask;
};

int Push(lua_State* L, NewMask m) {
  PushMask(L, m.mask);
  return 1;
}

bool MaskHasBit(MaskArg m, BitArg b) { return b.bit >= 0 && (m.mask & (1u << b.bit)) != 0; }

void MaskSetBit(int& block, BitArg b, bool on) {
  if (b.bit < 0) return;
  unsigned mask = ReadBlock(&block);
  if (on)
    mask |= 1u << b.bit;
  else
    mask &= ~(1u << b.bit);
  std::memcpy(&block, &mask, sizeof mask);
}

int MaskEq(lua_State* L) {
  unsigned a = 0;
  unsigned b = 0;
  lua_pushboolean(L, GetBitMaskArg(L, 1, &a) && GetBitMaskArg(L, 2, &b) && a == b);
  return 1;
}

// +, * and -: a non-mask operand gives the mask 0.
template <unsigned (*Op)(unsigned, unsigned)>
int MaskBinary(lua_State* L) {
  unsigned a = 0;
  unsigned b = 0;
  const bool both = GetBitMaskArg(L, 1, &a) && GetBitMaskArg(L, 2, &b);
  PushMask(L, both ? Op(a, b) : 0u);
  return 1;
}

unsigned Or(unsigned a, unsigned b) { return a | b; }
unsigned And(unsigned a, unsigned b) { return a & b; }
unsigned Xor(unsigned a, unsigned b) { return a ^ b; }

NewMask MaskComplement(MaskArg m) { return {~m.mask}; }

CStr MaskText(MaskArg m) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", m.mask);
  return CStr(text);
}

// BitMask(v): with exactly one argument a mask is copied, text read as hexadecimal, a number
// n gives the single bit n AND 31; any other userdata comes back as it is. Otherwise 0.
int MaskConstruct(lua_State* L) {
  const int n = lua_gettop(L);
  unsigned mask = 0;
  if (n == 1) {
    switch (lua_type(L, 1)) {
      case LUA_TUSERDATA:
        if (!GetBitMaskArg(L, 1, &mask)) return 1;
        break;
      case LUA_TSTRING:
        mask = BitMaskFromHex(lua_tostring(L, 1));
        break;
      case LUA_TNUMBER:
        mask = 1u << (static_cast<unsigned>(luaO_num2int(lua_tonumber(L, 1))) & 31u);
        break;
      default:
        break;
    }
  }
  PushMask(L, mask);
  return 1;
}

// Creates the metatable in L's state and leaves it on the stack.
void NewMaskMetatable(lua_State* L) {
  using bind::Function;
  static const bind::Row kMethods[] = {
      {"__index", Function<&MaskHasBit>},
      {"__newindex", bind::Method<&MaskSetBit, MaskValue>},
      {"__eq", MaskEq},
      {"__add", MaskBinary<Or>},
      {"__sub", MaskBinary<Xor>},
      {"__unm", Function<&MaskComplement>},
      {"__mul", MaskBinary<And>},
      {"__tostring", Function<&MaskText>},
  };
  lua_newtable(L);
  bind::SetRows(L, kMethods);
  ext_setTagToMetatable(L, -1, kTagBitMask);
}

// Pushes the metatable for values of L's state; a state that never registered the class
// keeps one of its own under a private registry key.
void PushMaskMetatable(lua_State* L) {
  if (g_maskMeta > 0 && g_maskOwner == lua_stateid(L)) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, g_maskMeta);
    return;
  }
  lua_pushlightuserdata(L, &g_foreignKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_type(L, -1) == LUA_TTABLE) return;
  lua_pop(L, 1);
  NewMaskMetatable(L);
  lua_pushlightuserdata(L, &g_foreignKey);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace

unsigned BitMaskFromHex(const char* text) {
  if (!text) return 0;
  // strtoul reads what "%x" reads, with the overflow defined: saturated, then cut to 32 bits.
  return static_cast<unsigned>(std::strtoul(text, nullptr, 16));
}

bool GetBitMaskArg(lua_State* L, int index, unsigned* out) {
  const int* block = MaskBlock(L, index);
  if (!block) return false;
  *out = ReadBlock(block);
  return true;
}

int* PushNewBitMask(lua_State* L) {
  int* block = static_cast<int*>(lua_newuserdata(L, sizeof(int)));
  *block = 0;
  ext_setTagToUData(L, -1, kTagBitMask);
  PushMaskMetatable(L);
  lua_setmetatable(L, -2);
  return block;
}

void RegisterBitMaskClass(lua_State* L) {
  if (g_maskMeta > 0 && g_maskOwner == lua_stateid(L)) return;
  lua_pushliteral(L, "BitMask");
  lua_pushcclosure(L, MaskConstruct, 0);
  lua_rawset(L, LUA_GLOBALSINDEX);
  NewMaskMetatable(L);
  g_maskMeta = luaL_ref(L, LUA_REGISTRYINDEX);
  g_maskOwner = lua_stateid(L);
}

void OpenBitMaskClass(lua_State* L) { RegisterBitMaskClass(L); }

void ResetBitMaskClass() {
  g_maskMeta = 0;
  g_maskOwner = nullptr;
}

}  // namespace tln
