/*
 * Checks the values that travel between C++ and Lua: FuncArg, the call block FuncArgs, the
 * registry handles Table and LuaFunction, and the conversions to colours, quaternions, objects and
 * AIParam. Many tests define globals with RunChunk, fetch them with FuncArg::Global and compare
 * what C++ reads, or push a value and read it back with FromStack. They all work on the script
 * server's one state, so a test must take off the stack whatever it pushed; m_top is the height it
 * started from. Where a refusal should be reported, a LogTail is created before the action and
 * asked afterwards.
 */
#include "engine/script/FuncArg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringW.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/Scriptable.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lua.h"
#include "script/AIParam.h"
#include "tests/support/log_read.h"
#include "tests/support/script_fixture.h"

namespace {

using tln::FuncArg;
using tln::FuncArgs;
using tln::LuaFunction;
using tln::ScriptServer;
using tln::Table;

lua_State* State() { return ScriptServer::GetState(); }

// Runs a chunk on the server's state; true when it ran without error.
bool RunChunk(const std::string& code) {
  lua_State* L = State();
  const int top = lua_gettop(L);
  // The chunk is called only if it compiled. A failure of either step leaves a message on the
  // stack, which the settop below removes.
  const bool ok = luaL_loadbuffer(L, code.data(), code.size(), "=test") == 0 && lua_pcall(L, 0, 0, 0) == 0;
  lua_settop(L, top);
  return ok;
}

// Number of entries of the table on top of the stack (left there).
int EntryCount(lua_State* L) {
  int n = 0;
  // A nil key asks lua_next for the first entry. The table then lies at -2, below the key.
  lua_pushnil(L);
  while (lua_next(L, -2) != 0) {
    ++n;
    // Drops the value but keeps the key, which lua_next needs to find the following entry. The
    // last lua_next takes the key itself, so only the table remains.
    lua_pop(L, 1);
  }
  return n;
}

// Every registry reference taken and dropped must keep the machine's counts right.
using FuncArgTest = tln_test::ScriptServerTest;

// ---- calls and the call block -------------------------------------------------------------

TEST_F(FuncArgTest, ResultsComeLastValueFirst) {
  ASSERT_TRUE(RunChunk("function three() return 1, 2, 3 end  T = { three = three, fail = function() error('x') end }"));
  LuaFunction three = FuncArg::Global(CStr("three")).GetFunction();
  ASSERT_FALSE(three.IsEmpty());
  FuncArgs args;
  args.results[3] = FuncArg(9);  // stale content past the count must not show
  // The script returns 1, 2, 3 and the block stores them from the top of the stack down, so
  // results[0] is 3 and results[2] is 1.
  EXPECT_EQ(three.Call(args), 0);
  ASSERT_EQ(args.resultCount, 3);
  EXPECT_EQ(args.results[0].ToInt(), 3);
  EXPECT_EQ(args.results[1].ToInt(), 2);
  EXPECT_EQ(args.results[2].ToInt(), 1);
  // Slot 3 was filled by hand above, but resultCount is 3, so the accessor hides it.
  EXPECT_TRUE(args.GetResult(3).IsNil());
  // NextResult walks up from results[0], giving 3, 2, 1 and then nil once the count is used up.
  EXPECT_EQ(args.NextResult().ToInt(), 3);
  EXPECT_EQ(args.NextResult().ToInt(), 2);
  EXPECT_EQ(args.NextResult().ToInt(), 1);
  EXPECT_TRUE(args.NextResult().IsNil());

  Table t = FuncArg::Global(CStr("T")).GetTable();
  // Call0 gives results[0], which is the last value the script returned. A failed call comes back
  // as a value of the error type that carries the code.
  EXPECT_EQ(t.Call0(CStr("three")).ToInt(), 3);
  const FuncArg missing = t.Call0(CStr("nothing"));
  EXPECT_EQ(missing.GetType(), tln::kArgError);
  EXPECT_EQ(missing.GetErrorCode(), tln::kScriptNoSuchFunction);
  EXPECT_EQ(t.Call0(CStr("fail")).GetErrorCode(), tln::kScriptRuntimeError);
  // An empty handle reports the same code as a missing name and runs nothing.
  EXPECT_EQ(LuaFunction().Call(args), tln::kScriptNoSuchFunction);
}

TEST_F(FuncArgTest, MoreThanSixteenResultsKeepTheLastSixteen) {
  ASSERT_TRUE(RunChunk("function many() local t = {} for i = 1, 20 do t[i] = i end return unpack(t) end"));
  tln_test::LogTail log;
  FuncArgs args;
  EXPECT_EQ(FuncArg::Global(CStr("many")).GetFunction().Call(args), 0);
  ASSERT_EQ(args.resultCount, 16);
  // The slots run from 20 down to 5; the first four values returned, 1 to 4, are the ones lost.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(args.results[i].ToInt(), 20 - i) << i;
  // A full block hands out a nil value that belongs to no slot, and the count stays at 16.
  EXPECT_TRUE(args.AddResult().IsNil());
  EXPECT_EQ(args.resultCount, 16);
  EXPECT_TRUE(log.Has("returned 20 values"));
}

TEST_F(FuncArgTest, AtMostSixteenArgumentsArePassed) {
  ASSERT_TRUE(RunChunk("function count(...) return table.getn(arg) end"));
  LuaFunction count = FuncArg::Global(CStr("count")).GetFunction();
  {
    tln_test::LogTail log;
    FuncArgs args;
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(args.AddArg(FuncArg(i)));
    // The seventeenth argument is refused and logged, and the sixteen before it still go through.
    EXPECT_FALSE(args.AddArg(FuncArg(16)));
    EXPECT_EQ(args.argCount, 16);
    EXPECT_TRUE(log.Has("at most 16 arguments"));
    EXPECT_EQ(count.Call(args), 0);
    EXPECT_EQ(args.results[0].ToInt(), 16);
  }
  {
    // A block filled by hand past its end.
    tln_test::LogTail log;
    FuncArgs args;
    // Only the count is raised, and the slots stay nil. The call cuts 20 down to 16, reports the
    // other 4, and the script counts sixteen arguments even though each is nil.
    args.argCount = 20;
    EXPECT_EQ(count.Call(args), 0);
    EXPECT_EQ(args.results[0].ToInt(), 16);
    EXPECT_TRUE(log.Has("4 are not passed"));
  }
}

TEST_F(FuncArgTest, SlotsPastTheCountReadNil) {
  FuncArgs args;
  args.args[0] = FuncArg(5);
  // Slot 1 holds 7 but lies past the count of 1, so GetArg must not show it.
  args.args[1] = FuncArg(7);
  args.argCount = 1;
  EXPECT_EQ(args.GetArg(0).ToInt(), 5);
  EXPECT_TRUE(args.GetArg(1).IsNil());
  // 16 is the first index past the array, and the largest unsigned would turn into -1 if it were
  // taken as signed.
  for (unsigned index : {16u, 17u, 1000u, 0xFFFFFFFFu}) {
    // GetArg returns a reference even for a bad index. What is written through it must reach no
    // real slot and must be gone at the next read, or one caller's text would show up in another's
    // arguments.
    args.GetArg(index) = FuncArg(CStr("kept?"));
    EXPECT_TRUE(args.GetArg(index).IsNil()) << index;
    EXPECT_TRUE(args.GetResult(index).IsNil()) << index;
  }
  EXPECT_EQ(args.GetArg(0).ToInt(), 5);
}

// ---- values -------------------------------------------------------------------------------

TEST_F(FuncArgTest, SelfAssignmentKeepsTheValue) {
  ASSERT_TRUE(RunChunk("G = { x = 1 }  function F() return 42 end"));
  // One value for each kind whose payload could be lost: text, table, function, wide text, texture
  // handle and variant.
  std::vector<FuncArg> values(6);
  values[0].SetString("text");
  values[1].SetTable(FuncArg::Global(CStr("G")).GetTable());
  values[2].SetFunction(FuncArg::Global(CStr("F")).GetFunction());
  values[3].SetStrW(StrW(u"wide"));
  values[4].SetTexHandle(12);
  values[5].SetAIParam(tln::AIParam(CStr("p")));
  for (FuncArg& v : values) {
    const int type = v.GetType();
    const FuncArg& alias = v;
    // Source and target are the same object. An assignment that released its payload before
    // copying would read what it had just freed.
    v = alias;
    EXPECT_EQ(v.GetType(), type);
  }
  EXPECT_STREQ(values[0].GetString(), "text");
  EXPECT_EQ(values[1].GetTable().GetByName(CStr("x")).ToInt(), 1);
  FuncArgs args;
  EXPECT_EQ(values[2].GetFunction().Call(args), 0);
  EXPECT_EQ(args.results[0].ToInt(), 42);
  EXPECT_EQ(std::u16string(values[3].GetStrW()->c_str()), u"wide");
  EXPECT_EQ(values[4].GetTexHandle(), 12);
  EXPECT_EQ(values[5].GetAIParam()->ToString(), "p");

  Table t = FuncArg::Global(CStr("G")).GetTable();
  const Table& talias = t;
  // The handles have an assignment of their own: giving up the registry reference first would
  // leave nothing to copy.
  t = talias;
  EXPECT_EQ(t.GetByName(CStr("x")).ToInt(), 1);
  LuaFunction f = FuncArg::Global(CStr("F")).GetFunction();
  const LuaFunction& falias = f;
  f = falias;
  EXPECT_FALSE(f.IsEmpty());
}

TEST_F(FuncArgTest, CopiesOwnTheirPayloads) {
  FuncArg wide;
  wide.SetStrW(StrW(u"abc"));
  FuncArg wideCopy(wide);
  // Different addresses show that the wide text was copied and is not shared. Reading the copy
  // after the original is cleared shows that it lives on by itself.
  ASSERT_NE(wideCopy.GetStrW(), wide.GetStrW());
  wide.Clear();
  EXPECT_EQ(std::u16string(wideCopy.GetStrW()->c_str()), u"abc");

  FuncArg text(CStr("hello"));
  FuncArg textCopy;
  textCopy = text;
  EXPECT_NE(textCopy.GetString(), text.GetString());
  text.SetString("other");
  EXPECT_STREQ(textCopy.GetString(), "hello");

  // A null text is still of string type. Its copy must stay null too, and must neither read
  // through the pointer nor turn into an empty text.
  FuncArg nullText;
  nullText.SetString(static_cast<const char*>(nullptr));
  EXPECT_EQ(nullText.GetType(), tln::kArgString);
  EXPECT_EQ(nullText.GetString(), nullptr);
  FuncArg nullCopy(nullText);
  EXPECT_EQ(nullCopy.GetString(), nullptr);
}

// A text read in place is the caller's: it is pushed as any text, copies own theirs, and
// clearing or replacing the value leaves the caller's text alone.
TEST_F(FuncArgTest, TextInPlaceStaysTheCallers) {
  lua_State* L = State();
  const CStr name("EVN_CONTACT_OCCURED");
  FuncArg inPlace;
  inPlace.SetStringInPlace(name);
  EXPECT_EQ(inPlace.GetType(), tln::kArgString);
  // The same address as the caller's text: nothing was copied, so name has to outlive inPlace or
  // be replaced in it first.
  EXPECT_EQ(inPlace.GetString(), name.c_str());
  const int top = lua_gettop(L);
  inPlace.Push(L);
  EXPECT_STREQ(lua_tostring(L, -1), "EVN_CONTACT_OCCURED");
  lua_settop(L, top);

  // Copying an in-place value allocates, so the copies may outlive the caller's text.
  FuncArg copy(inPlace);
  FuncArg assigned;
  assigned = inPlace;
  EXPECT_NE(copy.GetString(), name.c_str());
  EXPECT_NE(assigned.GetString(), name.c_str());
  EXPECT_STREQ(copy.GetString(), "EVN_CONTACT_OCCURED");

  // Each way out of the in-place text: an owned text after it is freed as usual.
  inPlace.SetString("owned");
  EXPECT_NE(inPlace.GetString(), name.c_str());
  inPlace.SetStringInPlace(name);
  // Replacing the borrowed text by a number must not free it. The same goes for FromStack and
  // Clear below, and name is compared at the end to show that it was left alone.
  inPlace.SetInt(3);
  EXPECT_EQ(inPlace.ToInt(), 3);
  inPlace.SetStringInPlace(name);
  // LUA_GLOBALSINDEX is a pseudo-index for the table of globals, so FromStack gets a table without
  // anything being pushed.
  inPlace.FromStack(L, LUA_GLOBALSINDEX);
  EXPECT_EQ(inPlace.GetType(), tln::kArgTable);
  inPlace.SetStringInPlace(name);
  inPlace.Clear();
  EXPECT_STREQ(name.c_str(), "EVN_CONTACT_OCCURED");
  EXPECT_STREQ(copy.GetString(), "EVN_CONTACT_OCCURED");
}

// A table read in place is pushed through the caller's reference: the value pushes that very
// table, copies take references of their own, and clearing or replacing the value leaves the
// caller's reference alive (released once, by the caller).
TEST_F(FuncArgTest, TableInPlaceStaysTheCallers) {
  lua_State* L = State();
  const int top = lua_gettop(L);
  Table data;
  // Storing the first entry gives the empty handle its table.
  data.SetByName(CStr("penetration"), FuncArg(0.25));
  FuncArg inPlace;
  inPlace.SetTableInPlace(data);
  EXPECT_EQ(inPlace.GetType(), tln::kArgTable);
  inPlace.Push(L);
  data.Push(L);
  // Raw equality of two tables means identity, so this is the caller's own table and not one with
  // equal contents.
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, top);
  FuncArg copy(inPlace);
  // The copy holds a registry reference of its own. The numbers differ, but both name the same
  // table.
  EXPECT_NE(copy.GetTable().GetRef(), data.GetRef());
  // Each way out of the borrowed reference.
  inPlace.SetInt(3);
  inPlace.SetTableInPlace(data);
  inPlace.SetString("owned");
  inPlace.SetTableInPlace(data);
  inPlace.FromStack(L, LUA_GLOBALSINDEX);
  EXPECT_EQ(inPlace.GetType(), tln::kArgTable);
  inPlace.SetTableInPlace(data);
  // Here the source is the very handle the value borrows from. The value has to end with a
  // reference of its own, as the different number shows.
  inPlace.SetTable(data);
  EXPECT_NE(inPlace.GetTable().GetRef(), data.GetRef());
  inPlace.SetTableInPlace(data);
  inPlace.Clear();
  // The entry could no longer be read if one of the steps above had released the caller's
  // reference.
  EXPECT_EQ(data.GetByName(CStr("penetration")).ToNumber(), 0.25);
  EXPECT_EQ(copy.GetTable().GetByName(CStr("penetration")).ToNumber(), 0.25);
  lua_settop(L, top);
}

