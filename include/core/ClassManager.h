#pragma once
// The registry of run-time class records, owned by the kernel.
#include <map>
#include <vector>

#include "core/rtClass.h"
#include "core/stringtln.h"

namespace tln {

class ClassManager {
 public:
  ClassManager() = default;
  ClassManager(const ClassManager&) = default;
  ClassManager& operator=(const ClassManager&) = default;
  // Frees the tables; the records stay untouched.
  ~ClassManager() = default;

  // Gives a first-time record the next index and its id (index | 0x2000000); a second
  // registration only re-checks the record.
  void RegisterClass(Class* cls);
  void UnregisterClass(Class* cls);
  // The registered record of exactly this name (byte-wise, case-sensitive), or null.
  Class* FindClass(const CStr& name) const;
  // The by-index table; slots of unregistered classes are null.
  const std::vector<Class*>& GetClasses() const { return m_IdIndexedClasses; }

 private:
  std::map<CStr, Class*> m_classesByName;
  std::vector<Class*> m_IdIndexedClasses;
};

}  // namespace tln
