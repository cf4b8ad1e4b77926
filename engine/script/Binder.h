#pragma once
// The binder: a script method, property accessor or metamethod of an engine class is one table
// row naming a C++ function, and the binder makes the C function the script calls. It takes the
// receiver from argument 1 (Receiver<T>), reads every further argument by its parameter type
// (Arg<T>), calls the function and pushes what it returns (Push), so that every binding checks
// and converts alike. Arguments are read from left to right, after the receiver.
//
//   {"length", bind::Method<&CVector::Length>},            // receiver CVector, pushes a number
//   {"dot", bind::Function<&Dot>},                          // no receiver: arguments from 1
//
// Plain parameter types read leniently, as the engine's bindings always have: numbers with
// lua_tonumber (an int or unsigned through the machine's one conversion), texts with lua_tostring,
// a CVector or Quaternion value as (0, 0, 0) or the identity when the argument is none. The
// wrappers Checked<T>, OptNumber<D> and Raising<T, Message> ask for the standard argument errors
// or for a message of the class's own.
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptVector.h"
#include "engine/script/Scriptable.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"

namespace tln::bind {

// ---- value classes and receivers ------------------------------------------------------------

// A value class: a userdata whose block is the value. Value<T>::To(L, index) gives the block or
// null, kName the type the argument error names.
template <class T>
struct Value;
template <>
struct Value<CVector> {
  static CVector* To(lua_State* L, int index) { return ToCVector(L, index); }
  static constexpr const char* kName = "CVector";
};
template <>
struct Value<Quaternion> {
  static Quaternion* To(lua_State* L, int index) { return ToQuaternion(L, index); }
  static constexpr const char* kName = "Quaternion";
};

template <class T>
concept ValueClass = requires(lua_State* L) { Value<T>::To(L, 1); };

// The block of argument index as a T, else the argument error ("T expected").
template <ValueClass T>
auto* CheckValue(lua_State* L, int index) {
  auto* block = Value<T>::To(L, index);
  if (!block) luaL_typerror(L, index, Value<T>::kName);
  return block;
}

// The object a method runs on, from argument 1, or null. A value class's method raises the
// argument error without one. An engine object is checked against the class record; without
// one the method does nothing and returns no value. A class whose methods raise the argument
// error instead derives its Receiver from RaisingReceiver.
template <class T>
struct Receiver {
  static T* Get(lua_State* L) { return GetScriptSelf<T>(L); }
};
template <ValueClass T>
struct Receiver<T> {
  static auto* Get(lua_State* L) { return CheckValue<T>(L, 1); }
};

// A receiver that raises luaL_typerror(1, Name) when argument 1 is not one, with To the
// reader of the value.
template <class T, T* (*To)(lua_State*, int), const char* Name>
struct RaisingReceiver {
  static T* Get(lua_State* L) {
    T* self = To(L, 1);
    if (!self) luaL_typerror(L, 1, Name);
    return self;
  }
};

// ---- argument readers -----------------------------------------------------------------------

// Arg<T>::Get(L, index) gives what the function's parameter of type T (or T&, const T&)
// receives: a value, or a reference to a value the stack holds.
template <class T, class = void>
struct Arg;

template <class T>
struct Arg<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static T Get(lua_State* L, int index) { return static_cast<T>(lua_tonumber(L, index)); }
};
template <>
struct Arg<int> {
  static int Get(lua_State* L, int index) { return luaO_num2int(lua_tonumber(L, index)); }
};
template <>
struct Arg<unsigned> {
  static unsigned Get(lua_State* L, int index) { return static_cast<unsigned>(luaO_num2int(lua_tonumber(L, index))); }
};
template <>
struct Arg<bool> {
  static bool Get(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }
};
// Null for no text (a number reads as its text).
template <>
struct Arg<const char*> {
  static const char* Get(lua_State* L, int index) { return lua_tostring(L, index); }
};
// A string or a number as text; anything else the empty text.
template <>
struct Arg<CStr> {
  static CStr Get(lua_State* L, int index) {
    const int t = lua_type(L, index);
    const char* s = t == LUA_TSTRING || t == LUA_TNUMBER ? lua_tostring(L, index) : nullptr;
    return CStr(s ? s : "");
  }
};
template <>
struct Arg<CVector> {
  static CVector Get(lua_State* L, int index) { return GetVectorArg(L, index); }
};
template <>
struct Arg<Quaternion> {
  static Quaternion Get(lua_State* L, int index) { return GetQuaternionArg(L, index); }
};
// The value's block, or null when it is none.
template <>
struct Arg<const CVector*> {
  static const CVector* Get(lua_State* L, int index) { return ToCVector(L, index); }
};
template <>
struct Arg<const Quaternion*> {
  static const Quaternion* Get(lua_State* L, int index) { return ToQuaternion(L, index); }
};