TEST_F(FuncArgTest, ValuesRoundTripThroughTheStack) {
  lua_State* L = State();
  // One kind of value: make fills it, typeBack is the type expected after the trip, and check
  // looks at the contents. The type may change on the way. Lua has one number type, so int,
  // unsigned and error code come back as numbers, a null string comes back as nil, and a variant
  // comes back as what it holds.
  struct Case {
    const char* name;
    std::function<void(FuncArg&)> make;
    int typeBack;
    std::function<bool(const FuncArg&)> check;
  };
  const std::vector<Case> cases = {
      {"nil", [](FuncArg&) {}, tln::kArgNil, [](const FuncArg&) { return true; }},
      {"bool", [](FuncArg& v) { v.SetBool(true); }, tln::kArgBool, [](const FuncArg& v) { return v.ToBool(); }},
      {"int", [](FuncArg& v) { v.SetInt(-7); }, tln::kArgNumber, [](const FuncArg& v) { return v.ToInt() == -7; }},
      {"unsigned", [](FuncArg& v) { v.SetUnsigned(0xFFFFFFFFu); }, tln::kArgNumber,
       [](const FuncArg& v) { return v.ToNumber() == 4294967295.0; }},
      {"number", [](FuncArg& v) { v.SetNumber(2.5); }, tln::kArgNumber,
       [](const FuncArg& v) { return v.ToNumber() == 2.5; }},
      {"string", [](FuncArg& v) { v.SetString("abc"); }, tln::kArgString,
       [](const FuncArg& v) { return std::strcmp(v.GetString(), "abc") == 0; }},
      {"null string", [](FuncArg& v) { v.SetString(static_cast<const char*>(nullptr)); }, tln::kArgNil,
       [](const FuncArg&) { return true; }},
      {"vector", [](FuncArg& v) { v.SetVector(CVector(1, 2, 3)); }, tln::kArgVector,
       [](const FuncArg& v) {
         CVector out;
         v.GetVector(out);
         return out.x == 1 && out.y == 2 && out.z == 3;
       }},
      {"quaternion", [](FuncArg& v) { v.SetQuaternion(Quaternion(1, 2, 3, 4)); }, tln::kArgQuaternion,
       [](const FuncArg& v) {
         Quaternion q;
         v.GetQuaternion(q);
         return q.x == 1 && q.y == 2 && q.z == 3 && q.w == 4;
       }},
      {"wide", [](FuncArg& v) { v.SetStrW(StrW(u"w")); }, tln::kArgStrW,
       [](const FuncArg& v) { return std::u16string(v.GetStrW()->c_str()) == u"w"; }},
      {"texture", [](FuncArg& v) { v.SetTexHandle(33); }, tln::kArgTexHandle,
       [](const FuncArg& v) { return v.GetTexHandle() == 33; }},
      {"error code", [](FuncArg& v) { v.SetErrorCode(3); }, tln::kArgNumber,
       [](const FuncArg& v) { return v.ToInt() == 3; }},
      {"variant", [](FuncArg& v) { v.SetAIParam(tln::AIParam(2.5f)); }, tln::kArgNumber,
       [](const FuncArg& v) { return v.ToNumber() == 2.5; }},
  };
  for (const Case& c : cases) {
    FuncArg in;
    c.make(in);
    in.Push();
    // Each kind has to push exactly one value, and nil counts as one. Otherwise the read at -1
    // below would look at something else.
    ASSERT_EQ(lua_gettop(L), m_top + 1) << c.name;
    FuncArg out;
    // The target starts with an owned text, so a read that left the old content in place would be
    // noticed, above all in the nil cases.
    out.SetString("stale");
    out.FromStack(-1);
    lua_pop(L, 1);
    EXPECT_EQ(out.GetType(), c.typeBack) << c.name;
    EXPECT_TRUE(c.check(out)) << c.name;
  }
}

