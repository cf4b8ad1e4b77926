#include "engine/script/Scriptable.h"

#include <atomic>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/Kernel.h"
#include "engine/script/Binder.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lua.h"
#include "file/Xml.h"
#include "core/ref_ptr.h"
#include "engine/core/Log.h"
#include "engine/file/XmlFile.h"
#include "engine/script/FuncArg.h"
#include <string>

namespace tln {
namespace {

// The state objects are shown in. Serial 0 means "no state": references stamped with an
// older serial belong to a closed (or swapped-out) state and are never used.
struct Attachment {
  lua_State* L = nullptr;
  int engineOwnedRef = -1;
  int scriptOwnedRef = -1;
  ScriptProtectedCall pcall = nullptr;
  unsigned serial = 0;
  ScriptProtectedCallWithSlot pcallWithSlot = nullptr;
  const void* stateId = nullptr;  // lua_stateid of L
  const void* handlerKey = nullptr;  // with callFailed: "__index" calls getters itself
  ScriptCallFailed callFailed = nullptr;
};

constinit Attachment g_attachment;
constinit unsigned g_lastSerial = 0;

// Installs a as the attachment, and its handler key as the key of the shared "__index" step.
void SetAttachment(const Attachment& a);

// Whether L is a thread of the attached state (which must be there).
inline bool OfAttachedState(lua_State* L) { return L == g_attachment.L || lua_stateid(L) == g_attachment.stateId; }

// L itself when it belongs to the attached state (any of its threads), the attached main
// thread for null, else null.
lua_State* ResolveState(lua_State* L) {
  if (!g_attachment.L) return nullptr;
  if (!L) return g_attachment.L;
  return OfAttachedState(L) ? L : nullptr;
}

// The object slot of the userdata at index, or null when it is not a full userdata tagged 1000
// with room for a pointer (or there is no value).
inline IScriptable** ObjectBlock(lua_State* L, int index) {
  return static_cast<IScriptable**>(lua_toengineblock(L, index, kScriptObjectTag, sizeof(IScriptable*)));
}

inline IScriptable* ObjectAt(lua_State* L, int index) {
  IScriptable** block = ObjectBlock(L, index);
  if (!block) return nullptr;
  IScriptable* obj;
  std::memcpy(&obj, block, sizeof obj);
  return obj;
}

int CallProtected(lua_State* L, int nargs, int nresults) {
  if (g_attachment.pcall) return g_attachment.pcall(L, nargs, nresults);
  return lua_pcall(L, nargs, nresults, 0);
}

// CallProtected of a function the caller pushed above a nil in slot free.
int CallProtectedWithSlot(lua_State* L, int nargs, int nresults, int free) {
  if (g_attachment.pcallWithSlot) return g_attachment.pcallWithSlot(L, nargs, nresults, free);
  return CallProtected(L, nargs, nresults);
}

void AddFunction(lua_State* L, int subTable, const char* name, ScriptCFunction fn) {
  lua_rawgeti(L, -1, subTable);
  lua_pushstring(L, name);
  lua_pushcclosure(L, fn, 0);
  lua_settable(L, -3);
  lua_pop(L, 1);
}

// Fills the class metatable at the top: the parent's entries first, so that a derived
// entry of the same name replaces the base's.
void FillClassMetatable(lua_State* L, const Class* cls) {
  const Class* parent = cls->m_fnGetParent ? cls->m_fnGetParent() : nullptr;
  if (parent) FillClassMetatable(L, parent);
  for (const ScriptEntry* e = cls->m_entries; e && e->name; ++e) {
    if (e->function) AddFunction(L, e->isProperty ? 2 : 1, e->name, e->function);
    if (e->setter) AddFunction(L, 3, e->name, e->setter);
  }
}

// The class metatables the shared metamethods last read, by class: a class metatable stays
// in the registry at its reference for as long as its state, so the table found for a
// class, state serial and reference is used again without reading the registry. Entries of
// 32 bytes: an entry's offset is bits of the class's address.
struct alignas(32) ClassTableCache {
  const Class* cls;
  unsigned serial;
  int ref;
  const void* mt;  // lua_topointer of the class metatable
};
constinit ClassTableCache g_classTables[64] = {};

int ClassMetatableOn(lua_State* L, const Class* cls);

// The class metatable of cls for a metamethod running on L, built on first use: null, with
// ref -1, when L is not of the attached state.
const void* FindClassMetatable(lua_State* L, const Class* cls, int& ref) {
  ref = ClassMetatableOn(ResolveState(L), cls);
  if (ref < 0) return nullptr;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  const void* mt = lua_istable(L, -1) ? lua_topointer(L, -1) : nullptr;
  lua_pop(L, 1);
  if (mt) g_classTables[(reinterpret_cast<uintptr_t>(cls) >> 4) & 63u] = ClassTableCache{cls, g_attachment.serial, ref, mt};
  return mt;
}

// The cache's entry for cls when it holds cls's class metatable of the attached state's
// serial, else null; CachedClassTable also asks that the metamethod run on that state.
[[gnu::always_inline]] inline const ClassTableCache* CachedEntry(const Class* cls) {
  const ClassTableCache& c = g_classTables[(reinterpret_cast<uintptr_t>(cls) >> 4) & 63u];
  const unsigned serial = g_attachment.serial;
  return c.cls == cls && c.serial == serial && c.ref == cls->m_metatableRef && cls->m_metatableSerial == serial ? &c
                                                                                                              : nullptr;
}
[[gnu::always_inline]] inline const ClassTableCache* CachedClassTable(lua_State* L, const Class* cls) {
  const ClassTableCache* c = CachedEntry(cls);
  return c && OfAttachedState(L) ? c : nullptr;
}

[[gnu::always_inline]] inline const void* ClassMetatableFor(lua_State* L, const Class* cls, int& ref) {
  if (const ClassTableCache* c = CachedClassTable(L, cls)) {
    ref = c->ref;
    return c->mt;
  }
  return FindClassMetatable(L, cls, ref);
}

int ClassMetatableOn(lua_State* L, const Class* cls) {
  if (!cls || !L) return -1;
  if (cls->m_metatableRef > 0 && cls->m_metatableSerial == g_attachment.serial) return cls->m_metatableRef;
  lua_checkstack(L, 6);
  lua_newtable(L);
  for (int i = 1; i <= 3; ++i) {
    lua_newtable(L);
    lua_rawseti(L, -2, i);
  }
  FillClassMetatable(L, cls);
  cls->m_metatableRef = luaL_ref(L, LUA_REGISTRYINDEX);
  cls->m_metatableSerial = g_attachment.serial;
  return cls->m_metatableRef;
}

// The handler key "__index" calls getters with: only with a protected call of the server's
// own, whose failures callFailed reports.
const void* Fused(ScriptProtectedCall pcall, const void* handlerKey, ScriptCallFailed callFailed) {
  return pcall && handlerKey && callFailed ? handlerKey : nullptr;
}

bool HasLiveRef(int ref, unsigned serial) { return ref > 0 && serial != 0 && serial == g_attachment.serial; }

}  // namespace

// ---- Attachment -------------------------------------------------------------------------

void AttachScriptObjects(lua_State* L, int engineOwnedMetatableRef, int scriptOwnedMetatableRef,
                         ScriptProtectedCall pcall, ScriptProtectedCallWithSlot pcallWithSlot,
                         const void* handlerKey, ScriptCallFailed callFailed) {
  if (!L) {
    DetachScriptObjects();
    return;
  }
  if (++g_lastSerial == 0) ++g_lastSerial;
  SetAttachment(
      Attachment{L,           engineOwnedMetatableRef, scriptOwnedMetatableRef, pcall, g_lastSerial,
                 pcall ? pcallWithSlot : nullptr, lua_stateid(L), Fused(pcall, handlerKey, callFailed),
                 Fused(pcall, handlerKey, callFailed) ? callFailed : nullptr});
}

void DetachScriptObjects() { SetAttachment(Attachment{}); }

lua_State* GetScriptObjectState() { return g_attachment.L; }

ScriptObjectsAttachment SaveScriptObjectsAttachment() {
  return ScriptObjectsAttachment{g_attachment.L, g_attachment.engineOwnedRef, g_attachment.scriptOwnedRef,
                                 g_attachment.pcall, g_attachment.serial, g_attachment.pcallWithSlot,
                                 g_attachment.handlerKey, g_attachment.callFailed};
}

void RestoreScriptObjectsAttachment(const ScriptObjectsAttachment& saved) {
  SetAttachment(Attachment{saved.L, saved.engineOwnedMetatableRef, saved.scriptOwnedMetatableRef, saved.pcall,
                            saved.L ? saved.serial : 0u, saved.pcall ? saved.pcallWithSlot : nullptr,
                            saved.L ? lua_stateid(saved.L) : nullptr,
                            saved.L ? Fused(saved.pcall, saved.handlerKey, saved.callFailed) : nullptr,
                            saved.L && Fused(saved.pcall, saved.handlerKey, saved.callFailed) ? saved.callFailed : nullptr});
}

// ---- Shared metamethods -----------------------------------------------------------------
namespace {

// The shared metamethods read the class tables in place. What they cannot read that way
// (a class metatable that is not three tables, or a sub-table whose metatable has an
// "__index") goes through the stack, as the general forms below.
// Pushes the sub-table [sub] of the class metatable at mt and the key's value in it (the key
// is argument 2), read through the machine.
void PushMemberThroughStack(lua_State* L, int mt, int sub) {
  lua_rawgeti(L, mt, sub);
  lua_pushvalue(L, 2);
  lua_gettable(L, -2);
}

int IndexThroughStack(lua_State* L, int ref) {
  lua_settop(L, 2);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);  // 3: class metatable
  PushMemberThroughStack(L, 3, 1);         // 4: methods, 5: the value
  if (!lua_isnil(L, 5)) return 1;
  lua_settop(L, 3);
  PushMemberThroughStack(L, 3, 2);  // 4: getters, 5: the value
  if (!lua_isfunction(L, 5)) return 1;
  lua_pushvalue(L, 1);
  // A failing getter reads as nil; the protected call has reported it.
  if (CallProtected(L, 1, 1) != 0) return 0;
  return 1;
}

int NewIndexThroughStack(lua_State* L, int ref) {
  lua_settop(L, 3);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);  // 4: class metatable
  PushMemberThroughStack(L, 4, 3);         // 5: setters, 6: the value
  if (!lua_isfunction(L, 6)) return 0;  // no setter: the write is ignored
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 3);
  CallProtected(L, 2, 0);
  return 0;
}

