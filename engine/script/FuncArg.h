#pragma once
// Values exchanged between engine code and scripts (FuncArg), the fixed call block
// (FuncArgs), and registry handles to script tables and functions (Table, LuaFunction).
//
// Everything works on the script server's one state, on the main thread. The operations
// that take a lua_State* work on that state or one of its threads (they share the registry).
//
// These types live in namespace tln: the script machine has a global `struct Table` of its own.
#include <new>
#include <set>

#include "core/maths.h"
#include "core/stringtln.h"

struct lua_State;
class StrW;

namespace tln {

class AIParam;
class Class;
class FuncArg;
class FuncArgs;
class IScriptable;
class LuaFunction;
class Table;
namespace Lua {
class IStdContainer;
}

// The kind of a FuncArg; the object-valued kinds equal the engine value tags of the userdata.
enum eFuncArgType : int {
  kArgError = -1,  // result code of a failed call
  kArgNil = 0,
  kArgBool = 1,
  kArgInt = 2,
  kArgNumber = 3,
  kArgString = 4,         // owns a copy of the text (or holds none)
  kArgTable = 5,          // owns a Table handle
  kArgFunction = 6,       // owns a LuaFunction handle
  kArgUnsigned = 10,
  kArgObject = 1000,      // shares the object
  kArgVector = 1001,      // inline
  kArgQuaternion = 1002,  // inline
  kArgAIParam = 1003,     // owns a copy of the variant
  kArgTexHandle = 1004,   // owns a 4-byte block holding the handle
  kArgContainer = 1005,   // owns the container's own copy
  kArgBitMask = 1007,     // a tag only: masks read as kArgInt
  kArgStrW = 1008,        // owns a copy of the wide string
};

// One reference in the registry of the server's state; -1 is the empty handle. Copies hold
// their own reference to the same value; assigning a handle to itself changes nothing.
class RegistryHandle {
 public:
  bool IsEmpty() const { return m_ref == -1; }
  int GetRef() const { return m_ref; }
  // Releases the reference; the handle becomes empty. After the state closed (or a new one
  // opened) it only forgets the reference.
  void Release();

 protected:
  RegistryHandle() = default;
  RegistryHandle(const RegistryHandle& other);
  RegistryHandle& operator=(const RegistryHandle& other);
  ~RegistryHandle() { Release(); }

  // A call block's value keeps its handle inline and fills it in place.
  friend class FuncArg;

  int m_ref = -1;
  unsigned m_serial = 0;  // the state the reference belongs to
};

// A registry handle to a script table.
class Table : public RegistryHandle {
 public:
  Table() = default;
  // Takes the table at the stack index of the server's state (see FromStack).
  explicit Table(int index);

  // Pushes the table; an empty handle first gets a new empty table of its own.
  void Push();
  void Push(lua_State* L);
  // Releases the own reference, then refers to the table at index; anything else is logged
  // and leaves the handle empty.
  bool FromStack(int index);
  bool FromStack(lua_State* L, int index);

  // Non-raw store; keys are integers, numbers or texts (anything else is logged, false).
  bool Set(const FuncArg& key, const FuncArg& value);
  // Non-raw read; nil for an empty handle or a key of the wrong kind.
  FuncArg Get(const FuncArg& key);
  bool SetByName(const CStr& name, const FuncArg& value);
  bool SetByIndex(float index, const FuncArg& value);
  FuncArg GetByName(const CStr& name);
  FuncArg GetByIndex(float index);

  // Calls the function in field name (the table is not passed); 7 when it is no function.
  int Invoke(const CStr& name, FuncArgs& args);
  // The last value the function returned, nil when none, or a kArgError value with the code.
  FuncArg Call(const CStr& name, FuncArgs& args);
  FuncArg Call0(const CStr& name);
  FuncArg Call1(const CStr& name, const FuncArg& a1);
  FuncArg Call2(const CStr& name, const FuncArg& a1, const FuncArg& a2);
  FuncArg Call3(const CStr& name, const FuncArg& a1, const FuncArg& a2, const FuncArg& a3);
  FuncArg Call4(const CStr& name, const FuncArg& a1, const FuncArg& a2, const FuncArg& a3, const FuncArg& a4);
  FuncArg Call5(const CStr& name, const FuncArg& a1, const FuncArg& a2, const FuncArg& a3, const FuncArg& a4,
                const FuncArg& a5);
  FuncArg Call6(const CStr& name, const FuncArg& a1, const FuncArg& a2, const FuncArg& a3, const FuncArg& a4,
                const FuncArg& a5, const FuncArg& a6);

  // Every key whose Lua type is string; an empty handle first gets its new table.
  std::set<CStr> GetStringKeys();

};

// A registry handle to a script function.
class LuaFunction : public RegistryHandle {
 public:
  LuaFunction() = default;
  // Takes the function at the stack index of the server's state (see FromStack).
  explicit LuaFunction(int index);