TEST_F(FuncArgTest, UserdataAreReadByTheirEngineTag) {
  lua_State* L = State();
  // A bit mask is a userdata block holding one int. The tag set below tells FromStack how to read
  // it, and the value arrives as a plain int.
  int* mask = static_cast<int*>(lua_newuserdata(L, sizeof(int)));
  *mask = 0x81;
  tln::ext_setTagToUData(L, -1, tln::kTagBitMask);
  FuncArg v;
  v.FromStack(-1);
  EXPECT_EQ(v.GetType(), tln::kArgInt);
  EXPECT_EQ(v.ToInt(), 0x81);

  tln::ext_setTagToUData(L, -1, 1234);  // a tag nobody reads
  v.FromStack(-1);
  EXPECT_TRUE(v.IsNil());
  lua_pop(L, 1);

  void* variant = lua_newuserdata(L, sizeof(tln::AIParam));
  // Lua gives raw memory, so the variant is constructed in the block before the tag declares it to
  // be one.
  new (variant) tln::AIParam(CStr("inside"));
  tln::ext_setTagToUData(L, -1, tln::kTagAIParam);
  v.FromStack(-1);
  ASSERT_EQ(v.GetType(), tln::kArgAIParam);
  EXPECT_EQ(v.GetAIParam()->ToString(), "inside");
  // Lua frees the block without knowing about the C++ object in it, so the destructor is run by
  // hand while the block is still there.
  static_cast<tln::AIParam*>(variant)->~AIParam();
  lua_pop(L, 1);

  // A light userdata is a bare pointer without a block or a tag, so it reads as nil.
  lua_pushlightuserdata(L, &v);
  v.FromStack(-1);
  EXPECT_TRUE(v.IsNil());
  lua_pop(L, 1);
  // Gives v a value first, so the nil below must come from the read and can't be left over from
  // the check before.
  v.SetInt(1);
  v.FromStack(lua_gettop(L) + 1);  // no value there
  EXPECT_TRUE(v.IsNil());

  // A block too small for its tag reads as nothing, whatever the tag.
  for (int tag : {tln::kTagObject, tln::kTagVector, tln::kTagQuaternion, tln::kTagAIParam, tln::kTagTexHandle,
                  tln::kTagBitMask, tln::kTagStrW}) {
    SCOPED_TRACE(tag);
    // Each tag is put on a block of a single byte. FromStack has to compare the block's size with
    // what the tag calls for before reading, or it would run past the end.
    std::memset(lua_newuserdata(L, 1), 0x7F, 1);
    tln::ext_setTagToUData(L, -1, tag);
    v.SetInt(1);
    v.FromStack(-1);
    EXPECT_TRUE(v.IsNil());
    lua_pop(L, 1);
  }
}