// The class metatable of the object in argument 1 (its registry reference in ref); false when
// argument 1 is no object of the attached state.
[[gnu::always_inline]] inline bool SelfClassTable(lua_State* L, const void*& mt, int& ref) {
  IScriptable* obj = ObjectAt(L, 1);
  if (!obj) return false;
  mt = ClassMetatableFor(L, obj->GetClass(), ref);
  return ref >= 0;
}

}  // namespace

namespace {

// ScriptableIndex for an attachment whose protected call runs through pcallWithSlot.
[[gnu::noinline]] int IndexWithProtectedCall(lua_State* L, const void* mt, int ref) {
  // The methods, then the getters: [method] or [nil (kept for the call), getter].
  const int found = mt ? lua_pushfieldin(L, mt, 1, 2, 2) : LUA_TNONE;
  if (found == LUA_TNONE) return IndexThroughStack(L, ref);
  if (found != 2 || lua_type(L, -1) != LUA_TFUNCTION) return lua_returnfrom(L, &ScriptableIndex, 1);
  const int free = lua_gettop(L) - 1;
  lua_pushvalue(L, 1);
  // A failing getter reads as nil; the protected call has reported it.
  if (CallProtectedWithSlot(L, 1, 1, free) != 0) return lua_returnfrom(L, &ScriptableIndex, 0);
  return lua_returnfrom(L, &ScriptableIndex, 1);
}

// ClassTableOfBlock past its first check.
[[gnu::noinline]] const void* ClassTableOnAnyThread(lua_State* L, const Class* cls) {
  int ref = -1;
  return ClassMetatableFor(L, cls, ref);
}

// The class table of the object in an object block, for the door's index step: the cached
// table when the metamethod runs on the attached main thread, else through the general check.
const void* ClassTableOfBlock(lua_State* L, void* block) {
  IScriptable* obj;
  std::memcpy(&obj, block, sizeof obj);
  if (!obj) return nullptr;
  const Class* cls = obj->GetClass();
  const ClassTableCache* c = CachedEntry(cls);
  return c && L == g_attachment.L ? c->mt : ClassTableOnAnyThread(L, cls);
}

// ScriptableIndex where the door's step does not answer: no object, no class table read in
// place, or no handler for getters.
int IndexGeneral(lua_State* L) {
  const void* mt = nullptr;
  int ref = -1;
  if (!SelfClassTable(L, mt, ref)) return 0;
  return IndexWithProtectedCall(L, mt, ref);
}

// A failing getter reads as nil, reported as the protected call reports it.
void IndexGetterFailed(lua_State* L, int status) { g_attachment.callFailed(L, status); }

// The door's step of ScriptableIndex; its key is the attachment's handler key.
constinit lua_EngineIndex g_indexStep{kScriptObjectTag, sizeof(IScriptable*), &ClassTableOfBlock, nullptr,
                                      &ScriptableIndex,  &IndexGeneral,         &IndexGetterFailed};

void SetAttachment(const Attachment& a) {
  g_attachment = a;
  g_indexStep.key = a.handlerKey;
}

}  // namespace