// A parameter whose argument must be there: luaL_checknumber for numbers, the type error
// ("CVector expected", ...) for value classes. Converts to T.
template <class T>
struct Checked {
  T value;
  operator const T&() const { return value; }  // NOLINT: the parameter reads as its value
};
template <class T>
struct Arg<Checked<T>, std::enable_if_t<std::is_floating_point_v<T>>> {
  static Checked<T> Get(lua_State* L, int index) { return {static_cast<T>(luaL_checknumber(L, index))}; }
};
template <ValueClass T>
struct Arg<Checked<T>> {
  static Checked<T> Get(lua_State* L, int index) { return {*CheckValue<T>(L, index)}; }
};

// A number that may be left out (luaL_optnumber with the default D), as a float.
template <int D>
struct OptNumber {
  float value;
  operator float() const { return value; }  // NOLINT
};
template <int D>
struct Arg<OptNumber<D>> {
  static OptNumber<D> Get(lua_State* L, int index) {
    return {static_cast<float>(luaL_optnumber(L, index, static_cast<lua_Number>(D)))};
  }
};

// A value of a class that must be there, else Message raised as it stands (the message string is
// the error value, no position added). Holds a copy of the block.
template <class T, const char* Message>
struct Raising {
  using Block = std::remove_pointer_t<decltype(Value<T>::To(nullptr, 0))>;
  Block value;
  operator const Block&() const { return value; }  // NOLINT
};
[[noreturn]] inline void RaiseText(lua_State* L, const char* message) {
  lua_pushstring(L, message);
  lua_error(L);
  __builtin_unreachable();
}
template <ValueClass T, const char* Message>
struct Arg<Raising<T, Message>> {
  static Raising<T, Message> Get(lua_State* L, int index) {
    const auto* block = Value<T>::To(L, index);
    if (!block) RaiseText(L, Message);
    return {*block};
  }
};

// ---- result push ----------------------------------------------------------------------------

// Pushes a returned value; the count of values pushed.
inline int Push(lua_State* L, bool b) {
  lua_pushboolean(L, b);
  return 1;
}
template <class T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, int> = 0>
int Push(lua_State* L, T n) {
  lua_pushnumber(L, static_cast<lua_Number>(n));
  return 1;
}
inline int Push(lua_State* L, const char* s) {
  lua_pushstring(L, s);
  return 1;
}
inline int Push(lua_State* L, const CStr& s) {
  lua_pushstring(L, s.c_str());
  return 1;
}
inline int Push(lua_State* L, const CVector& v) {
  PushNewCVector(L, v);
  return 1;
}
inline int Push(lua_State* L, const Quaternion& q) {
  PushNewQuaternion(L, q);
  return 1;
}
// An engine object, or nil for none.
inline int Push(lua_State* L, Object* obj) {
  if (obj)
    obj->PushToScript(L);
  else
    lua_pushnil(L);
  return 1;
}

// ---- the generated C functions --------------------------------------------------------------

namespace detail {

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class T, class... A>
struct Signature<R (T::*)(A...)> {
  using Result = R;
  using Self = T;
  using Args = std::tuple<A...>;
};
template <class R, class T, class... A>
struct Signature<R (T::*)(A...) const> {
  using Result = R;
  using Self = T;
  using Args = std::tuple<A...>;
};

template <class T>
using Plain = std::remove_cv_t<std::remove_reference_t<T>>;

template <class Tuple>
struct Tail;
template <class H, class... T>
struct Tail<std::tuple<H, T...>> {
  using type = std::tuple<T...>;
};

// What the reader of a parameter of type A gives.
template <class A>
using Read = decltype(Arg<Plain<A>>::Get(nullptr, 0));

// Reads the arguments from first on, left to right (a braced list keeps the order).
template <class Args, size_t... I>
auto ReadArgs([[maybe_unused]] lua_State* L, [[maybe_unused]] int first, std::index_sequence<I...>) {
  return std::tuple<Read<std::tuple_element_t<I, Args>>...>{
      Arg<Plain<std::tuple_element_t<I, Args>>>::Get(L, first + static_cast<int>(I))...};
}

template <class R, class Call>
int CallAndPush(lua_State* L, Call&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    return 0;
  } else {
    return Push(L, call());
  }
}

}  // namespace detail