TEST_F(FuncArgTest, PushedVectorsAreScriptVectors) {
  lua_State* L = State();
  // The vector (3, 4, 0) has length 5. The script can call length() on it only if the push also
  // gave it the methods of a script vector.
  FuncArg(CVector(3, 4, 0)).Push(L);
  lua_setglobal(L, "pushedVector");
  FuncArg quaternion;
  // The rotation (0, 0, 0, 1) is the identity, so (1, 2, 3) comes back unchanged and y is 2.
  quaternion.SetQuaternion(Quaternion(0, 0, 0, 1));
  quaternion.Push(L);
  lua_setglobal(L, "pushedRotation");
  ASSERT_TRUE(RunChunk("vectorLength = pushedVector:length()\n"
                       "turned = pushedRotation:vecRot(CVector(1, 2, 3))\n"
                       "pushedVector, pushedRotation = nil, nil"));
  lua_getglobal(L, "vectorLength");
  EXPECT_DOUBLE_EQ(lua_tonumber(L, -1), 5.0);
  lua_pop(L, 1);
  FuncArg turned;
  turned.FromGlobal(CStr("turned"));
  ASSERT_EQ(turned.GetType(), tln::kArgVector);
  CVector out;
  turned.GetVector(out);
  EXPECT_FLOAT_EQ(out.y, 2.0f);
  // The globals are set to nil again so that the test leaves nothing behind in the state.
  ASSERT_TRUE(RunChunk("vectorLength, turned = nil, nil"));
}

