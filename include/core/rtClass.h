#pragma once
// Run-time class records: every engine class that scripts can see, create by name or test
// with "is kind of" has one constant record, built into the program before any code runs.

struct lua_State;

namespace tln {

class IScriptable;

using ScriptCFunction = int (*)(lua_State*);

// One script-visible method or property of a class; a null name ends a class's table.
struct ScriptEntry {
  const char* name;
  int isProperty;                 // 0: method; non-zero: property
  ScriptCFunction function;       // the method, or the property's getter
  ScriptCFunction setter;         // property setter; null when read-only, and for methods
  const char* returnText;
  const char* argumentText;
  const char* helpText;
};

class Class {
 public:
  const char* m_name;
  int m_size;
  IScriptable* (*m_fnCreateObject)();
  const Class* (*m_fnGetParent)();
  int m_index;
  int m_id;
  const ScriptEntry* m_entries;
  // Registry reference of the class metatable, valid for the script state whose serial is
  // m_metatableSerial (see engine/script/Scriptable.h); -1 until built.
  mutable int m_metatableRef;
  mutable unsigned m_metatableSerial;

  // True when this record is base or derives from it (a record derives from itself). The
  // record itself is tested in line: most asks are of an object's own class.
  bool IsDerivedFrom(const Class* base) const { return this == base || ParentDerivesFrom(base); }
  // True when a parent record of this one, at any depth, is base.
  bool ParentDerivesFrom(const Class* base) const;

  // Creates an instance through the factory; a record without one reports an assertion
  // through the kernel and gives null.
  IScriptable* CreateObject() const;
};

// The end entry for classes without script members.
inline constexpr ScriptEntry kNoScriptEntries[] = {{nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};

// Builds a record with the registration fields unset (-1).
constexpr Class MakeClass(const char* name, int size, IScriptable* (*create)(), const Class* (*parent)(),
                          const ScriptEntry* entries = kNoScriptEntries) {
  return Class{name, size, create, parent, -1, -1, entries, -1, 0u};
}

// Allocates a T through the kernel's hooks (operator new) and default-constructs it.
template <class T>
IScriptable* CreateInstance() {
  return new T();
}

}  // namespace tln

// Declares the record accessor of a class: `static tln::Class& StaticClass()`.
#define TLN_DECLARE_CLASS() \
  static tln::Class& StaticClass(); \
  const tln::Class* GetClass() const override { return &StaticClass(); }