// The methods, then the getters: [method], [nil, value] or, for a getter function called at
// once with the nil as its handler's slot, [nil, the getter's result].
int ScriptableIndex(lua_State* L) { return lua_engineindex(L, &g_indexStep); }

int ScriptableNewIndex(lua_State* L) {
  const int n = lua_gettop(L);
  const void* mt = nullptr;
  int ref = -1;
  if (!SelfClassTable(L, mt, ref)) return 0;
  // [nil (kept for the call), setter]
  lua_pushnil(L);
  const int found = mt ? lua_pushfieldin(L, mt, 3, 3, 2) : LUA_TNONE;
  if (found == LUA_TNONE) return NewIndexThroughStack(L, ref);
  if (lua_type(L, -1) != LUA_TFUNCTION) return 0;  // no setter: the write is ignored
  lua_pushvalue(L, 1);
  if (n >= 3)
    lua_pushvalue(L, 3);
  else
    lua_pushnil(L);
  CallProtectedWithSlot(L, 2, 0, n + 1);
  return lua_returnfrom(L, &ScriptableNewIndex, 0);
}

int ScriptableGC(lua_State* L) {
  IScriptable* obj = GetScriptObject(L, 1, nullptr);
  if (obj) obj->OnScriptGC();
  return 0;
}