TEST_F(FuncArgTest, ReadersByKind) {
  // A value and what ToBool, ToInt and ToNumber should make of it. ToBool treats numbers very near
  // zero as false: 1.0e-7 is false and -2.0e-7 is true. ToInt cuts toward zero (-2.7 gives -2),
  // stops at the largest int for 1.0e20 and gives 0 for NaN. A text isn't parsed, so "12" reads as
  // 0, and an object is true unless its pointer is null.
  struct Case {
    FuncArg value;
    bool asBool;
    int asInt;
    double asNumber;
  };
  FuncArg unsignedMax;
  // The same 32 bits read in two ways: -1 through ToInt and 4294967295 through ToNumber.
  unsignedMax.SetUnsigned(0xFFFFFFFFu);
  tln::Object object;
  const std::vector<Case> cases = {
      {FuncArg(0), false, 0, 0.0},
      {FuncArg(5), true, 5, 5.0},
      {unsignedMax, true, -1, 4294967295.0},
      {FuncArg(-2.7), true, -2, -2.7},
      {FuncArg(1.0e-7), false, 0, 1.0e-7},
      {FuncArg(-2.0e-7), true, 0, -2.0e-7},
      {FuncArg(std::nan("")), false, 0, std::nan("")},
      {FuncArg(1.0e20), true, INT32_MAX, 1.0e20},
      {FuncArg(CStr("12")), false, 0, 0.0},
      {FuncArg(&object), true, 0, 0.0},
      {FuncArg(static_cast<tln::IScriptable*>(nullptr)), false, 0, 0.0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.value.ToBool(), c.asBool) << i;
    EXPECT_EQ(c.value.ToInt(), c.asInt) << i;
    // NaN differs even from itself, so EXPECT_EQ could not confirm it.
    if (std::isnan(c.asNumber)) {
      EXPECT_TRUE(std::isnan(c.value.ToNumber())) << i;
    } else {
      EXPECT_EQ(c.value.ToNumber(), c.asNumber) << i;
    }
  }
}

TEST_F(FuncArgTest, ColoursFromNumbersAndTexts) {
  lua_State* L = State();
  // In a list of parts, each one moves the colour so far up by 8 bits and is added to it. "(255,
  // 0, 0)" gives 255 * 65536 = 0xFF0000, "(256, 0)" gives 256 * 256 = 0x10000, and with five parts
  // the first is pushed out at the top. Text without a number gives 0.
  const std::vector<std::pair<std::string, uint32_t>> texts = {
      {"0xFF00FF", 0xFF00FFu},   {"0XFF00FF", 0xFF00FFu},  {"0x80ff00ff", 0x80FF00FFu},
      {"0x1FF00FF00", 0xFF00FF00u},  // longer texts keep their low 32 bits
      {"(255, 0, 0)", 0xFF0000u}, {"255 0 0", 0xFF0000u},   {"1;2;3;4", 0x01020304u},
      {"(256, 0)", 0x10000u},     // parts are not masked to their byte
      {"(-1)", 0xFFFFFFFFu},      {"(1, 2, 3, 4, 5)", 0x02030405u},
      {"", 0u},                   {"0x", 0u},               {"()", 0u},
      {"abc", 0u},
  };
  for (const auto& [text, colour] : texts) {
    lua_pushstring(L, text.c_str());
    // Each text is read twice, from the Lua stack and from a FuncArg, and both ways must agree.
    EXPECT_EQ(static_cast<uint32_t>(tln::LuaToColor(L, -1)), colour) << text;
    lua_pop(L, 1);
    EXPECT_EQ(static_cast<uint32_t>(FuncArg(CStr(text.c_str())).ToColor()), colour) << text;
  }
  // Numbers lose their fraction and keep their low 32 bits: 4294967301 is 2^32 + 5 and gives 5,
  // while -2^32 gives 0. A number far too large gives all bits set, and NaN gives 0.
  const std::vector<std::pair<double, uint32_t>> numbers = {
      {-1.0, 0xFFFFFFFFu}, {255.9, 255u}, {4294967301.0, 5u}, {-4294967296.0, 0u},
      {1.0e300, 0xFFFFFFFFu}, {std::nan(""), 0u},
  };
  for (const auto& [number, colour] : numbers) {
    lua_pushnumber(L, number);
    EXPECT_EQ(static_cast<uint32_t>(tln::LuaToColor(L, -1)), colour) << number;
    lua_pop(L, 1);
    EXPECT_EQ(static_cast<uint32_t>(FuncArg(number).ToColor()), colour) << number;
  }
  // A table or a boolean is no colour and reads as 0. For the FuncArg flag below that holds even
  // though it is true.
  lua_newtable(L);
  EXPECT_EQ(tln::LuaToColor(L, -1), 0);
  lua_pop(L, 1);
  lua_pushboolean(L, 1);
  EXPECT_EQ(tln::LuaToColor(L, -1), 0);
  lua_pop(L, 1);
  EXPECT_EQ(FuncArg(0x123).ToColor(), 0x123);
  FuncArg flag;
  flag.SetBool(true);
  EXPECT_EQ(flag.ToColor(), 0);
}

