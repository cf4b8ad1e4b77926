#pragma once
// The root of every object scripts can see (IScriptable), how such an object appears in a
// script (a full userdata tagged kScriptObjectTag whose block holds the IScriptable*), the
// per-class metatables built from the class records, the class check of the bindings, and
// Object: a named, reference-counted node of a parent/child tree.
#include <cstddef>
#include <set>

#include "core/rtClass.h"
#include "core/stringtln.h"

struct lua_State;

namespace tln {

class FuncArg;
namespace cmn {
class XmlFile;
class XmlNode;
}  // namespace cmn

// Engine tag of object userdata (and of the two shared metatables).
inline constexpr int kScriptObjectTag = 1000;

// The protected call the shared "__index"/"__newindex" run getters and setters through:
// the function and nargs arguments are on L's stack; 0 on success (nresults left on the
// stack), else an error code with the error value left on the stack.
using ScriptProtectedCall = int (*)(lua_State* L, int nargs, int nresults);
// The same call where the caller keeps the stack slot `free` (an absolute index below the
// function, holding nil) for the call's own use; whatever the call leaves there stays.
using ScriptProtectedCallWithSlot = int (*)(lua_State* L, int nargs, int nresults, int free);
// What the attached state's protected calls do when one fails (status: lua_pcall's), for the
// getters that the shared "__index" calls in one door step with the handler named by a key
// (lua_tokey) that stays valid while the state lives.
using ScriptCallFailed = void (*)(lua_State* L, int status);

// ---- The script state objects live in -------------------------------------------------
// The script server calls AttachScriptObjects once its state and the two shared metatables
// exist (references into the registry), and DetachScriptObjects before it closes the state.
// Detaching forgets every class metatable and makes every object's userdata reference
// stale, so a later state starts clean. pcall null: plain lua_pcall without a handler.
// pcallWithSlot (optional) is the same call as pcall, preferred by getters and setters.
// handlerKey and callFailed (optional, both or neither) let "__index" make pcallWithSlot's
// call itself: the global of handlerKey as the error handler, callFailed on failure.
void AttachScriptObjects(lua_State* L, int engineOwnedMetatableRef, int scriptOwnedMetatableRef,
                         ScriptProtectedCall pcall, ScriptProtectedCallWithSlot pcallWithSlot = nullptr,
                         const void* handlerKey = nullptr, ScriptCallFailed callFailed = nullptr);
void DetachScriptObjects();
// The attached state, or null.
lua_State* GetScriptObjectState();
// The attachment as it stands, to put back after a state of one's own (tests and tools):
// restoring keeps the saved state's objects and class metatables valid.
struct ScriptObjectsAttachment {
  lua_State* L;
  int engineOwnedMetatableRef;
  int scriptOwnedMetatableRef;
  ScriptProtectedCall pcall;
  unsigned serial;
  ScriptProtectedCallWithSlot pcallWithSlot;
  const void* handlerKey;
  ScriptCallFailed callFailed;
};
ScriptObjectsAttachment SaveScriptObjectsAttachment();
void RestoreScriptObjectsAttachment(const ScriptObjectsAttachment& saved);

// The shared metamethods of object userdata. The server builds its two shared metatables
// with PushScriptObjectMetatable (or by hand from these three functions).
int ScriptableIndex(lua_State* L);     // "__index"(userdata, key)
int ScriptableNewIndex(lua_State* L);  // "__newindex"(userdata, key, value)
int ScriptableGC(lua_State* L);        // "__gc"(userdata), script-owned only
// Pushes a new table {"__index", "__newindex"} (+ "__gc" when scriptOwned). Tagging it and
// keeping it in the registry is the caller's part.
void PushScriptObjectMetatable(lua_State* L, bool scriptOwned);

// ---- The class check ------------------------------------------------------------------
// The object in the userdata at index when that value is an object userdata (tag 1000)
// whose object is alive and of class cls or derived from it (cls null: any class); else
// null. Logs nothing. A destroyed object's userdata reads as null.
IScriptable* GetScriptObject(lua_State* L, int index, const Class* cls);
// One object may answer for another in scripts: scripts hold the face's userdata, and a
// binding that asks for a class below the face's own class (faceClass, or one derived from it)
// gets the stand-in, which is of that class. One pair at a time, the last one set; clearing
// names the face so that another's pair stays. ScriptObjectAs is the class check and this
// choice for an object already in hand.
void SetScriptStandIn(IScriptable* face, const Class* faceClass, IScriptable* standIn);
void ClearScriptStandIn(IScriptable* face);
IScriptable* ScriptObjectAs(IScriptable* obj, const Class* cls);
// The binding's form: argument 1 as a T, or null.
template <class T>
T* GetScriptSelf(lua_State* L);

// ---- IScriptable ----------------------------------------------------------------------
class IScriptable {
 public:
  IScriptable() = default;
  // A copy is a new object: it has no userdata of its own yet.
  IScriptable(const IScriptable&) : IScriptable() {}
  IScriptable& operator=(const IScriptable&) { return *this; }

