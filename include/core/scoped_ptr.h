#pragma once
// Single owner of one polymorphic object, deleted through its virtual destructor.
#include <type_traits>

#include "core/check.h"

template <class T>
class scoped_ptr {
 public:
  // Never built from null.
  explicit scoped_ptr(T* p) : m_ptr(p) { TLN_CHECK_AT(0 != p, "core/scoped_ptr"); }
  scoped_ptr(const scoped_ptr&) = delete;
  scoped_ptr& operator=(const scoped_ptr&) = delete;
  ~scoped_ptr() {
    static_assert(std::has_virtual_destructor_v<T>, "scoped_ptr deletes through the virtual destructor");
    if (m_ptr) delete m_ptr;
  }

  T* operator->() const {
    TLN_CHECK_AT(0 != m_ptr, "core/scoped_ptr");
    return m_ptr;
  }
  T& operator*() const {
    TLN_CHECK_AT(0 != m_ptr, "core/scoped_ptr");
    return *m_ptr;
  }
  T* get() const { return m_ptr; }
  // Gives up ownership; the holder is null afterwards.
  T* release() {
    T* p = m_ptr;
    m_ptr = nullptr;
    return p;
  }

 private:
  T* m_ptr;
};
