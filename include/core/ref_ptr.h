#pragma once
// Holder of one reference to a reference-counted interface (anything with AddRef/Release).
#include "core/check.h"

template <class T>
class ref_ptr {
 public:
  ref_ptr() : m_ptr(nullptr) {}
  ref_ptr(T* p) : m_ptr(p) {
    if (m_ptr) m_ptr->AddRef();
  }
  ref_ptr(const ref_ptr& other) : m_ptr(other.m_ptr) {
    if (m_ptr) m_ptr->AddRef();
  }
  ~ref_ptr() {
    if (m_ptr) m_ptr->Release();
  }

  // The new reference is taken before the old one goes, so assigning the same object is safe.
  ref_ptr& operator=(T* p) {
    T* old = m_ptr;
    m_ptr = p;
    if (m_ptr) m_ptr->AddRef();
    if (old) old->Release();
    return *this;
  }
  ref_ptr& operator=(const ref_ptr& other) { return *this = other.m_ptr; }

  T* operator->() const {
    TLN_CHECK_AT(0 != m_ptr, "core/ref_ptr");
    return m_ptr;
  }
  T& operator*() const {
    TLN_CHECK_AT(0 != m_ptr, "core/ref_ptr");
    return *m_ptr;
  }
  T* get() const { return m_ptr; }
  explicit operator bool() const { return m_ptr != nullptr; }

 private:
  T* m_ptr;
};