void PushScriptObjectMetatable(lua_State* L, bool scriptOwned) {
  lua_newtable(L);
  lua_pushstring(L, "__index");
  lua_pushcclosure(L, &ScriptableIndex, 0);
  lua_rawset(L, -3);
  lua_pushstring(L, "__newindex");
  lua_pushcclosure(L, &ScriptableNewIndex, 0);
  lua_rawset(L, -3);
  if (scriptOwned) {
    lua_pushstring(L, "__gc");
    lua_pushcclosure(L, &ScriptableGC, 0);
    lua_rawset(L, -3);
  }
}

// ---- Class check ------------------------------------------------------------------------

namespace {
struct ScriptStandIn {
  IScriptable* face = nullptr;
  const Class* faceClass = nullptr;
  IScriptable* standIn = nullptr;
};
constinit ScriptStandIn g_standIn;
}  // namespace

void SetScriptStandIn(IScriptable* face, const Class* faceClass, IScriptable* standIn) {
  g_standIn = face && faceClass && standIn ? ScriptStandIn{face, faceClass, standIn} : ScriptStandIn{};
}

void ClearScriptStandIn(IScriptable* face) {
  if (face && g_standIn.face == face) g_standIn = ScriptStandIn{};
}

IScriptable* ScriptObjectAs(IScriptable* obj, const Class* cls) {
  if (!obj || !cls) return obj;
  if (!obj->IsKindOf(cls)) return nullptr;
  if (obj == g_standIn.face && !cls->IsDerivedFrom(g_standIn.faceClass)) return g_standIn.standIn;
  return obj;
}

IScriptable* GetScriptObject(lua_State* L, int index, const Class* cls) {
  if (!L) return nullptr;
  return ScriptObjectAs(ObjectAt(L, index), cls);
}

int EnsureClassMetatable(const Class* cls, lua_State* L) { return ClassMetatableOn(ResolveState(L), cls); }

// ---- IScriptable ------------------------------------------------------------------------

