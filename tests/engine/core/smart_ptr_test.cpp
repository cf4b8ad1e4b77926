/*
 * Follows object lifetimes through ref_ptr and scoped_ptr, using a live-object counter and
 * destructor flags that outlive the objects they watch. The reference-count tests compare the
 * count after copies, assignments and scope ends; the ownership tests check when the destructor
 * runs. The death tests match the assertion text printed for a null pointer.
 */
#include <gtest/gtest.h>

#include "core/ref_ptr.h"
#include "core/scoped_ptr.h"

namespace {

// Reference counted like an engine interface: created with one reference, gone at zero.
class Counted {
 public:
  explicit Counted(int* alive) : m_alive(alive) { ++*m_alive; }
  void AddRef() { ++m_refs; }
  // Out of line, as behind an interface: the compiler cannot see which call deletes.
  __attribute__((noinline)) void Release() {
    if (--m_refs == 0) delete this;
  }
  int Refs() const { return m_refs; }

 private:
  // Private, so outside code can end an object only through Release.
  ~Counted() { --*m_alive; }
  int m_refs = 1;
  int* m_alive;
};

TEST(RefPtrTest, HoldsOneReference) {
  int alive = 0;
  Counted* raw = new Counted(&alive);
  {
    ref_ptr<Counted> a(raw);
    EXPECT_EQ(raw->Refs(), 2);
    {
      ref_ptr<Counted> b(a);
      EXPECT_EQ(raw->Refs(), 3);
      ref_ptr<Counted> c;
      c = b;
      EXPECT_EQ(raw->Refs(), 4);
      c = raw;  // the same object again
      EXPECT_EQ(raw->Refs(), 4);
      c = nullptr;
      EXPECT_EQ(raw->Refs(), 3);
    }
    // b gave back its reference at the end of the scope; c was already null and had none.
    EXPECT_EQ(raw->Refs(), 2);
    EXPECT_EQ(a.get(), raw);
    EXPECT_EQ(a->Refs(), 2);
  }
  EXPECT_EQ(raw->Refs(), 1);
  raw->Release();
  EXPECT_EQ(alive, 0);
}

TEST(RefPtrTest, LastHolderReleasesAndSelfAssignmentKeepsObject) {
  int alive = 0;
  {
    ref_ptr<Counted> a(new Counted(&alive));
    a.get()->Release();  // hand the creation reference over to the holder
    ref_ptr<Counted>& alias = a;
    // The holder owns the last reference here, so releasing the old pointer before adding to the
    // new one would delete the object.
    a = alias;
    a = a.get();
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(a->Refs(), 1);
  }
  EXPECT_EQ(alive, 0);

  ref_ptr<Counted> none(nullptr);  // nothing to add or release
  EXPECT_FALSE(none);
}

TEST(RefPtrDeathTest, ArrowOnNull) {
  ref_ptr<Counted> none;
  EXPECT_DEATH(none->AddRef(), "Assertion failed: 0 != m_ptr, file core/ref_ptr, line [0-9]+");
}

class Base {
 public:
  // Virtual because scoped_ptr<Base> deletes a Derived through a Base pointer.
  virtual ~Base() = default;
  virtual int Value() const { return 1; }
};

class Derived : public Base {
 public:
  explicit Derived(bool* destroyed) : m_destroyed(destroyed) {}
  ~Derived() override { *m_destroyed = true; }
  int Value() const override { return 2; }

 private:
  bool* m_destroyed;
};

TEST(ScopedPtrTest, DeletesThroughVirtualDestructor) {
  bool destroyed = false;
  {
    scoped_ptr<Base> p(new Derived(&destroyed));
    EXPECT_EQ(p->Value(), 2);
    EXPECT_EQ((*p).Value(), 2);
  }
  EXPECT_TRUE(destroyed);

  bool kept = false;
  Base* released = nullptr;
  {
    scoped_ptr<Base> p(new Derived(&kept));
    // Ownership passes to the caller and the holder is left null, so the end of the scope deletes
    // nothing.
    released = p.release();
    EXPECT_EQ(p.get(), nullptr);
  }
  EXPECT_FALSE(kept);
  delete released;
  EXPECT_TRUE(kept);
}

TEST(ScopedPtrDeathTest, NullIsRejected) {
  EXPECT_DEATH(scoped_ptr<Base>(nullptr), "Assertion failed: 0 != p, file core/scoped_ptr, line [0-9]+");
  bool destroyed = false;
  scoped_ptr<Base> p(new Derived(&destroyed));
  // The constructor refuses null, so the holder is emptied through release; the object is deleted
  // by hand because p no longer owns it.
  delete p.release();
  EXPECT_DEATH(p->Value(), "Assertion failed: 0 != m_ptr, file core/scoped_ptr, line [0-9]+");
}

}  // namespace
