/*
 * Keeps the runtime class registry in two views, a vector indexed by class number and a map by
 * name. Registering fills both and unregistering clears both, each view being checked on its own.
 * A mismatch is reported through the kernel, if there is one, and the existing entry is left as it
 * is.
 */
#include "core/ClassManager.h"

#include "core/Kernel.h"

namespace tln {
namespace {

constexpr int kIdBit = 0x2000000;

void Report(const char* location, const char* expression) {
  if (g_Kernel) g_Kernel->ReportAssertion(CStr(location), CStr(expression));
}

}  // namespace

bool Class::ParentDerivesFrom(const Class* base) const {
  // The walk starts at the parent, so a class does not count as deriving from itself; a null base
  // gives false.
  for (const Class* c = m_fnGetParent ? m_fnGetParent() : nullptr; c; c = c->m_fnGetParent ? c->m_fnGetParent() : nullptr) {
    if (c == base) return true;
  }
  return false;
}

IScriptable* Class::CreateObject() const {
  if (!m_fnCreateObject) {
    Report(".\\core\\rtClass:23", "m_fnCreateObject");
    return nullptr;
  }
  return m_fnCreateObject();
}

void ClassManager::RegisterClass(Class* cls) {
  if (!cls) return;
  // An index of -1 marks a class that has not been numbered yet.
  if (cls->m_index == -1) {
    cls->m_index = static_cast<int>(m_IdIndexedClasses.size());
    // The id is the index with the marker bit set: index 3 gives 0x2000003.
    cls->m_id = cls->m_index | kIdBit;
    m_IdIndexedClasses.push_back(cls);
  } else if (cls->m_index < 0 || static_cast<size_t>(cls->m_index) >= m_IdIndexedClasses.size() ||
             m_IdIndexedClasses[static_cast<size_t>(cls->m_index)] != cls) {
    Report(".\\core\\ClassManager:23", "rtClass == m_IdIndexedClasses[ rtClass->m_index ]");
  }
  CStr name(cls->m_name);
  auto it = m_classesByName.find(name);
  // The first class under a name keeps it; a different class with the same name is reported and
  // not entered in the map.
  if (it == m_classesByName.end()) {
    m_classesByName.emplace(name, cls);
  } else if (it->second != cls) {
    Report(".\\core\\ClassManager:35", "rtClass == it->second");
  }
}

void ClassManager::UnregisterClass(Class* cls) {
  if (!cls) return;
  if (cls->m_index >= 0 && static_cast<size_t>(cls->m_index) < m_IdIndexedClasses.size()) {
    Class*& slot = m_IdIndexedClasses[static_cast<size_t>(cls->m_index)];
    if (slot) {
      if (slot != cls) {
        Report(".\\core\\ClassManager:45", "m_IdIndexedClasses[ rtClass->m_index ] == rtClass");
      } else {
        // The slot is emptied, not erased, because erasing would shift the later classes away from
        // their stored indices.
        slot = nullptr;
      }
    }
  }
  auto it = m_classesByName.find(CStr(cls->m_name));
  if (it != m_classesByName.end()) {
    if (it->second != cls) {
      Report(".\\core\\ClassManager:53", "it->second == rtClass");
    } else {
      m_classesByName.erase(it);
    }
  }
}

Class* ClassManager::FindClass(const CStr& name) const {
  auto it = m_classesByName.find(name);
  return it == m_classesByName.end() ? nullptr : it->second;
}

}  // namespace tln