IScriptable::~IScriptable() {
  if (!HasLiveRef(m_scriptRef, m_scriptStateSerial)) return;
  lua_State* L = g_attachment.L;
  const int ref = m_scriptRef;
  m_scriptRef = -1;
  // Scripts may still hold the userdata: null its block so that every binding sees no object.
  lua_checkstack(L, 4);
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  IScriptable** block = ObjectBlock(L, -1);
  if (block) {
    IScriptable* held = nullptr;
    std::memcpy(&held, block, sizeof held);
    if (held == this) std::memset(block, 0, sizeof(IScriptable*));
  }
  lua_pop(L, 1);
  luaL_unref(L, LUA_REGISTRYINDEX, ref);
}

void IScriptable::PushToScript(lua_State* L) {
  L = ResolveState(L);
  if (!L) return;
  EnsureScriptObject(L);
  lua_checkstack(L, 1);
  if (HasLiveRef(m_scriptRef, m_scriptStateSerial))
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_scriptRef);
  else
    lua_pushnil(L);
}

void IScriptable::EnsureScriptObject(lua_State* L) {
  L = ResolveState(L);
  if (!L || HasLiveRef(m_scriptRef, m_scriptStateSerial)) return;
  const int top = lua_gettop(L);
  CreateScriptObject(false, L);
  if (lua_gettop(L) != top + 1) {  // an override that pushed nothing (or more)
    lua_settop(L, top);
    return;
  }
  m_scriptRef = luaL_ref(L, LUA_REGISTRYINDEX);
  m_scriptStateSerial = g_attachment.serial;
}

void IScriptable::CreateScriptObject(bool scriptOwned, lua_State* L) {
  L = ResolveState(L);
  if (!L) return;
  ClassMetatableOn(L, GetClass());
  lua_checkstack(L, 3);
  void* block = lua_newenginedata(L, sizeof(IScriptable*), kScriptObjectTag);
  IScriptable* self = this;
  std::memcpy(block, &self, sizeof self);
  lua_rawgeti(L, LUA_REGISTRYINDEX, scriptOwned ? g_attachment.scriptOwnedRef : g_attachment.engineOwnedRef);
  if (!lua_istable(L, -1)) {  // no shared metatable: leave the default one
    lua_pop(L, 1);
    return;
  }
  lua_setmetatable(L, -2);
}

int IScriptable::GetScriptRef() {
  EnsureScriptObject();
  return HasLiveRef(m_scriptRef, m_scriptStateSerial) ? m_scriptRef : -1;
}

