#pragma once
// The base of engine containers that scripts can call. A container shows up in a script as a
// userdata (engine tag 1005) holding its address, whose metatable has one entry, "__call".
//
// Shared with plug-ins, which derive the concrete containers: the class is its virtual table
// pointer only, and the virtual operations keep this slot order. There is no virtual
// destructor: whoever releases a container returns its memory to the kernel allocator
// without running one, so a derived container must not need one.
struct lua_State;

namespace tln::Lua {

class IStdContainer {
 public:
  using CallFunction = int (*)(lua_State*);

  IStdContainer() = default;
  IStdContainer(const IStdContainer&) {}
  IStdContainer& operator=(const IStdContainer&) { return *this; }

  // Pushes the script value (creating the class metatable on first use) and returns the
  // result of setting the metatable; with no call function pushes nil and returns 0.
  virtual int PushToScript();  // 0
  // A copy in memory from the kernel allocation hook; null when that fails.
  virtual IStdContainer* Clone() const;  // 1

 protected:
  // The registry reference of the class metatable; -1 while there is none.
  virtual int GetMetatableReff();  // 2
  virtual void SetMetatableReff(int ref);  // 3

 public:
  // Builds the metatable {"__call" = the call function}, tags it 1005, keeps it in the
  // registry and hands the reference to SetMetatableReff; returns the reference (-1 and
  // no table when there is no call function or no state).
  virtual int CreateMetatable();  // 4

 protected:
  // The script-callable function: argument 1 is the value itself.
  virtual CallFunction GetCallFunction();  // 5

 public:
  // The container behind the script value at index (tag 1005), else null.
  static IStdContainer* FromScript(lua_State* L, int index);
};

}  // namespace tln::Lua
