#pragma once
// Helpers the widgets share: a part made by class name through the kernel, and a script number
// read as a float for the value setters.
#include <cmath>

#include "core/Kernel.h"
#include "engine/script/lua/lua.h"

namespace tln::ui {

// A new object of the class, made by its registered name; null when the kernel makes none of
// that class.
template <class T>
T* NewByClass() {
  IScriptable* made = g_Kernel ? g_Kernel->New(T::StaticClass().m_name) : nullptr;
  if (!made || !made->IsKindOf(&T::StaticClass())) {
    delete made;
    return nullptr;
  }
  return static_cast<T*>(made);
}

// A widget's pointers to its parts, kept up as a part leaves it (a script may take any child
// out and delete it): each pointer to the child that goes becomes null.
template <class... Parts>
void ForgetPart(const void* child, Parts*&... parts) {
  ((parts = static_cast<const void*>(parts) == child ? nullptr : parts), ...);
}

// A script number as a float: NaN stays NaN (the setters then keep their values), what lies
// beyond a float's range saturates.
inline float ScriptFloatArg(lua_State* L, int index) {
  const double v = lua_tonumber(L, index);
  if (std::isnan(v)) return NAN;
  if (v > 3.402823466e38) return 3.402823466e38f;
  if (v < -3.402823466e38) return -3.402823466e38f;
  return static_cast<float>(v);
}

}  // namespace tln::ui