// ---- Object -----------------------------------------------------------------------------
namespace {

constinit std::atomic<int> g_objectCounter{0};

// The object-tree reader's log lines ("I " lines).
void LogTree(const char* source, const CStr& text) {
  KernelLog(source, 0, text.c_str(), kLogInfo);
}

constexpr const char* kTreeSource = ".\\serialization";

// How many "extern" inclusions are open on the way to the element being read: a prefab that
// includes itself, directly or through others, would otherwise recurse without end.
constexpr int kMaxExternDepth = 32;
int g_externDepth = 0;
// How many child elements are being read, one inside the other: each level is a call deeper,
// so a file nested without end is cut at the same depth as the inclusions.
constexpr int kMaxNodeDepth = kMaxExternDepth;
int g_nodeDepth = 0;

// The next running number: a negative counter counts as 0; the counter wraps like an int.
int TakeObjectNumber() {
  int current = g_objectCounter.load(std::memory_order_relaxed);
  for (;;) {
    const int n = current < 0 ? 0 : current;
    const int next = static_cast<int>(static_cast<unsigned>(n) + 1u);
    if (g_objectCounter.compare_exchange_weak(current, next, std::memory_order_relaxed)) return n;
  }
}

void PutInt32(unsigned char* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}

int32_t GetInt32(const unsigned char* p) {
  const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(u);
}

constexpr int32_t kObjectBlockTag = 8;

void SetNameOf(Object& self, const char* name) {
  if (name) self.SetName(CStr(name));
}

Object* ChildNamed(Object& self, const char* name) { return name ? self.FindChildByName(CStr(name)) : nullptr; }

template <auto F>
constexpr ScriptCFunction M = &bind::Method<F, Object>;

constexpr ScriptEntry kObjectEntries[] = {
    {"GetName", 0, M<&Object::GetName>, nullptr, "const char*", "", ""},
    {"SetName", 0, M<&SetNameOf>, nullptr, "void", "const CStr& str", ""},
    {"GetRefCount", 0, M<&Object::GetRefCount>, nullptr, "int", "",
     "return the number of references held against this instance"},
    {"GetClassName", 0, M<&Object::GetClassName>, nullptr, "void", "", "get object's class name"},
    {"GetFirstChild", 0, M<&Object::GetFirstChild>, nullptr, "", "", ""},
    {"GetLastChild", 0, M<&Object::GetLastChild>, nullptr, "", "", ""},
    {"GetNextSibling", 0, M<&Object::GetNextSibling>, nullptr, "", "", ""},
    {"GetPrevSibling", 0, M<&Object::GetPrevSibling>, nullptr, "", "", ""},
    {"GetNumChildren", 0, M<&Object::GetNumChildren>, nullptr, "", "", ""},
    {"GetChildByName", 0, M<&ChildNamed>, nullptr, "", "", ""},
    {"GetParent", 0, M<&Object::GetParent>, nullptr, "", "", ""},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const Class* NoParent() { return nullptr; }
const Class* ParentIScriptable() { return &IScriptable::StaticClass(); }

constinit Class g_classIScriptable = MakeClass("IScriptable", sizeof(IScriptable), nullptr, &NoParent);
constinit Class g_classObject =
    MakeClass("Object", sizeof(Object), &CreateInstance<Object>, &ParentIScriptable, kObjectEntries);

}  // namespace

Class& IScriptable::StaticClass() { return g_classIScriptable; }
Class& Object::StaticClass() { return g_classObject; }

namespace {

// "Object<n>" in one piece: every object is named at birth, and a layout file makes thousands.
CStr DefaultObjectName() {
  char text[32] = "Object";
  const auto end = std::to_chars(text + 6, text + sizeof text - 1, TakeObjectNumber()).ptr;
  *end = '\0';
  return CStr(text);
}

}  // namespace

Object::Object() : m_name(DefaultObjectName()) {}

Object::Object(const Object& other)
    : IScriptable(other),
      m_name(other.m_name),
      m_saveFlag(other.m_saveFlag),
      m_childrenChanged(other.m_childrenChanged) {
  for (const Object* c = other.m_firstChild; c; c = c->m_nextSibling) {
    Object* copy = c->Clone();
    if (copy) AddChild(copy);
  }
}

Object::~Object() {
  if (m_parent) m_parent->RemoveChild(this);
  for (Object* c = m_firstChild; c;) {
    Object* next = c->m_nextSibling;
    c->m_parent = nullptr;
    c->m_nextSibling = nullptr;
    c->m_prevSibling = nullptr;
    c = next;
  }
  m_firstChild = nullptr;
  m_lastChild = nullptr;
  m_childCount = 0;
}

Object* Object::Clone() const { return new Object(*this); }

bool Object::LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!node) return false;
  const char* name = node->GetAttribute("name");
  m_name = CStr(name ? name : "");
  if (!file) return false;
  ref_ptr<cmn::XmlNode> child(file->CreateNode(0, nullptr));
  if (!child) return false;
  for (bool more = node->FirstChild(child.get(), "Node"); more; more = child->NextSibling(child.get(), "Node")) {
    if (!ChildNodeFromXmlNode(this, file, child.get())) return false;
  }
  OnLoaded();
  return true;
}

bool Object::PostLoadFromXml(cmn::XmlFile* /*file*/, cmn::XmlNode* /*node*/) { return true; }
bool Object::OnPlaced() { return true; }
bool Object::OnLoaded() { return true; }
bool Object::Slot12() { return true; }

bool Object::SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!node) return false;
  if (m_name.IsEmpty()) {
    LogTree(kTreeSource, CStr("Warning: node have no name, added default"));
    m_name = CStr("Node") + CStr(TakeObjectNumber());
  }
  node->SetAttribute("name", m_name.c_str());
  node->SetAttribute("class", GetClassName());
  if (!file) return true;
  for (Object* c = m_firstChild; c; c = c->m_nextSibling) {
    if (!c->m_saveFlag) continue;
    // A child without a model (model id -1) is not part of the saved tree; one that does not
    // answer the question counts as having one.
    FuncArg model;
    if (c->GetParam(kParamModelId, model) && model.ToInt() == -1) continue;
    ref_ptr<cmn::XmlNode> element(file->CreateNode(2, "Node"));
    if (!element) continue;
    c->SaveToXml(file, element.get());
    node->LinkEndChild(element.get());
  }
  return true;
}

