#pragma once
// The root of every object scripts can see, and the named, reference-counted Object.
// (Least form: the class check, the name and the reference count; script binding comes
// with the script server.)
#include "core/rtClass.h"
#include "core/stringtln.h"

namespace tln {

class IScriptable {
 public:
  IScriptable() = default;
  IScriptable(const IScriptable&) : IScriptable() {}
  IScriptable& operator=(const IScriptable&) { return *this; }

  virtual const Class* GetClass() const { return &StaticClass(); }                // 0
  virtual const char* GetClassName() const { return GetClass()->m_name; }         // 1
  virtual void OnScriptGC() {}                                                     // 2
  virtual ~IScriptable() = default;                                                // 3

  bool IsKindOf(const Class* cls) const { return GetClass()->IsDerivedFrom(cls); }

  static Class& StaticClass();

 protected:
  int m_scriptRef = -1;
};

class Object : public IScriptable {
 public:
  Object() = default;
  Object(const Object& other) : IScriptable(other), m_name(other.m_name) {}
  ~Object() override = default;

  TLN_DECLARE_CLASS()

  virtual int AddRef() { return ++m_refCount; }
  // Deletes the object when the count drops to 0 or below.
  virtual int Release() {
    int n = --m_refCount;
    if (n <= 0) delete this;
    return n;
  }
  virtual int GetRefCount() const { return m_refCount; }

  const CStr& GetName() const { return m_name; }
  void SetName(const CStr& name) { m_name = name; }

 protected:
  CStr m_name;
  int m_refCount = 0;
};

}  // namespace tln
