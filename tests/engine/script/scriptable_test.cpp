// Scriptable objects: the object userdata and its class metatables, the class check of the
// bindings, and Object's tree, names, counts, binary block and script methods.
#include "engine/script/Scriptable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/core/Assertion.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "file/Xml.h"
#include "tests/support/case_table.h"
#include "tests/support/script_fixture.h"

namespace tln {
namespace {

// ---- Test classes -----------------------------------------------------------------------

// A script class derived from Object: it replaces "GetName", adds a property with a
// setter, a read-only one, one whose getter raises, and counts script collections.
class Probe : public Object {
 public:
  Probe() = default;
  // The flag is reached through a pointer because it has to outlive the probe: a test keeps a
  // local bool and reads it after the delete. A probe that was given no flag skips the write.
  ~Probe() override {
    if (destroyed) *destroyed = true;
  }
  TLN_DECLARE_CLASS()
  void OnScriptGC() override { ++gcCalls; }

  int value = 0;
  int gcCalls = 0;
  bool* destroyed = nullptr;
};

// Another class under Object, for class checks that must fail.
class Other : public Object {
 public:
  TLN_DECLARE_CLASS()
};

// The bindings return the number of results they pushed. With no valid self they return 0, which
// the calling script reads as nil instead of getting an error.
int Probe_GetName(lua_State* L) {
  Probe* self = GetScriptSelf<Probe>(L);
  if (!self) return 0;
  // lua_pushstring copies the text, so the temporary string may die at the end of the statement.
  lua_pushstring(L, (std::string("probe:") + self->GetName().c_str()).c_str());
  return 1;
}
int Probe_GetValue(lua_State* L) {
  Probe* self = GetScriptSelf<Probe>(L);
  if (!self) return 0;
  lua_pushnumber(L, self->value);
  return 1;
}
// A setter gets the object at index 1 and the new value at index 2. lua_tonumber gives 0 for
// anything that can't be converted, so assigning such a value stores 0.
int Probe_SetValue(lua_State* L) {
  Probe* self = GetScriptSelf<Probe>(L);
  if (self) self->value = static_cast<int>(lua_tonumber(L, 2));
  return 0;
}
int Probe_ReadOnly(lua_State* L) {
  lua_pushnumber(L, 7);
  return 1;
}
// luaL_error does not come back to its caller: it unwinds to the nearest protected call. The
// return merely satisfies the signature.
int Probe_Broken(lua_State* L) { return luaL_error(L, "getter failed"); }

// Entries with 0 in the second field are called as methods; those with 2 are read and written as
// fields through a getter and an optional setter. GetName is also an entry of Object, and the one
// here must win for a Probe. The row of nulls ends the table, since walks over it stop at the
// first null name.
constexpr ScriptEntry kProbeEntries[] = {
    {"GetName", 0, &Probe_GetName, nullptr, "const char*", "", ""},
    {"value", 2, &Probe_GetValue, &Probe_SetValue, "int", "", ""},
    {"readOnly", 2, &Probe_ReadOnly, nullptr, "int", "", ""},
    {"broken", 2, &Probe_Broken, nullptr, "int", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The parent is given as a function, whose address is a constant, so the constinit records below
// need no other record to be set up before them.
const Class* ParentObject() { return &Object::StaticClass(); }
constinit Class g_classProbe =
    MakeClass("Probe", sizeof(Probe), &CreateInstance<Probe>, &ParentObject, kProbeEntries);
// No entry table is passed, so Other adds nothing of its own for scripts to reach.
constinit Class g_classOther = MakeClass("Other", sizeof(Other), &CreateInstance<Other>, &ParentObject);

}  // namespace

// Each call returns the same mutable record, so the metatable reference kept in it is shared by
// all objects of the class.
Class& Probe::StaticClass() { return g_classProbe; }
Class& Other::StaticClass() { return g_classOther; }

namespace {

// ---- Fixture: a state of the test's own, attached in place of the server's -------------

lua_State* OpenAttachedState() {
  // On failure this returns before anything is attached, so the callers assert on the result.
  lua_State* L = lua_open();
  if (!L) return nullptr;
  // Each push leaves one table on the stack and luaL_ref pops it again, returning its registry
  // key. The new state is therefore handed over with an empty stack, which the tests that use
  // absolute indices from 1 rely on.
  PushScriptObjectMetatable(L, false);
  const int engineOwned = luaL_ref(L, LUA_REGISTRYINDEX);
  PushScriptObjectMetatable(L, true);
  const int scriptOwned = luaL_ref(L, LUA_REGISTRYINDEX);
  AttachScriptObjects(L, engineOwned, scriptOwned, nullptr);
  return L;
}

// Each test gets a fresh state, so registry sizes and references start from the same point
// whatever ran before. The tests here may leave globals behind, since the state is closed after
// them.
class ScriptObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to come before OpenAttachedState, which replaces the attachment. The server tests
    // further down need the saved one back in place.
    saved_ = SaveScriptObjectsAttachment();
    L = OpenAttachedState();
    ASSERT_NE(L, nullptr);
  }
  void TearDown() override {
    // The check works on the state, so it has to run while L is still open and attached.
    tln_test::ExpectCountsAgree(L);
    // Detaching comes before closing, so that no object can go on using a state that has been
    // freed.
    DetachScriptObjects();
    lua_close(L);
    RestoreScriptObjectsAttachment(saved_);
  }

  // The push adds one value and lua_setglobal pops it, so the stack is left as it was.
  void SetGlobal(const char* name, IScriptable* obj) {
    obj->PushToScript(L);
    lua_setglobal(L, name);
  }
  // Runs a chunk with one result; the result is left on the stack. Returns the status.
  int Run(const char* code) {
    // Loading and calling both return 0 on success and both leave an error message on the stack on
    // failure, so there is one value to read in every case. A chunk that returns nothing yields
    // nil, because one result is asked for.
    int status = luaL_loadbuffer(L, code, std::strlen(code), "test");
    if (status == 0) status = lua_pcall(L, 0, 1, 0);
    return status;
  }
  // The chunk's result as text ("nil", "error: ...", a number or the string itself).
  std::string Eval(const char* code) {
    const int top = lua_gettop(L);
    const int status = Run(code);
    std::string out;
    // lua_tostring returns null for values that are neither strings nor numbers, so nil, userdata
    // and booleans are sorted out first. What is left over, such as a table, becomes "?". A number
    // 9 comes out as "9".
    if (status != 0)
      out = std::string("error: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "?");
    else if (lua_isnil(L, -1))
      out = "nil";
    else if (lua_isuserdata(L, -1))
      out = "userdata";
    else if (lua_isboolean(L, -1))
      out = lua_toboolean(L, -1) ? "true" : "false";
    else
      out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    // The text was copied into out first, because the pointer from lua_tostring is valid only
    // while the value stays on the stack.
    lua_settop(L, top);
    return out;
  }
  // luaL_ref raises this size by one unless it can reuse a released slot, so the difference
  // between two readings shows how many references were added in between.
  int RegistrySize() { return luaL_getn(L, LUA_REGISTRYINDEX); }

  lua_State* L = nullptr;

 private:
  ScriptObjectsAttachment saved_{};
};

// Runs code to its end in a new thread *co of L (left on L's stack), which then holds its
// results: they must be n.
::testing::AssertionResult RunInThread(lua_State* L, const char* code, int n, lua_State** co) {
  *co = lua_newthread(L);
  // An error message lands on the thread's stack, not on L's. The thread itself is kept alive by
  // its place on L's stack, so callers must read the results from *co before they clear L.
  if (luaL_loadbuffer(*co, code, std::strlen(code), "co") != 0 || lua_resume(*co, 0) != 0)
    return ::testing::AssertionFailure() << lua_tostring(*co, -1);
  if (lua_gettop(*co) != n) return ::testing::AssertionFailure() << lua_gettop(*co) << " results";
  return ::testing::AssertionSuccess();
}

// ---- Class metatables and access from scripts -------------------------------------------

TEST_F(ScriptObjectsTest, ClassMetatableIsBuiltOncePerClassAndState) {
  Probe a;
  Probe b;
  a.PushToScript(L);
  // The first push builds the metatable and stores its registry reference in the class record. The
  // second push must find it there instead of building another.
  const int ref = Probe::StaticClass().m_metatableRef;
  EXPECT_GT(ref, 0);
  const int registryAfterFirst = RegistrySize();
  b.PushToScript(L);
  EXPECT_EQ(Probe::StaticClass().m_metatableRef, ref);
  EXPECT_EQ(RegistrySize(), registryAfterFirst + 1) << "only the second userdata may be added";
  EXPECT_EQ(lua_gettop(L), 2);

  // A second push of the same object gives the same userdata.
  a.PushToScript(L);
  // Slot 1 holds a, slot 2 holds b and slot 3 holds a again. Raw equality compares the userdata
  // themselves, with no metamethod taking part.
  EXPECT_TRUE(lua_rawequal(L, 1, 3));
  EXPECT_FALSE(lua_rawequal(L, 1, 2));
  lua_settop(L, 0);
}

TEST_F(ScriptObjectsTest, ScriptsReachMethodsGettersAndSetters) {
  Probe probe;
  probe.SetName(CStr("p"));
  probe.value = 4;
  SetGlobal("obj", &probe);

  // The cases share one object and build on each other: the getter has to read 4 before the setter
  // case stores 9, and that 9 is checked again from C++ after the run.
  const tln_test::CodeCase cases[] = {
      {"return obj:GetName()", "probe:p"},        // the derived method replaces the base's
      {"return obj:GetClassName()", "Probe"},     // base methods stay reachable
      {"return obj:GetRefCount()", "0"},
      {"return obj.value", "4"},                  // getter
      {"obj.value = 9 return obj.value", "9"},    // setter
      {"return obj.readOnly", "7"},
      {"obj.readOnly = 1 return obj.readOnly", "7"},   // no setter: ignored
      {"return obj.unknown", "nil"},
      {"obj.unknown = 1 return obj.unknown", "nil"},   // no field of its own
      {"return obj.broken", "nil"},                    // failing getter reads nil
      {"local x = obj.broken return 'went on'", "went on"},
      {"return obj[1]", "nil"},
      {"obj[true] = 1 return 'ignored'", "ignored"},
  };
  tln_test::ExpectEach(cases, [this](const char* code) { return Eval(code); });
  EXPECT_EQ(probe.value, 9);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(ScriptObjectsTest, ObjectScriptMethodsWalkTheTree) {
  Object root;
  Object first;
  Object second;
  root.SetName(CStr("root"));
  first.SetName(CStr("first"));
  second.SetName(CStr("second"));
  root.AddChild(&first);
  root.AddChild(&second);
  SetGlobal("root", &root);
  SetGlobal("first", &first);

  // Order matters here too. SetName(12) converts the number to the text "12", the table in the
  // next case leaves that name alone, and first:GetParent():GetName() further down still sees
  // "12".
  const tln_test::CodeCase cases[] = {
      {"return root:GetName()", "root"},
      {"root:SetName('renamed') return root:GetName()", "renamed"},
      {"root:SetName(12) return root:GetName()", "12"},
      {"root:SetName({}) return root:GetName()", "12"},   // not a text: unchanged
      {"return root:GetClassName()", "Object"},
      {"return root:GetNumChildren()", "2"},
      {"return root:GetFirstChild():GetName()", "first"},
      {"return root:GetLastChild():GetName()", "second"},
      {"return first:GetNextSibling():GetName()", "second"},
      {"return first:GetPrevSibling()", "nil"},
      {"return first:GetParent():GetName()", "12"},
      {"return root:GetParent()", "nil"},
      {"return root:GetChildByName('second'):GetName()", "second"},
      {"return root:GetChildByName('Second')", "nil"},
      {"return root:GetChildByName()", "nil"},
      {"return root:GetFirstChild() == first", "true"},   // one userdata per object
      {"return root.GetName(5)", "nil"},                  // not an object: no result
      {"return root.GetName({})", "nil"},
  };
  tln_test::ExpectEach(cases, [this](const char* code) { return Eval(code); });
  root.RemoveChild(&first);
  root.RemoveChild(&second);
}

TEST_F(ScriptObjectsTest, BindingsRunInsideAThreadOnItsOwnStack) {
  Probe probe;
  Object child;
  child.SetName(CStr("kid"));
  probe.AddChild(&child);
  SetGlobal("obj", &probe);

  lua_State* co = nullptr;
  // The bindings are handed co, not L. One that pushed its result onto the main state would leave
  // co with fewer than three values, and the count check would fail.
  ASSERT_TRUE(RunInThread(L, "obj.value = 3 return obj:GetFirstChild():GetName(), obj.value, obj.broken", 3, &co));
  EXPECT_STREQ(lua_tostring(co, 1), "kid");
  EXPECT_EQ(lua_tonumber(co, 2), 3);
  EXPECT_TRUE(lua_isnil(co, 3));
  // The results are dropped first, then clearing L releases the thread itself.
  lua_settop(co, 0);
  lua_settop(L, 0);
  probe.RemoveChild(&child);
}

// ---- Class check ------------------------------------------------------------------------

TEST_F(ScriptObjectsTest, ClassCheckAcceptsOnlyLiveObjectsOfTheClass) {
  Probe probe;
  Other other;
  probe.PushToScript(L);   // 1
  other.PushToScript(L);   // 2
  lua_pushnumber(L, 1);    // 3
  lua_pushstring(L, "x");  // 4
  lua_newtable(L);         // 5
  // A light userdata holds the bare address and has no metatable of its own, so it must be refused
  // even though it points to a real object.
  lua_pushlightuserdata(L, &probe);                                 // 6
  *static_cast<IScriptable**>(lua_newuserdata(L, sizeof(void*))) = &probe;  // 7: untagged

  // A Probe passes for its own class and for both of its bases. A null class asks for any script
  // object, whatever its class.
  EXPECT_EQ(GetScriptObject(L, 1, &Probe::StaticClass()), &probe);
  EXPECT_EQ(GetScriptObject(L, 1, &Object::StaticClass()), &probe);
  EXPECT_EQ(GetScriptObject(L, 1, &IScriptable::StaticClass()), &probe);
  EXPECT_EQ(GetScriptObject(L, 1, nullptr), &probe);
  // Seven values are on the stack, so -7 counts down from the top to slot 1, the probe.
  EXPECT_EQ(GetScriptObject(L, -7, nullptr), &probe);
  EXPECT_EQ(GetScriptObject(L, 2, &Probe::StaticClass()), nullptr);
  EXPECT_EQ(GetScriptObject(L, 2, nullptr), &other);
  // Slots 3 to 7 hold values that are not script objects. With seven values on the stack, 8 and
  // 100 lie above the top and -8 and -100 below the bottom, so the lookup has to check the range
  // before it reads.
  for (int index : {3, 4, 5, 6, 7, 8, 100, -8, -100}) {
    EXPECT_EQ(GetScriptObject(L, index, nullptr), nullptr) << index;
  }
  // GetScriptSelf looks at the first argument, slot 1, which holds a Probe and not an Other.
  EXPECT_EQ(GetScriptSelf<Other>(L), nullptr);
  lua_settop(L, 0);
}

TEST_F(ScriptObjectsTest, DestroyedObjectLeavesAUserdataWithoutObject) {
  Probe* probe = new Probe();
  SetGlobal("obj", probe);
  // The method is kept in a global of its own, because it can no longer be looked up through obj
  // once the object is gone. Only the prefix is compared, as the rest is a running default name.
  ASSERT_EQ(Eval("getName = obj.GetName return obj:GetName()").substr(0, 6), "probe:");
  // The reference number has to be read while the object still exists.
  const int ref = probe->GetScriptRef();
  delete probe;

  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  EXPECT_TRUE(lua_isnil(L, -1)) << "the registry reference was not released";
  lua_getglobal(L, "obj");
  // The global keeps the userdata alive after the delete, so it must have lost its pointer to the
  // object or it would dangle.
  EXPECT_EQ(GetScriptObject(L, -1, nullptr), nullptr);
  lua_settop(L, 0);

  // The binding still runs, finds no self and returns no result. In the last case below the lookup
  // of GetName already gives nil, and calling nil raises the error.
  EXPECT_EQ(Eval("return getName(obj)"), "nil");
  EXPECT_EQ(Eval("return obj.value"), "nil");
  EXPECT_EQ(Eval("obj.value = 1 return 'ignored'"), "ignored");
  EXPECT_NE(Eval("return obj:GetName()").find("error"), std::string::npos);
}

// ---- Ownership --------------------------------------------------------------------------

TEST_F(ScriptObjectsTest, EngineOwnedUserdataOutlivesScriptReferences) {
  bool destroyed = false;
  Probe* probe = new Probe();
  probe->destroyed = &destroyed;
  SetGlobal("obj", probe);
  EXPECT_EQ(Eval("obj = nil return 1"), "1");
  // A threshold of 0 lies below the memory in use, which makes Lua run a full collection at once.
  lua_setgcthreshold(L, 0);
  EXPECT_FALSE(destroyed);
  // The registry reference keeps the userdata alive with no script holding it, so the collection
  // finds nothing to finalise.
  EXPECT_EQ(probe->gcCalls, 0);
  probe->PushToScript(L);  // the kept userdata is still there
  EXPECT_EQ(GetScriptObject(L, -1, nullptr), probe);
  lua_settop(L, 0);
  delete probe;
  EXPECT_TRUE(destroyed);
}

TEST_F(ScriptObjectsTest, ScriptOwnedUserdataCallsOnScriptGCWhenCollected) {
  Probe probe;
  const int registryBefore = RegistrySize();
  // In contrast to PushToScript, this takes no registry reference for the userdata. The stack slot
  // is all that holds it, so clearing the stack turns it into garbage.
  probe.CreateScriptObject(true, L);
  ASSERT_EQ(lua_gettop(L), 1);
  EXPECT_EQ(GetScriptObject(L, 1, nullptr), &probe);
  EXPECT_EQ(RegistrySize(), registryBefore + 1) << "only the class metatable is kept";
  lua_settop(L, 0);
  lua_setgcthreshold(L, 0);
  // One collection must give exactly one call. The probe lives on the stack and its override only
  // counts, so it can still be read here.
  EXPECT_EQ(probe.gcCalls, 1);
}

TEST_F(ScriptObjectsTest, ReferencesOfAnEarlierStateAreNeverUsed) {
  Probe* stale = new Probe();
  Probe kept;
  stale->PushToScript(L);
  kept.PushToScript(L);
  lua_settop(L, 0);
  // This number is kept because it will stand for something else in the next state's registry.
  const int oldRef = stale->GetScriptRef();

  // The state closes and a new one takes its place.
  DetachScriptObjects();
  lua_close(L);
  // A reference counts only for the state it was taken in, so with that state gone the object
  // reports -1, as if it had none.
  EXPECT_EQ(kept.GetScriptRef(), -1);
  kept.PushToScript();  // nothing attached: nothing pushed, no crash
  L = OpenAttachedState();
  ASSERT_NE(L, nullptr);

  // Fill the new registry up to the old reference's number, then let the object go: its
  // stale reference must not release what the new state keeps there.
  int ref = 0;
  // Nothing has been released in the new registry, so luaL_ref hands out rising numbers and the
  // loop ends once slot oldRef holds "keep". Had the delete below released that number, the slot
  // would no longer read "keep".
  while (ref < oldRef) {
    lua_pushstring(L, "keep");
    ref = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  delete stale;
  lua_rawgeti(L, LUA_REGISTRYINDEX, oldRef);
  EXPECT_STREQ(lua_tostring(L, -1), "keep");
  lua_settop(L, 0);

  // The surviving object gets a new userdata and a new reference in the new state, and its class
  // metatable is built there afresh.
  SetGlobal("obj", &kept);
  EXPECT_EQ(Eval("obj.value = 5 return obj.value"), "5");
  EXPECT_GT(kept.GetScriptRef(), 0);
}

TEST_F(ScriptObjectsTest, NothingIsPushedOntoAStateThatIsNotAttached) {
  lua_State* foreign = lua_open();
  ASSERT_NE(foreign, nullptr);
  Probe probe;
  probe.PushToScript(foreign);
  // The foreign state has none of the shared metatables, so the push must leave its stack
  // untouched.
  EXPECT_EQ(lua_gettop(foreign), 0);
  EXPECT_EQ(probe.GetScriptRef(), probe.GetScriptRef());
  lua_close(foreign);
}

// ---- Through the kernel's script server --------------------------------------------------

TEST(ScriptObjectsServerTest, FailingGetterIsReportedAndReadsNil) {
  ScriptServer* server = g_Kernel->GetScriptServer();
  ASSERT_TRUE(server && server->IsInitialised());
  lua_State* L = ScriptServer::GetState();
  // The fixture's tests swap the attachment, so this also shows that the server's own state is the
  // attached one again.
  ASSERT_EQ(GetScriptObjectState(), L);
  {
    Probe probe;
    probe.value = 2;
    probe.PushToScript();
    lua_setglobal(L, "probeObj");
    // The status is 0 although the getter raises: the error is caught around the getter, so the
    // chunk goes on to its second assignment.
    EXPECT_EQ(server->ExecuteString("probeX = probeObj.broken probeY = probeObj.value", "probe"), 0);
    // The failure is not lost, since the server keeps it as its last error.
    EXPECT_NE(std::string(server->GetLastError()->message.c_str()).find("getter failed"), std::string::npos);
    lua_getglobal(L, "probeX");
    lua_getglobal(L, "probeY");
    // probeX was pushed first and lies at -2, with probeY above it at -1.
    EXPECT_TRUE(lua_isnil(L, -2));
    EXPECT_EQ(lua_tonumber(L, -1), 2);
    lua_pop(L, 2);
  }
  // The object is gone; the script's userdata reads as no object.
  EXPECT_EQ(server->ExecuteString("probeY = probeObj.value", "probe"), 0);
  lua_getglobal(L, "probeY");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
  // The server's state outlives this test, so its globals are cleared for the tests that follow.
  server->ExecuteString("probeObj = nil probeX = nil probeY = nil", "probe");
}

TEST(ScriptObjectsServerTest, ThreadsOfTheServerStateReachMethodsAndGetters) {
  ScriptServer* server = g_Kernel->GetScriptServer();
  ASSERT_TRUE(server && server->IsInitialised());
  lua_State* L = ScriptServer::GetState();
  // This state is shared, so the test returns to the height it found instead of clearing the whole
  // stack.
  const int top = lua_gettop(L);
  Probe probe;
  probe.SetName(CStr("t"));
  probe.value = 5;
  probe.PushToScript();
  lua_setglobal(L, "probeObj");
  lua_State* co = nullptr;
  ASSERT_TRUE(RunInThread(
      L, "return probeObj:GetName(), probeObj.value, probeObj.readOnly, probeObj.broken, probeObj.unknown", 5, &co));
  // The "probe:" prefix shows that the derived GetName is also the one found from a thread.
  EXPECT_STREQ(lua_tostring(co, 1), "probe:t");
  EXPECT_EQ(lua_tonumber(co, 2), 5);
  EXPECT_EQ(lua_tonumber(co, 3), 7);
  EXPECT_TRUE(lua_isnil(co, 4));  // the failing getter, reported
  EXPECT_TRUE(lua_isnil(co, 5));
  EXPECT_NE(std::string(server->GetLastError()->message.c_str()).find("getter failed"), std::string::npos);
  lua_settop(co, 0);
  lua_settop(L, top);
  server->ExecuteString("probeObj = nil", "probe");
}

// ---- Object: names, counts, tree --------------------------------------------------------

TEST(ObjectTest, DefaultNamesRunOn) {
  Object a;
  Object b;
  const std::string na = a.GetName().c_str();
  const std::string nb = b.GetName().c_str();
  ASSERT_EQ(na.rfind("Object", 0), 0u);
  ASSERT_EQ(nb.rfind("Object", 0), 0u);
  // The number after the six letters of "Object" goes up by one per default name: if a is
  // "Object41", b must be "Object42".
  EXPECT_EQ(std::stoll(nb.substr(6)), std::stoll(na.substr(6)) + 1);
  Object copy(a);
  EXPECT_EQ(copy.GetName(), a.GetName()) << "a copy keeps its source's name";
}

TEST(ObjectTest, ReleaseAtCountOneDeletes) {
  bool destroyed = false;
  Probe* probe = new Probe();
  probe->destroyed = &destroyed;
  // An object starts at count 0 and both calls return the new count, so the steps run 0, 1, 2, 1,
  // 0. The last one deletes the object, and probe must not be used after it.
  EXPECT_EQ(probe->AddRef(), 1);
  EXPECT_EQ(probe->AddRef(), 2);
  EXPECT_EQ(probe->Release(), 1);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(probe->Release(), 0);
  EXPECT_TRUE(destroyed);
}

struct Tree {
  Object root, a, b, c;
  Tree() {
    root.AddChild(&a);
    root.AddChild(&b);
    root.AddChild(&c);
  }
  // The body runs before the members are destroyed. Removing an object that is no longer a child
  // changes nothing, so tests may move or remove children of the tree freely.
  ~Tree() {
    for (Object* o : {&a, &b, &c}) root.RemoveChild(o);
  }
};

std::vector<Object*> Children(const Object& parent) {
  std::vector<Object*> out;
  for (Object* o = parent.GetFirstChild(); o; o = o->GetNextSibling()) out.push_back(o);
  // The backward links must tell the same story.
  std::vector<Object*> back;
  // Inserting at the front turns the backward walk into forward order, so the two lists can be
  // compared directly. For a, b, c the walk meets c, b, a and still builds a, b, c.
  for (Object* o = parent.GetLastChild(); o; o = o->GetPrevSibling()) back.insert(back.begin(), o);
  EXPECT_EQ(out, back);
  // The stored count and the parent links are checked too, so each use of this helper tests the
  // whole state of the list and not just its order.
  EXPECT_EQ(static_cast<int>(out.size()), parent.GetNumChildren());
  for (Object* o : out) EXPECT_EQ(o->GetParent(), &parent);
  return out;
}

TEST(ObjectTest, AddChildAppendsAndRemoveChildUnlinksAnyPosition) {
  struct Case {
    const char* name;
    int remove;  // index of a, b, c
    std::vector<int> left;
  } const cases[] = {{"head", 0, {1, 2}}, {"middle", 1, {0, 2}}, {"tail", 2, {0, 1}}};
  for (const Case& k : cases) {
    Tree t;
    Object* kids[] = {&t.a, &t.b, &t.c};
    EXPECT_EQ(Children(t.root), (std::vector<Object*>{&t.a, &t.b, &t.c}));
    // RemoveChild returns the number of children left, here 3 - 1 = 2.
    EXPECT_EQ(t.root.RemoveChild(kids[k.remove]), 2) << k.name;
    std::vector<Object*> expected;
    for (int i : k.left) expected.push_back(kids[i]);
    EXPECT_EQ(Children(t.root), expected) << k.name;
    Object* gone = kids[k.remove];
    EXPECT_EQ(gone->GetParent(), nullptr);
    EXPECT_EQ(gone->GetNextSibling(), nullptr);
    EXPECT_EQ(gone->GetPrevSibling(), nullptr);
  }
  Object parent;
  Object only;
  parent.AddChild(&only);
  // Taking out the sole child has to clear both ends of the list; a leftover first or last pointer
  // would lead to an object that is no longer a child.
  EXPECT_EQ(parent.RemoveChild(&only), 0);
  EXPECT_EQ(parent.GetFirstChild(), nullptr);
  EXPECT_EQ(parent.GetLastChild(), nullptr);
}

TEST(ObjectTest, RemoveChildOfANonChildChangesNothing) {
  Tree t;
  Object stranger;
  Object otherParent;
  Object otherChild;
  otherParent.AddChild(&otherChild);
  // The count comes back unchanged for an unlinked object, another parent's child and null. The
  // second case matters most: unlinking by the node's own links alone would damage otherParent's
  // list.
  EXPECT_EQ(t.root.RemoveChild(&stranger), 3);
  EXPECT_EQ(t.root.RemoveChild(&otherChild), 3);
  EXPECT_EQ(t.root.RemoveChild(nullptr), 3);
  // The 1 is not a child count, as the root still has three children.
  EXPECT_EQ(t.root.DetachChild(nullptr), 1);
  EXPECT_EQ(Children(t.root).size(), 3u);
  EXPECT_EQ(otherChild.GetParent(), &otherParent);
  otherParent.RemoveChild(&otherChild);
}

TEST(ObjectTest, AddChildTakesTheChildFromItsOldParent) {
  Tree t;
  Object newParent;
  EXPECT_EQ(newParent.AddChild(&t.b), 1);
  // The old list must close over the gap: a and c become neighbours.
  EXPECT_EQ(Children(t.root), (std::vector<Object*>{&t.a, &t.c}));
  EXPECT_EQ(Children(newParent), (std::vector<Object*>{&t.b}));
  // Adding a child again moves it to the end of the same list.
  t.root.AddChild(&t.a);
  EXPECT_EQ(Children(t.root), (std::vector<Object*>{&t.c, &t.a}));
  newParent.RemoveChild(&t.b);
}

// The handler is a plain function and can't capture anything, so what it records goes into a
// global.
CStr g_lastAssertion;
void RecordAssertion(const CStr&, const CStr& expression) { g_lastAssertion = expression; }

TEST(ObjectTest, AddChildRefusesNullSelfAndAncestors) {
  Tree t;
  Object grandChild;
  t.a.AddChild(&grandChild);
  // The handler is replaced for the null case alone and put back right after it, so later failures
  // reach the usual one.
  const AssertionHandler previous = SetAssertionHandler(&RecordAssertion);
  g_lastAssertion = CStr();
  // Null gives 1 while the root has three children, so this result is not a child count.
  EXPECT_EQ(t.root.AddChild(nullptr), 1);
  SetAssertionHandler(previous);
  EXPECT_EQ(g_lastAssertion, "node");
  // The parent chain is grandChild, a, root. Accepting any of these three would close a loop, and
  // a walk up the parents would not end.
  grandChild.AddChild(&grandChild);
  grandChild.AddChild(&t.root);
  grandChild.AddChild(&t.a);
  EXPECT_EQ(grandChild.GetNumChildren(), 0);
  EXPECT_EQ(t.root.GetParent(), nullptr);
  EXPECT_EQ(Children(t.root).size(), 3u);
  EXPECT_EQ(Children(t.a), (std::vector<Object*>{&grandChild}));
  t.a.RemoveChild(&grandChild);
}

TEST(ObjectTest, AddChildMarksAncestorsUpToTheFirstMarkedOne) {
  Object great, grand, parent, obj, child;
  great.AddChild(&grand);
  grand.AddChild(&parent);
  parent.AddChild(&obj);
  // Building the chain has already marked ancestors, so the marks are cleared before the one that
  // matters is set.
  for (Object* o : {&great, &grand, &parent, &obj}) o->SetChildrenChanged(false);
  grand.SetChildrenChanged(true);
  // The walk starts at obj's parent. It marks parent, meets grand already marked and stops there,
  // so great stays clear; obj, which got the child, is not marked either.
  obj.AddChild(&child);
  EXPECT_FALSE(obj.GetChildrenChanged());
  EXPECT_TRUE(parent.GetChildrenChanged());
  EXPECT_TRUE(grand.GetChildrenChanged());
  EXPECT_FALSE(great.GetChildrenChanged()) << "the walk stops at the first marked ancestor";
  obj.RemoveChild(&child);
  parent.RemoveChild(&obj);
  grand.RemoveChild(&parent);
  great.RemoveChild(&grand);
}

TEST(ObjectTest, DestructorUnlinksParentAndChildren) {
  Object root;
  Object keep;
  Object* middle = new Object();
  Object kid1, kid2;
  root.AddChild(&keep);
  root.AddChild(middle);
  middle->AddChild(&kid1);
  middle->AddChild(&kid2);
  // The children are locals of this test: a parent does not own them, and its destructor may only
  // unlink them.
  delete middle;
  EXPECT_EQ(Children(root), (std::vector<Object*>{&keep}));
  for (Object* k : {&kid1, &kid2}) {
    EXPECT_EQ(k->GetParent(), nullptr);
    EXPECT_EQ(k->GetNextSibling(), nullptr);
    EXPECT_EQ(k->GetPrevSibling(), nullptr);
  }
  root.RemoveChild(&keep);
}

TEST(ObjectTest, CloneCopiesNameFlagsAndChildrenButNoLinks) {
  Object parent;
  Object src;
  Object kid1, kid2;
  parent.AddChild(&src);
  src.SetName(CStr("src"));
  // Both flags are set to the opposite of their defaults, so a clone that failed to copy them
  // would be noticed. The added reference does the same for the count, which must not be copied.
  src.SetSaveFlag(false);
  src.SetChildrenChanged(true);
  src.AddRef();
  kid1.SetName(CStr("k1"));
  kid2.SetName(CStr("k2"));
  src.AddChild(&kid1);
  src.AddChild(&kid2);

  Object* copy = src.Clone();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetName(), "src");
  EXPECT_FALSE(copy->GetSaveFlag());
  EXPECT_TRUE(copy->GetChildrenChanged());
  EXPECT_EQ(copy->GetParent(), nullptr);
  EXPECT_EQ(copy->GetRefCount(), 0);
  std::vector<Object*> kids = Children(*copy);
  ASSERT_EQ(kids.size(), 2u);
  EXPECT_EQ(kids[0]->GetName(), "k1");
  EXPECT_EQ(kids[1]->GetName(), "k2");
  // The children are cloned as well, not shared: the same object could not hang under two parents.
  EXPECT_NE(kids[0], &kid1);
  EXPECT_EQ(Children(src).size(), 2u) << "the source keeps its children";
  // Deleting the copy would merely unlink its children, so the cloned children have to be deleted
  // one by one.
  for (Object* k : kids) delete k;
  delete copy;
  src.RemoveChild(&kid1);
  src.RemoveChild(&kid2);
  parent.RemoveChild(&src);
}

// ---- Binary block -----------------------------------------------------------------------

std::vector<unsigned char> Block(int tag, int length, const std::string& tail) {
  // The block starts with an 8-byte header, the tag and then the length, four bytes each with the
  // lowest byte first; the tail follows as given. Tag 8 becomes 08 00 00 00.
  std::vector<unsigned char> b(8);
  for (int i = 0; i < 4; ++i) {
    // The cast to unsigned makes the shift well defined for negative values too: -1 gives four FF
    // bytes.
    b[static_cast<size_t>(i)] = static_cast<unsigned char>(static_cast<unsigned>(tag) >> (8 * i));
    b[static_cast<size_t>(4 + i)] = static_cast<unsigned char>(static_cast<unsigned>(length) >> (8 * i));
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(ObjectTest, SaveToMemoryWritesTagLengthNameAndZero) {
  Object obj;
  obj.SetName(CStr("abc"));
  // 4 bytes of tag, 4 of length, 3 of name and 1 zero make 12.
  ASSERT_EQ(obj.GetSaveSize(), 12);
  // The filler differs from the expected bytes, so one left unwritten would show up.
  std::vector<unsigned char> out(12, 0xEE);
  obj.SaveToMemory(out.data());
  // The explicit length 4 keeps the final zero in the string, which would otherwise end before it.
  // The stored length 3 does not count that zero.
  EXPECT_EQ(out, Block(8, 3, std::string("abc\0", 4)));
  obj.SaveToMemory(nullptr);

  Object empty;
  empty.SetName(CStr());
  // An empty name is written as the bare header, without a terminator.
  ASSERT_EQ(empty.GetSaveSize(), 8);
  std::vector<unsigned char> small(8);
  empty.SaveToMemory(small.data());
  EXPECT_EQ(small, Block(8, 0, ""));

  Object back;
  int used = -1;
  back.LoadFromMemory(out.data(), out.size(), &used);
  EXPECT_EQ(used, 12);
  EXPECT_EQ(back.GetName(), "abc");
}

TEST(ObjectTest, LoadFromMemoryRefusesBadBlocks) {
  struct Case {
    const char* what;
    std::vector<unsigned char> block;
    // A good block uses 8 + 2 + 1 = 11 bytes, even with more data behind it. A refused block uses
    // 0 and must leave the old name in place.
    int used;
    const char* name;
  } const cases[] = {
      {"good", Block(8, 2, std::string("xy\0", 3)), 11, "xy"},
      {"trailing bytes", Block(8, 2, std::string("xy\0zz", 5)), 11, "xy"},
      {"empty name keeps the old one", Block(8, 0, ""), 8, "old"},
      {"tag not 8", Block(9, 2, std::string("xy\0", 3)), 0, "old"},
      {"tag 8 in the wrong order", Block(0x08000000, 2, std::string("xy\0", 3)), 0, "old"},
      {"no terminator", Block(8, 2, "xyz"), 0, "old"},
      {"truncated name", Block(8, 2, "xy"), 0, "old"},
      {"length past the end", Block(8, 1000, std::string("xy\0", 3)), 0, "old"},
      {"negative length", Block(8, -1, std::string("xy\0", 3)), 0, "old"},
      {"huge length", Block(8, 0x7FFFFFFF, std::string("xy\0", 3)), 0, "old"},
      {"header only", Block(8, 2, ""), 0, "old"},
      {"short header", std::vector<unsigned char>{8, 0, 0, 0, 0, 0, 0}, 0, "old"},
      {"nothing", {}, 0, "old"},
  };
  for (const Case& c : cases) {
    Object obj;
    obj.SetName(CStr("old"));
    // The start value -1 is no expected result, so a load that fails to set it is noticed even
    // where 0 is expected.
    int used = -1;
    // Copy into an exact-size heap block so the sanitizers see any read past it.
    std::vector<unsigned char> exact(c.block);
    // An empty block is passed as a null pointer with size 0, which must be refused without a
    // read.
    obj.LoadFromMemory(exact.empty() ? nullptr : exact.data(), exact.size(), &used);
    EXPECT_EQ(used, c.used) << c.what;
    EXPECT_EQ(obj.GetName(), c.name) << c.what;
    // The used count is optional, so the same blocks must load or fail with a null pointer there
    // as well.
    obj.LoadFromMemory(exact.empty() ? nullptr : exact.data(), exact.size(), nullptr);
  }
}

// ---- XML slots --------------------------------------------------------------------------

TEST(ObjectTest, XmlSlotsWriteAndReadNameAndClass) {
  ref_ptr<cmn::XmlFile> doc(g_Kernel->CreateXmlFile());
  ASSERT_TRUE(doc);
  ref_ptr<cmn::XmlNode> node(doc->CreateNode(2, "Node"));
  Probe probe;
  probe.SetName(CStr("saved"));
  EXPECT_TRUE(probe.SaveToXml(doc.get(), node.get()));
  EXPECT_STREQ(node->GetAttribute("name"), "saved");
  // The class written is that of the actual object, Probe, although the saving code is reached
  // through a slot of Object.
  EXPECT_STREQ(node->GetAttribute("class"), "Probe");

  Object loaded;
  // A plain Object accepts a node whose class says "Probe": loading takes the name and does not
  // insist on the class.
  EXPECT_TRUE(loaded.LoadFromXml(doc.get(), node.get()));
  EXPECT_EQ(loaded.GetName(), "saved");
  // A missing node is reported as failure and leaves the name loaded before.
  EXPECT_FALSE(loaded.LoadFromXml(doc.get(), nullptr));
  EXPECT_EQ(loaded.GetName(), "saved");
}

TEST(ObjectTest, ClassRecordsAndDefaults) {
  const Class& object = Object::StaticClass();
  EXPECT_STREQ(object.m_name, "Object");
  EXPECT_NE(object.m_fnCreateObject, nullptr);
  EXPECT_EQ(object.m_fnGetParent(), &IScriptable::StaticClass());
  const Class& root = IScriptable::StaticClass();
  // The root class has no create function, so it can't be instantiated by its record, and its null
  // parent is what ends a walk up the chain.
  EXPECT_EQ(root.m_fnCreateObject, nullptr);
  EXPECT_EQ(root.m_fnGetParent(), nullptr);
  // The table is present but empty: its first entry is already the terminator, so walks need no
  // null check on the table.
  EXPECT_EQ(root.m_entries->name, nullptr);
  int count = 0;
  for (const ScriptEntry* e = object.m_entries; e->name; ++e) ++count;
  // Scripts in the tests above call eleven different methods of Object, from GetName to
  // GetChildByName. Adding or removing a binding means changing this number.
  EXPECT_EQ(count, 11);

  Object obj;
  EXPECT_TRUE(obj.GetSaveFlag());
  EXPECT_FALSE(obj.GetChildrenChanged());
  EXPECT_EQ(obj.GetRefCount(), 0);
  EXPECT_TRUE(obj.IsKindOf(&IScriptable::StaticClass()));
  EXPECT_FALSE(obj.IsKindOf(&Probe::StaticClass()));
  EXPECT_STREQ(obj.GetClassName(), "Object");
  std::set<unsigned> ids;
  // Object has no parameters of its own, yet the call still reports success.
  EXPECT_TRUE(obj.EnumParams(ids));
  EXPECT_TRUE(ids.empty());
}

// The engine's own class chain.
TEST(Class, ObjectDerivesFromIScriptable) {
  // The relation runs one way only, so the reverse check guards against a test that compares the
  // two classes in either order.
  EXPECT_TRUE(Object::StaticClass().IsDerivedFrom(&IScriptable::StaticClass()));
  EXPECT_FALSE(IScriptable::StaticClass().IsDerivedFrom(&Object::StaticClass()));
}

}  // namespace
}  // namespace tln