  // Nil for an empty handle.
  void Push() const;
  void Push(lua_State* L) const;
  // Releases the own reference; nil leaves the handle empty, a function gives a new
  // reference, anything else is logged and leaves it empty. False unless a function.
  bool FromStack(int index);
  bool FromStack(lua_State* L, int index);

  // Pushes the function and the block's arguments, runs the protected call and takes the
  // returned values into the results, the last one first. 7 for an empty handle.
  int Call(FuncArgs& args) const;
};

class FuncArg {
 public:
  FuncArg() { m_value.object = nullptr; }
  FuncArg(const FuncArg& other);
  FuncArg(int value);
  FuncArg(unsigned value);
  FuncArg(double value);
  FuncArg(const CStr& text);
  FuncArg(const Table& table);
  FuncArg(IScriptable* object);
  FuncArg(const CVector& v);
  // Most slots of a call block hold nothing of their own: skip the out-of-line clear for them.
  ~FuncArg() {
    if (Owns(m_type)) Clear();
  }

  // The value at the global path ("a.b.c"), nil when a link is missing or not a table.
  static FuncArg Global(const CStr& path);

  // Assigning a value to itself changes nothing.
  FuncArg& operator=(const FuncArg& other);

  // Releases what the value owns; nil.
  void Clear();

  // Setters: each clears the old value first.
  void SetNil() { Clear(); }
  void SetBool(bool value) { Store(kArgBool, &Value::b, value); }
  void SetInt(int value) { Store(kArgInt, &Value::i, value); }
  void SetUnsigned(unsigned value) { Store(kArgUnsigned, &Value::u, value); }
  void SetNumber(double value) { Store(kArgNumber, &Value::d, value); }
  void SetErrorCode(int code) { Store(kArgError, &Value::i, code); }
  // A null text gives kArgString without text.
  void SetString(const char* text);
  void SetString(const CStr& text) { SetString(text.c_str()); }
  // A kArgString that reads the caller's text in place instead of a copy, for a call block
  // filled and called while the text lives (a copy of the value owns its own text).
  void SetStringInPlace(const CStr& text);
  void SetTable(const Table& table);
  // A kArgTable that pushes the caller's table through the caller's own reference instead of a
  // new one, for a call block filled and called while the table lives (a copy of the value
  // takes its own reference).
  void SetTableInPlace(const Table& table);
  void SetFunction(const LuaFunction& function);
  void SetObject(IScriptable* object);
  void SetVector(const CVector& v);
  void SetQuaternion(const Quaternion& q);
  void SetAIParam(const AIParam& value);
  void SetTexHandle(int handle);
  void SetStrW(const StrW& text);
  // Keeps the container's own copy (its Clone); nil when it gives none.
  void SetContainer(const Lua::IStdContainer& container);

  // Pushes exactly one value (nothing when there is no state).
  void Push() const;
  void Push(lua_State* L) const;
  // Replaces the value by a copy of the script value at index (nil for what has no kind).
  void FromStack(int index);
  void FromStack(lua_State* L, int index);
  // Replaces the value by the one at the global path; the stack is left as it was.
  void FromGlobal(const CStr& path);
  void FromGlobal(lua_State* L, const CStr& path);

  // Turns the value into a kArgAIParam; kinds without a variant form give UNDEFINE.
  void ToAIParam();
  // Turns a kArgAIParam into a plain value; other kinds stay as they are.
  void FromAIParam();

  int GetType() const { return m_type; }
  bool IsNil() const { return m_type == kArgNil; }

  // Readers; none changes the value.
  bool ToBool() const;
  double ToNumber() const;
  int ToInt() const;
  int ToColor() const;
  // The text of a kArgString, else null.
  const char* GetString() const;
  Table GetTable() const;
  LuaFunction GetFunction() const;
  // Fills q for a kArgQuaternion, else leaves it unchanged.
  void GetQuaternion(Quaternion& q) const;
  // Fills v for a kArgVector, else leaves it unchanged.
  void GetVector(CVector& v) const;
  StrW ToStrW() const;
  // The object when it is of class cls or derives from it; otherwise logs the mismatch and
  // gives null. Null for values that are no object.
  IScriptable* ToObject(const Class* cls) const;
  template <class T>
  T* ToObject() const {
    return static_cast<T*>(ToObject(&T::StaticClass()));
  }
  // Raw views of the owned or shared payloads (null or -1 for other kinds).
  IScriptable* GetObjectPtr() const { return m_type == kArgObject ? m_value.object : nullptr; }
  const AIParam* GetAIParam() const { return m_type == kArgAIParam ? m_value.param : nullptr; }
  const StrW* GetStrW() const { return m_type == kArgStrW ? m_value.wide : nullptr; }
  const Lua::IStdContainer* GetContainer() const { return m_type == kArgContainer ? m_value.container : nullptr; }
  int GetTexHandle() const { return m_type == kArgTexHandle && m_value.texHandle ? *m_value.texHandle : -1; }
  // The code of a kArgError, else 0.
  int GetErrorCode() const { return m_type == kArgError ? m_value.i : 0; }