TEST_F(FuncArgTest, QuaternionArgumentOrIdentity) {
  lua_State* L = State();
  FuncArg q;
  q.SetQuaternion(Quaternion(0.5f, 0.25f, 0.125f, 2.0f));
  q.Push();
  const Quaternion got = tln::GetQuaternionArg(L, -1);
  EXPECT_EQ(got.x, 0.5f);
  EXPECT_EQ(got.w, 2.0f);
  lua_pop(L, 1);
  lua_pushnumber(L, 1);
  // A value that is not a quaternion gives the identity rotation, with w as 1, and not four zeros.
  const Quaternion identity = tln::GetQuaternionArg(L, -1);
  EXPECT_EQ(identity.x, 0.0f);
  EXPECT_EQ(identity.w, 1.0f);
  lua_pop(L, 1);
}

// ---- objects ------------------------------------------------------------------------------

TEST_F(FuncArgTest, ToObjectLogsTheMismatch) {
  tln::Object object;
  const FuncArg value(&object);
  EXPECT_EQ(value.ToObject(&tln::Object::StaticClass()), &object);
  // A base class is accepted too, since the object's class derives from it.
  EXPECT_EQ(value.ToObject(&tln::IScriptable::StaticClass()), &object);
  {
    tln_test::LogTail log;
    EXPECT_EQ(value.ToObject(&ScriptServer::StaticClass()), nullptr);
    EXPECT_TRUE(log.Has("Error: Invalid argument, 'ScriptServer' expected\n"));
    EXPECT_TRUE(log.Has("       Got Object\n"));
    // A mismatch writes exactly two lines, the class expected and the class found.
    EXPECT_EQ(log.Count(), 2);
  }
  {
    tln_test::LogTail log;
    // Without a class there is nothing to compare with, so the cast fails and is logged, even
    // though the value holds an object.
    EXPECT_EQ(value.ToObject(nullptr), nullptr);
    EXPECT_TRUE(log.Has("Error: Unknown class for cast from script.\n"));
    EXPECT_EQ(log.Count(), 2);
  }
  {
    tln_test::LogTail log;
    EXPECT_EQ(FuncArg(3).ToObject(&tln::Object::StaticClass()), nullptr);
    // A value without an object is turned away before the class is looked at, so even a null class
    // logs nothing here.
    EXPECT_EQ(FuncArg(static_cast<tln::IScriptable*>(nullptr)).ToObject(nullptr), nullptr);
    EXPECT_EQ(log.Count(), 0);
  }
}

TEST_F(FuncArgTest, ScriptObjectOfClassChecksSilently) {
  lua_State* L = State();
  tln::Object object;
  tln_test::LogTail log;
  FuncArg(&object).Push();
  ASSERT_EQ(tln::ext_type(L, -1), tln::kTagObject);
  // A null class accepts any script object here, whereas ToObject above refuses one.
  EXPECT_EQ(tln::ToScriptObjectOfClass(L, -1, nullptr), &object);
  EXPECT_EQ(tln::ToScriptObjectOfClass(L, -1, &tln::Object::StaticClass()), &object);
  EXPECT_EQ(tln::ToScriptObjectOfClass(L, -1, &ScriptServer::StaticClass()), nullptr);
  FuncArg back;
  back.FromStack(-1);
  EXPECT_EQ(back.GetObjectPtr(), &object);
  // The stack is now object, number, text. The text is at -1 and the number at -2, and neither
  // passes as an object, although the text spells a class name.
  lua_pushnumber(L, 1);
  lua_pushstring(L, "Object");
  EXPECT_EQ(tln::ToScriptObjectOfClass(L, -1, nullptr), nullptr);
  EXPECT_EQ(tln::ToScriptObjectOfClass(L, -2, nullptr), nullptr);
  EXPECT_EQ(tln::ToScriptObjectOfClass(L, lua_gettop(L) + 1, nullptr), nullptr);
  lua_pop(L, 3);
  EXPECT_EQ(log.Count(), 0);
  // A null object pointer is pushed as nil, so scripts can test for it in the usual way.
  FuncArg none(static_cast<tln::IScriptable*>(nullptr));
  none.Push();
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
}

// ---- globals and tables -------------------------------------------------------------------

TEST_F(FuncArgTest, GlobalPathsFollowTablesOnly) {
  // Each dot steps into one more table, so "A.C.D" goes from A to C to the text. A step into
  // something that is missing or is not a table ends in nil and raises no error.
  ASSERT_TRUE(RunChunk("A = { B = 5, C = { D = 'deep' } }"));
  EXPECT_STREQ(FuncArg::Global(CStr("A.C.D")).GetString(), "deep");
  EXPECT_EQ(FuncArg::Global(CStr("A.B")).ToInt(), 5);
  EXPECT_TRUE(FuncArg::Global(CStr("A.B.x")).IsNil());  // a link that is not a table
  EXPECT_TRUE(FuncArg::Global(CStr("A.missing.x")).IsNil());
  EXPECT_TRUE(FuncArg::Global(CStr("")).IsNil());
  // A path of nothing but dots has no usable name in it, so it must not come back as the table of
  // globals.
  EXPECT_TRUE(FuncArg::Global(CStr("...")).IsNil());
  EXPECT_EQ(FuncArg::Global(CStr("A")).GetType(), tln::kArgTable);
}