// A function of the arguments from 1 on.
template <auto F>
int Function(lua_State* L) {
  using S = detail::Signature<decltype(F)>;
  using Args = typename S::Args;
  auto args = detail::ReadArgs<Args>(L, 1, std::make_index_sequence<std::tuple_size_v<Args>>());
  return detail::CallAndPush<typename S::Result>(L, [&]() -> decltype(auto) { return std::apply(F, args); });
}

// A method: a member function of the receiver's class, or a function whose first parameter is
// the receiver (T& or const T&, or the block type of a value class T); the other arguments from 2
// on. Self names the receiver's class where a member function of a base class runs on a derived
// class's receiver, or a value class whose block type the function takes.
template <auto F, class Self = void>
int Method(lua_State* L) {
  using S = detail::Signature<decltype(F)>;
  if constexpr (std::is_member_function_pointer_v<decltype(F)>) {
    using T = std::conditional_t<std::is_void_v<Self>, typename S::Self, Self>;
    using Args = typename S::Args;
    auto* self = Receiver<T>::Get(L);
    if (!self) return 0;
    auto args = detail::ReadArgs<Args>(L, 2, std::make_index_sequence<std::tuple_size_v<Args>>());
    return detail::CallAndPush<typename S::Result>(
        L, [&]() -> decltype(auto) {
          return std::apply([&](auto&&... a) -> decltype(auto) { return (self->*F)(a...); }, args);
        });
  } else {
    using All = typename S::Args;
    using T = std::conditional_t<std::is_void_v<Self>, detail::Plain<std::tuple_element_t<0, All>>, Self>;
    auto* self = Receiver<T>::Get(L);
    if (!self) return 0;
    using Rest = typename detail::Tail<All>::type;
    auto args = detail::ReadArgs<Rest>(L, 2, std::make_index_sequence<std::tuple_size_v<Rest>>());
    return detail::CallAndPush<typename S::Result>(
        L, [&]() -> decltype(auto) {
          return std::apply([&](auto&&... a) -> decltype(auto) { return F(*self, a...); }, args);
        });
  }
}

// A data member of the receiver read as a property, and written (the value from argument 2).
template <class T, class V, auto Member>
struct MemberAccess {
  static int Get(lua_State* L) {
    T* self = Receiver<T>::Get(L);
    if (!self) return 0;
    return Push(L, self->*Member);
  }
  static int Set(lua_State* L) {
    T* self = Receiver<T>::Get(L);
    if (!self) return 0;
    self->*Member = Arg<V>::Get(L, 2);
    return 0;
  }
};
template <class T, class V>
T ClassOf(V T::*);
template <class T, class V>
V ValueOf(V T::*);
// Self: as for Method.
template <auto Member, class Self = void>
int Get(lua_State* L) {
  using T = std::conditional_t<std::is_void_v<Self>, decltype(ClassOf(Member)), Self>;
  return MemberAccess<T, decltype(ValueOf(Member)), Member>::Get(L);
}
template <auto Member, class Self = void>
int Set(lua_State* L) {
  using T = std::conditional_t<std::is_void_v<Self>, decltype(ClassOf(Member)), Self>;
  return MemberAccess<T, decltype(ValueOf(Member)), Member>::Set(L);
}

// ---- rows -----------------------------------------------------------------------------------

// One row of a metatable, methods table or library: a name and its C function (the auxiliary
// library's row, so that a list can also open a library).
using Row = luaL_reg;

// Sets each row's function as t[name], raw, in the table at the top.
template <size_t N>
void SetRows(lua_State* L, const Row (&rows)[N]) {
  for (const Row& r : rows) {
    lua_pushstring(L, r.name);
    lua_pushcclosure(L, r.func, 0);
    lua_rawset(L, -3);
  }
}

}  // namespace tln::bind
