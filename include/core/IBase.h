#pragma once
// The reference-counted base of every interface handed between the executable and the
// plug-ins. The slot order of its virtual operations is part of that boundary:
//   0 destructor, 1 Release, 2 AddRef, 3 QueryInterface.
// It holds no data: each implementation carries its own count and owner.

class IBase {
 public:
  IBase() = default;
  // Copying sets up the dispatch only: a copy never takes over a count or an owner.
  IBase(const IBase&) {}
  IBase& operator=(const IBase&) { return *this; }

 protected:
  // Objects die through Release, never by a caller's delete.
  virtual ~IBase() = default;

 public:
  // Drops one reference; the object destroys itself when its count falls to 0 or below.
  virtual int Release() = 0;
  // Adds one reference and returns the new count.
  virtual int AddRef() = 0;
  // Another interface of the same object, or null.
  virtual void* QueryInterface(int id) = 0;
};