  virtual const Class* GetClass() const { return &StaticClass(); }         // 0
  virtual const char* GetClassName() const { return GetClass()->m_name; }  // 1
  // Called when a script-owned userdata of the object is collected.
  virtual void OnScriptGC() {}  // 2
  // Releases the registry reference and nulls the userdata's block, so scripts that still
  // hold the userdata see no object.
  virtual ~IScriptable();  // 3
  // Pushes the object's userdata onto L (null: the attached state's stack); nothing is
  // pushed when no state is attached or L belongs to another state.
  virtual void PushToScript(lua_State* L = nullptr);  // 4
  // Creates and keeps the engine-owned userdata when the object has none in this state.
  virtual void EnsureScriptObject(lua_State* L = nullptr);  // 5
  // Pushes a new userdata of the object (engine- or script-owned) onto L, building the
  // class metatable on first use. Pushes nothing when no state is attached.
  virtual void CreateScriptObject(bool scriptOwned, lua_State* L = nullptr);  // 6

  // The registry reference of the userdata (made first when needed); -1 without a state.
  int GetScriptRef();
  bool IsKindOf(const Class* cls) const { return GetClass()->IsDerivedFrom(cls); }

  static Class& StaticClass();

 private:
  int m_scriptRef = -1;
  // Which attached state m_scriptRef belongs to; a reference of an earlier state is stale.
  unsigned m_scriptStateSerial = 0;
};

// Builds (once per class and state) the class metatable of cls and returns its registry
// reference, or -1 without a state. [1] methods, [2] getters, [3] setters; a derived
// class's entry replaces the base's of the same name. L null: the attached state.
int EnsureClassMetatable(const Class* cls, lua_State* L = nullptr);

// ---- Object ---------------------------------------------------------------------------
class Object : public IScriptable {
 public:
  // Named "Object<n>" from a process-wide running number.
  Object();
  // Copies the name and flags, not the links or counts; clones and adds every child.
  Object(const Object& other);
  Object& operator=(const Object&) = delete;
  // Detaches from the parent and clears the children's links (children are not deleted).
  ~Object() override;

  TLN_DECLARE_CLASS()