Object* ChildNodeFromXmlNode(Object* parent, cmn::XmlFile* file, cmn::XmlNode* node) {
  if (!parent || !file || !node) return nullptr;
  const char* name = node->GetAttribute("name");
  const char* externText = node->GetAttribute("extern");
  Object* object = nullptr;
  bool created = false;
  if (externText) {
    object = ChildNodeFromXmlFile(parent, externText);
    if (!object) return nullptr;
  } else {
    if (g_nodeDepth >= kMaxNodeDepth) {
      LogTree(kTreeSource, CStr("ChildNodeFromXmlNode: nodes nested deeper than ") + CStr(kMaxNodeDepth) +
                               CStr(" at ") + CStr(name ? name : ""));
      return nullptr;
    }
    const char* className = node->GetAttribute("class");
    IScriptable* made = className && g_Kernel ? g_Kernel->New(className) : nullptr;
    if (made && made->IsKindOf(&Object::StaticClass())) {
      object = static_cast<Object*>(made);
      created = true;
    } else {
      // A registered class that is no tree object cannot be a child.
      delete made;
    }
  }
  ++g_nodeDepth;
  bool ok = object && object->LoadFromXml(file, node);
  --g_nodeDepth;
  if (ok && created) {
    parent->AddChild(object);
    // A parent may refuse a child of the wrong kind (windows take windows only).
    ok = object->GetParent() == parent;
  }
  if (ok) ok = object->PostLoadFromXml(file, node);
  if (!ok && created && object && object->GetParent() != parent) delete object;
  if (ok) return object;
  LogTree(kTreeSource, CStr("ChildNodeFromXmlNode: Cannot load node: name = ") + CStr(name ? name : ""));
  return nullptr;
}

Object* ChildNodeFromXmlFile(Object* parent, const char* externText) {
  if (!parent || !externText) return nullptr;
  const char* colon = std::strchr(externText, ':');
  if (!colon) {
    LogTree(kTreeSource, CStr("ChildNodeFromXmlFile: invalid 'extern' format :") + CStr(externText));
    return nullptr;
  }
  const CStr fileName(std::string(externText, static_cast<size_t>(colon - externText)).c_str());
  const CStr nodeName(colon + 1);
  if (g_externDepth >= kMaxExternDepth) {
    LogTree(kTreeSource, CStr("ChildNodeFromXmlFile: inclusions nested deeper than ") + CStr(kMaxExternDepth) +
                             CStr(" at ") + nodeName + CStr(" in ") + fileName);
    return nullptr;
  }
  CStr error;
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(fileName, &error, true));
  if (!xml) {
    LogTree(kTreeSource, CStr("ChildNodeFromXmlFile: ") + error);
    return nullptr;
  }
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> item(xml->CreateNode(0, nullptr));
  if (!root || !item) return nullptr;
  // The document's first element must be "Prefabs" (read-only nodes give no tag names, so
  // the test is: a "Prefabs" element with no element before it).
  bool rootOk = xml->FirstChild(root.get(), "Prefabs");
  if (rootOk) {
    for (bool more = root->PrevSibling(item.get()); more && rootOk; more = item->PrevSibling(item.get())) {
      rootOk = !item->IsType(2);
    }
  }
  if (!rootOk) {
    LogTree(kTreeSource, CStr("ChildNodeFromXmlFile: Prefabs node should be root node in ") + CStr(externText));
    return nullptr;
  }
  bool found = false;
  for (bool more = root->FirstChild(item.get(), "Node"); more; more = item->NextSibling(item.get(), "Node")) {
    const char* itemName = item->GetAttribute("name");
    if (itemName && std::strcmp(itemName, nodeName.c_str()) == 0) {
      found = true;
      break;
    }
  }
  if (!found) {
    LogTree(kTreeSource, CStr("ChildNodeFromXmlFile: cannot find ") + nodeName + CStr(" in ") + fileName);
    return nullptr;
  }
  ++g_externDepth;
  Object* object = ChildNodeFromXmlNode(parent, xml.get(), item.get());
  --g_externDepth;
  return object;
}