TEST_F(FuncArgTest, TableAccessAppliesMetamethods) {
  ASSERT_TRUE(RunChunk("P = setmetatable({}, { __index = function(t, k) return k .. '!' end,"
                  "                       __newindex = function(t, k, v) rawset(t, k, v * 2) end })"
                  "E = setmetatable({}, { __index = function() error('boom') end,"
                  "                       __newindex = function() error('bang') end })"));
  Table p = FuncArg::Global(CStr("P")).GetTable();
  // The key is new, so __newindex runs and stores 4 * 2 = 8. The read then finds the entry and
  // doesn't need __index, while the missing "zz" below goes through it and becomes "zz!".
  EXPECT_TRUE(p.SetByName(CStr("a"), FuncArg(4)));
  EXPECT_EQ(p.GetByName(CStr("a")).ToInt(), 8);
  EXPECT_STREQ(p.GetByName(CStr("zz")).GetString(), "zz!");
  EXPECT_TRUE(p.SetByIndex(2.0f, FuncArg(3)));
  EXPECT_EQ(p.GetByIndex(2.0f).ToInt(), 6);

  // A metamethod that raises is logged and reads nil; nothing escapes the machine.
  tln_test::LogTail log;
  Table e = FuncArg::Global(CStr("E")).GetTable();
  // The errors are raised inside Lua while C++ is reading, so the access has to run protected. The
  // read gives nil, the write gives false, and both messages go to the log.
  EXPECT_TRUE(e.GetByName(CStr("x")).IsNil());
  EXPECT_TRUE(FuncArg::Global(CStr("E.x.y")).IsNil());
  EXPECT_FALSE(e.SetByName(CStr("x"), FuncArg(1)));
  EXPECT_TRUE(log.Has("boom"));
  EXPECT_TRUE(log.Has("bang"));
}