  virtual Object* Clone() const;                                           // 7
  // The object-tree element: "name", then every child element "Node" through
  // ChildNodeFromXmlNode (false at the first that fails), then OnLoaded.
  virtual bool LoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node);        // 8
  virtual bool PostLoadFromXml(cmn::XmlFile* file, cmn::XmlNode* node);    // 9
  virtual bool OnPlaced();                                                 // 10
  virtual bool OnLoaded();                                                 // 11
  virtual bool Slot12();                                                   // 12
  // "name" (an unnamed object gets "Node<n>" and a warning), "class", then one element "Node"
  // per child whose save flag is set and which has a model (see kParamModelId).
  virtual bool SaveToXml(cmn::XmlFile* file, cmn::XmlNode* node);          // 13
  virtual bool SetParam(unsigned id, const FuncArg& value);                // 14
  virtual bool GetParam(unsigned id, FuncArg& out);                        // 15
  virtual bool EnumParams(std::set<unsigned>& ids);                        // 16
  // Appends child (taken from its old parent first); refuses null, this object and its
  // ancestors. Returns 1.
  virtual int AddChild(Object* child);                                     // 17
  virtual int DetachChild(Object* child);                                  // 18
  virtual int AddRef();                                                    // 19
  // Deletes the object when the count drops to 0 or below; returns the new count.
  virtual int Release();                                                   // 20
  virtual int GetRefCount() const;                                         // 21
  virtual int Slot22();                                                    // 22
  virtual int Slot23();                                                    // 23
  virtual int Slot24();                                                    // 24
  // The binary block: int32 8, int32 name length, then name and 0 when not empty.
  virtual int GetSaveSize() const;                                         // 25
  virtual void SaveToMemory(void* out) const;                              // 26
  // Reads a block of size bytes; refuses (used 0, name kept) a block that is not tag 8 or
  // does not hold 8 + length + 1 bytes ending in 0.
  virtual void LoadFromMemory(const void* in, size_t size, int* used);     // 27
  virtual void ResolveLinks();                                             // 28

  // Unlinks child; a null or non-child changes nothing. Returns the remaining count.
  int RemoveChild(Object* child);
  // Removes every child (through DetachChild) and releases it: a child whose count drops to
  // 0 or below is deleted, and with it its subtree.
  void RemoveAllChildren();
  Object* FindChildByName(const CStr& name) const;

  const CStr& GetName() const { return m_name; }
  void SetName(const CStr& name) { m_name = name; }
  bool GetSaveFlag() const { return m_saveFlag; }
  void SetSaveFlag(bool save) { m_saveFlag = save; }
  bool GetChildrenChanged() const { return m_childrenChanged; }
  void SetChildrenChanged(bool changed) { m_childrenChanged = changed; }
  Object* GetParent() const { return m_parent; }
  Object* GetFirstChild() const { return m_firstChild; }
  Object* GetLastChild() const { return m_lastChild; }
  Object* GetNextSibling() const { return m_nextSibling; }
  Object* GetPrevSibling() const { return m_prevSibling; }
  int GetNumChildren() const { return m_childCount; }

 protected:
  CStr m_name;
  bool m_saveFlag = true;
  bool m_childrenChanged = false;
  Object* m_parent = nullptr;
  Object* m_firstChild = nullptr;
  Object* m_lastChild = nullptr;
  Object* m_nextSibling = nullptr;
  Object* m_prevSibling = nullptr;
  int m_childCount = 0;
  int m_refCount = 0;
  int m_reserved = -1;  // for derived classes

 private:
  void Unlink(Object* child);
};

// The parameter that holds a scene node's model id; a child answering -1 is not saved.
inline constexpr unsigned kParamModelId = 4358;

// The child the element describes, created, read, added to parent and post-loaded; null
// (logged) when it cannot be. An "extern" attribute ("file:name") takes the element from the
// other file's "Prefabs" root first and reads the local element over it.
Object* ChildNodeFromXmlNode(Object* parent, cmn::XmlFile* file, cmn::XmlNode* node);
// The "extern" part: the element named after the ':' under the "Prefabs" root of the file
// named before it, read as a child of parent. Inclusions nest at most 32 deep.
Object* ChildNodeFromXmlFile(Object* parent, const char* externText);

template <class T>
T* GetScriptSelf(lua_State* L) {
  return static_cast<T*>(GetScriptObject(L, 1, &T::StaticClass()));
}

}  // namespace tln