bool Object::SetParam(unsigned /*id*/, const FuncArg& /*value*/) { return false; }
bool Object::GetParam(unsigned /*id*/, FuncArg& /*out*/) { return false; }
bool Object::EnumParams(std::set<unsigned>& /*ids*/) { return true; }

int Object::AddChild(Object* child) {
  if (!child) {
    if (g_Kernel) g_Kernel->ReportAssertion(CStr(".\\script\\Scriptable:") + CStr(__LINE__), CStr("node"));
    return 1;
  }
  // A child that is this object or one of its ancestors would close a loop in the tree.
  for (const Object* a = this; a; a = a->m_parent) {
    if (a == child) return 1;
  }
  if (child->m_parent) child->m_parent->RemoveChild(child);
  child->m_prevSibling = m_lastChild;
  child->m_nextSibling = nullptr;
  if (m_lastChild)
    m_lastChild->m_nextSibling = child;
  else
    m_firstChild = child;
  m_lastChild = child;
  child->m_parent = this;
  ++m_childCount;
  for (Object* a = m_parent; a && !a->m_childrenChanged; a = a->m_parent) a->m_childrenChanged = true;
  return 1;
}

int Object::DetachChild(Object* child) {
  if (child) RemoveChild(child);
  return 1;
}

int Object::RemoveChild(Object* child) {
  if (!child || child->m_parent != this) return m_childCount;
  Unlink(child);
  return m_childCount;
}

void Object::RemoveAllChildren() {
  while (Object* child = m_firstChild) {
    DetachChild(child);
    // An override that kept the child does not stop the loop.
    if (child->m_parent == this) Unlink(child);
    child->Release();
  }
}

void Object::Unlink(Object* child) {
  if (child->m_prevSibling)
    child->m_prevSibling->m_nextSibling = child->m_nextSibling;
  else
    m_firstChild = child->m_nextSibling;
  if (child->m_nextSibling)
    child->m_nextSibling->m_prevSibling = child->m_prevSibling;
  else
    m_lastChild = child->m_prevSibling;
  child->m_parent = nullptr;
  child->m_nextSibling = nullptr;
  child->m_prevSibling = nullptr;
  --m_childCount;
}

Object* Object::FindChildByName(const CStr& name) const {
  for (Object* c = m_firstChild; c; c = c->m_nextSibling) {
    if (c->m_name == name) return c;
  }
  return nullptr;
}

int Object::AddRef() { return ++m_refCount; }

int Object::Release() {
  const int n = --m_refCount;
  if (n <= 0) delete this;
  return n;
}

int Object::GetRefCount() const { return m_refCount; }
int Object::Slot22() { return 0; }
int Object::Slot23() { return 0; }
int Object::Slot24() { return 0; }

int Object::GetSaveSize() const {
  const int length = m_name.Length();
  return length ? 8 + length + 1 : 8;
}

void Object::SaveToMemory(void* out) const {
  if (!out) return;
  unsigned char* p = static_cast<unsigned char*>(out);
  const int length = m_name.Length();
  PutInt32(p, kObjectBlockTag);
  PutInt32(p + 4, length);
  if (length) std::memcpy(p + 8, m_name.c_str(), static_cast<size_t>(length) + 1);
}

void Object::LoadFromMemory(const void* in, size_t size, int* used) {
  if (used) *used = 0;
  if (!in || size < 8) return;
  const unsigned char* p = static_cast<const unsigned char*>(in);
  if (GetInt32(p) != kObjectBlockTag) return;
  const int32_t length = GetInt32(p + 4);
  if (length == 0) {
    if (used) *used = 8;
    return;
  }
  if (length < 0 || static_cast<uint64_t>(length) > static_cast<uint64_t>(INT_MAX) - 9) return;
  const size_t total = 8 + static_cast<size_t>(length) + 1;
  if (size < total || p[total - 1] != 0) return;
  m_name = CStr(reinterpret_cast<const char*>(p + 8));
  if (used) *used = static_cast<int>(total);
}

void Object::ResolveLinks() {}

}  // namespace tln