TEST_F(FuncArgTest, WrongKeyTypesChangeNothing) {
  lua_State* L = State();
  tln::Object object;
  FuncArg flag;
  flag.SetBool(true);
  FuncArg nullText;
  nullText.SetString(static_cast<const char*>(nullptr));
  // The refused keys are 5u, a boolean, nil, an object, a null text and NaN. Lua itself can't
  // store an entry under nil or NaN.
  const std::vector<FuncArg> keys = {FuncArg(5u), flag, FuncArg(), FuncArg(&object), nullText,
                                     FuncArg(std::nan(""))};
  Table t;
  t.Push();
  lua_pop(L, 1);
  for (size_t i = 0; i < keys.size(); ++i) {
    tln_test::LogTail log;
    EXPECT_FALSE(t.Set(keys[i], FuncArg(1))) << i;
    EXPECT_TRUE(log.Has("Error: wrong key type")) << i;
    EXPECT_TRUE(t.Get(keys[i]).IsNil()) << i;
  }
  t.Push();
  // An empty table proves that a refused Set stored nothing, not even under some other key.
  EXPECT_EQ(EntryCount(L), 0);
  lua_pop(L, 1);
  // A wrong key does not bring an empty handle to life either.
  Table empty;
  EXPECT_FALSE(empty.Set(FuncArg(5u), FuncArg(1)));
  EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(FuncArgTest, EmptyHandleCopiesStayEmpty) {
  Table first;
  // Copying an empty handle doesn't create a table for the two to share. A table that first gets
  // later is therefore unknown to second.
  Table second(first);
  EXPECT_TRUE(second.IsEmpty());
  EXPECT_TRUE(first.SetByName(CStr("x"), FuncArg(1)));  // comes to life
  EXPECT_FALSE(first.IsEmpty());
  EXPECT_TRUE(second.IsEmpty());
  EXPECT_TRUE(second.GetByName(CStr("x")).IsNil());
  Table third(first);
  // A copy made once the table exists has its own reference to that same table, so each handle can
  // release its own.
  EXPECT_NE(third.GetRef(), first.GetRef());
  EXPECT_EQ(third.GetByName(CStr("x")).ToInt(), 1);
  EXPECT_TRUE(LuaFunction(LuaFunction()).IsEmpty());
}

TEST_F(FuncArgTest, StringKeysOnly) {
  ASSERT_TRUE(RunChunk("K = { a = 1, b = 2, 3, [2.5] = 4, [true] = 5 }"));
  const std::set<CStr> keys = FuncArg::Global(CStr("K")).GetTable().GetStringKeys();
  // Of the five entries only a and b count. The keys 1, 2.5 and true are passed over and not
  // turned into text.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys.count(CStr("a")));
  EXPECT_TRUE(keys.count(CStr("b")));
  Table empty;
  EXPECT_TRUE(empty.GetStringKeys().empty());
  // Asking an empty handle for its keys gives it a table, so it is no longer empty afterwards.
  EXPECT_FALSE(empty.IsEmpty());
}

TEST_F(FuncArgTest, HandlesRefuseOtherKinds) {
  lua_State* L = State();
  // The number ends up at -2 and the nil at -1, where the handles below look for them.
  lua_pushnumber(L, 1);
  lua_pushnil(L);
  {
    tln_test::LogTail log;
    LuaFunction f;
    // A wrong type is refused with a log line and leaves the handle empty.
    EXPECT_FALSE(f.FromStack(-2));
    EXPECT_TRUE(f.IsEmpty());
    EXPECT_TRUE(log.Has("Error: Invalid type (number) on stack. Can create only from functions (or nil).\n"));
  }
  {
    tln_test::LogTail log;
    LuaFunction f(-1);  // nil: empty, quietly
    EXPECT_TRUE(f.IsEmpty());
    EXPECT_EQ(log.Count(), 0);
    // Pushing an empty function handle still pushes one value, nil, so the caller's count of stack
    // slots holds.
    f.Push();
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_pop(L, 1);
  }
  {
    tln_test::LogTail log;
    Table t(-2);
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_TRUE(log.Has("Error: Can't construct table from number\n"));
  }
  lua_pop(L, 2);
}

TEST_F(FuncArgTest, HandlesReleasedAfterTheStateClosedOnlyForget) {
  ASSERT_TRUE(RunChunk("OLD = {}  function OLDF() end"));
  // Allocated with new so that the test decides when each handle ends: two of them while no state
  // exists, and the table only after the next state is running.
  auto* table = new Table(FuncArg::Global(CStr("OLD")).GetTable());
  auto* function = new LuaFunction(FuncArg::Global(CStr("OLDF")).GetFunction());
  auto* value = new FuncArg(*table);
  const int oldRef = table->GetRef();
  ASSERT_NE(oldRef, -1);
  Server()->Shutdown();
  delete value;  // no state: only forgets
  delete function;
  ASSERT_EQ(Server()->Init(true), 0);
  m_top = lua_gettop(State());

  // Fill the new registry until one reference has the old number, then drop the old handle.
  std::vector<Table> fresh;
  fresh.reserve(1000);  // no copies: a copy would take references of its own
  // The loop ends as soon as the newest table holds the old number; the bound of 1000 stops it if
  // that never happens.
  for (int i = 0; i < 1000 && (fresh.empty() || fresh.back().GetRef() != oldRef); ++i) {
    fresh.emplace_back();
    // Storing an entry makes the table and takes its reference. The entry's number tells the
    // tables apart later.
    fresh.back().SetByName(CStr("n"), FuncArg(i));
  }
  ASSERT_EQ(fresh.back().GetRef(), oldRef);
  const int n = fresh.back().GetByName(CStr("n")).ToInt();
  // The old handle carries a number that now belongs to fresh.back(). If it released that number
  // in the new registry, the read below would lose its table.
  delete table;
  EXPECT_EQ(fresh.back().GetByName(CStr("n")).ToInt(), n);
}

// ---- the variant ---------------------------------------------------------------------------

TEST_F(FuncArgTest, VariantConversions) {
  ASSERT_TRUE(RunChunk("NUMS = { 5, 'x', 7.9 }  TEXTS = { 'a', 3, 'b' }  EMPTY = {}  FLAGS = { true }"));
  struct Case {
    const char* path;
    tln::eAIParamType kind;
  };
  for (const Case& c : {Case{"NUMS", tln::INT_LIST}, Case{"TEXTS", tln::STRING_LIST}, Case{"EMPTY", tln::UNDEFINE},
                        Case{"FLAGS", tln::UNDEFINE}}) {
    FuncArg v = FuncArg::Global(CStr(c.path));
    v.ToAIParam();
    ASSERT_EQ(v.GetType(), tln::kArgAIParam) << c.path;
    EXPECT_EQ(v.GetAIParam()->GetType(), c.kind) << c.path;
  }
  FuncArg nums = FuncArg::Global(CStr("NUMS"));
  nums.ToAIParam();
  // The text 'x' is left out and 7.9 loses its fraction, so three entries become two.
  EXPECT_EQ(nums.GetAIParam()->ToIntList(), (std::vector<int>{5, 7}));

  FuncArg u;
  u.SetUnsigned(7u);
  u.ToAIParam();
  // The variant made from an unsigned is a plain INT.
  EXPECT_EQ(u.GetAIParam()->GetType(), tln::INT);
  FuncArg flag;
  flag.SetBool(true);
  flag.ToAIParam();
  EXPECT_EQ(flag.GetAIParam()->GetType(), tln::BOOL);
  FuncArg object(static_cast<tln::IScriptable*>(nullptr));
  object.ToAIParam();
  EXPECT_EQ(object.GetAIParam()->GetType(), tln::UNDEFINE);

  // Lists come back as tables indexed from 0.
  FuncArg list;
  list.SetAIParam(tln::AIParam(std::vector<int>{4, 5}));
  list.FromAIParam();
  ASSERT_EQ(list.GetType(), tln::kArgTable);
  Table t = list.GetTable();
  // The first element is at 0 and not at Lua's usual 1, so for two elements index 2 is already
  // nil.
  EXPECT_EQ(t.GetByIndex(0.0f).ToInt(), 4);
  EXPECT_EQ(t.GetByIndex(1.0f).ToInt(), 5);
  EXPECT_TRUE(t.GetByIndex(2.0f).IsNil());

  FuncArg range;
  // A pair of floats has no script type of its own and comes back as a vector, with the pair in x
  // and y.
  const tln::AIParam rangeValue(CVector2(1.5f, 2.5f));
  range.SetAIParam(rangeValue);
  range.FromAIParam();
  ASSERT_EQ(range.GetType(), tln::kArgVector);
  CVector v;
  range.GetVector(v);
  EXPECT_EQ(v.x, rangeValue.GetVector().x);
  EXPECT_EQ(v.y, rangeValue.GetVector().y);

  tln::AIParam map;
  // A map has no form a script could read, so pushing it gives nil, which still takes one stack
  // slot.
  map = std::map<int, tln::AIParam>{{1, tln::AIParam(2)}};
  FuncArg mapped;
  mapped.SetAIParam(map);
  mapped.Push();
  EXPECT_TRUE(lua_isnil(State(), -1));
  lua_pop(State(), 1);
}

}  // namespace