 private:
  friend class FuncArgs;

  // The kinds whose payload the value owns (a text, a handle or a copy on the heap).
  // (Nil and the small scalars, the usual content of a call block, fail the first test.)
  static constexpr bool Owns(int type) {
    return type >= kArgString && (type <= kArgFunction || (type >= kArgAIParam && type <= kArgStrW));
  }
  // Releases an owned payload before a scalar setter overwrites the value.
  void Drop() {
    if (Owns(m_type)) Clear();
  }
  void CopyFrom(const FuncArg& other);

  int m_type = kArgNil;
  // A kArgString whose text, or a kArgTable whose reference, is the caller's; written whenever
  // the value becomes a text or a table (read only then), so that a new block's slots cost no
  // store for it.
  bool m_textInPlace;
  union Value {
    bool b;
    int i;
    unsigned u;
    double d;
    char* text;
    // A Table or LuaFunction handle, held in place: a call block's table costs no heap block.
    alignas(int) unsigned char handle[2 * sizeof(int)];
    IScriptable* object;
    float f[4];
    AIParam* param;
    int* texHandle;
    Lua::IStdContainer* container;
    StrW* wide;
  } m_value;

  // Makes the value one of kind type with the payload in member, after releasing what it
  // owned. A payload the value is to own is made by the caller first: the source may be this
  // value's own.
  template <class P>
  void Store(int type, P Value::*member, P payload) {
    Drop();
    m_type = type;
    m_value.*member = payload;
  }
  // The four floats of a vector (w 0) or quaternion.
  void StoreFloats(int type, float x, float y, float z, float w);
  // The handle of a kArgTable or kArgFunction value.
  template <class H>
  H& Handle() const {
    return *std::launder(reinterpret_cast<H*>(const_cast<unsigned char*>(m_value.handle)));
  }
  // Makes the value one of kind type holding a new reference to what other refers to, after
  // releasing what it owned (the reference is taken first: other may be this value's own).
  void StoreHandle(int type, const RegistryHandle& other);
  template <class H>
  void HandleFromStack(int type, lua_State* L, int index);
};

// The call block: 16 arguments and 16 results, with the counters and the two cursors.
// Engine code fills it by assigning to args[argCount] and incrementing argCount (or with
// AddArg, which refuses a 17th argument).
class FuncArgs {
 public:
  static constexpr int kMaxValues = 16;

  FuncArgs() = default;
  // The members go in reverse order: the results, then the arguments, each from the last to
  // the first.
  ~FuncArgs() = default;
  FuncArgs(const FuncArgs&) = delete;
  FuncArgs& operator=(const FuncArgs&) = delete;

  // Appends an argument; past 16 it is logged and dropped (false).
  bool AddArg(const FuncArg& value);
  // args[pushCursor], then advances; a slot at or past argCount reads nil.
  FuncArg& NextArg();
  // args[index]; a slot at or past argCount reads nil; 16 or more gives a cleared spare.
  FuncArg& GetArg(unsigned index);
  // results[resultCount], then counts it; past 16 a cleared spare that is not counted.
  FuncArg& AddResult();
  // results[index]; a slot at or past resultCount reads nil; 16 or more gives a cleared spare.
  FuncArg& GetResult(unsigned index);
  // results[readCursor], then advances; a slot at or past resultCount reads nil.
  FuncArg& NextResult();
  // Pushes argCount values (at most 16) from pushCursor on; always 0.
  int PushArgs();
  int PushArgs(lua_State* L);

  int GetArgCount() const { return argCount; }
  int GetResultCount() const { return resultCount; }

  FuncArg args[kMaxValues];
  FuncArg results[kMaxValues];
  int argCount = 0;
  int resultCount = 0;
  int pushCursor = 0;
  int readCursor = 0;

 private:
  FuncArg& Spare();

  FuncArg m_spare;
};

// The colour of a script value: a number's low 32 bits, or a text "0x..." or "(r, g, b)".
int LuaToColor(lua_State* L, int index);
// The colour of a text as LuaToColor reads it.
int TextToColor(const char* text);
// The four floats of a Quaternion value, else the identity.
Quaternion GetQuaternionArg(lua_State* L, int index);
// The object of an object userdata at index when it is of class cls or derives from it
// (any class when cls is null); null otherwise. Logs nothing.
IScriptable* ToScriptObjectOfClass(lua_State* L, int index, const Class* cls);

}  // namespace tln
