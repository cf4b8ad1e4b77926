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
// or for a message of the class's own; Saturated<T> keeps a number inside the field it fills,
// and Tagged<T, Tag> names a reader a class gives itself.
// A row may name how its parameters read (Reads: Declared, Saturating, ReadAs<R...>) and drop
// the function's result (Dropped), and a class may take its receiver through a rule of its own
// (ReceiverRule).
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ranges>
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

// A receiver of a row's own: a class deriving from ReceiverRule<T> with a static T* Get(L),
// named as a row's Self, so that every row of a class finds its object in one place.
template <class T>
struct ReceiverRule {
  using Target = T;
};
template <class S>
concept OwnReceiver = requires { typename S::Target; } && std::is_base_of_v<ReceiverRule<typename S::Target>, S>;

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

// An engine object of class T or of a derived one; null for anything else.
template <class T>
struct Arg<T*, std::enable_if_t<std::is_base_of_v<IScriptable, T>>> {
  static T* Get(lua_State* L, int index) { return static_cast<T*>(GetScriptObject(L, index, &T::StaticClass())); }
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

// A number that stays inside the range of the field it fills: NaN reads as 0, and beyond the
// ends it saturates. An int truncates; an unsigned is a 32-bit word (styles, flags) where
// negative numbers give their two's complement, so -1 and 4294967295 are one word, and below
// -2^31 it gives 0x80000000; a float ends at +-FLT_MAX.
template <class T>
struct Saturated {
  T value;
  operator T() const { return value; }  // NOLINT
};
namespace detail {
inline int SaturateInt(double v) {
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}
inline unsigned SaturateWord(double v) {
  if (!(v == v)) return 0;
  if (v >= 4294967295.0) return UINT32_MAX;
  if (v <= -2147483648.0) return 0x80000000u;
  return static_cast<unsigned>(static_cast<int64_t>(v));
}
inline float SaturateFloat(double v) {
  if (!(v == v)) return 0.0f;
  if (v >= FLT_MAX) return FLT_MAX;
  if (v <= -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(v);
}
}  // namespace detail
template <>
struct Arg<Saturated<int>> {
  static Saturated<int> Get(lua_State* L, int index) { return {detail::SaturateInt(lua_tonumber(L, index))}; }
};
template <>
struct Arg<Saturated<unsigned>> {
  static Saturated<unsigned> Get(lua_State* L, int index) { return {detail::SaturateWord(lua_tonumber(L, index))}; }
};
template <>
struct Arg<Saturated<float>> {
  static Saturated<float> Get(lua_State* L, int index) { return {detail::SaturateFloat(lua_tonumber(L, index))}; }
};

// A parameter that a class reads in a way of its own: Tag names the reader, which the class
// gives as a specialisation of Arg<Tagged<T, Tag>>; the value converts to T.
template <class T, class Tag>
struct Tagged {
  T value;
  operator T() const { return value; }  // NOLINT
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
// An engine object, or nil for none (an object that pushes no value of its own counts as none).
inline int Push(lua_State* L, IScriptable* obj) {
  const int top = lua_gettop(L);
  if (obj) obj->PushToScript(L);
  if (lua_gettop(L) == top) lua_pushnil(L);
  return 1;
}
// A list of texts: a new table whose keys 1, 2, 3, ... hold them in the container's order.
template <std::ranges::input_range C>
  requires std::is_same_v<std::ranges::range_value_t<C>, CStr>
int Push(lua_State* L, const C& texts) {
  lua_newtable(L);
  int index = 0;
  for (const CStr& text : texts) {
    if (index == INT_MAX) break;
    lua_pushstring(L, text.c_str());
    lua_rawseti(L, -2, ++index);
  }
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

// Reads the arguments from first on, left to right (a braced list keeps the order), each by
// the reader of its entry in Reads.
template <class Reads, size_t... I>
auto ReadArgs([[maybe_unused]] lua_State* L, [[maybe_unused]] int first, std::index_sequence<I...>) {
  return std::tuple<Read<std::tuple_element_t<I, Reads>>...>{
      Arg<Plain<std::tuple_element_t<I, Reads>>>::Get(L, first + static_cast<int>(I))...};
}
template <class Reads>
auto ReadAll(lua_State* L, int first) {
  return ReadArgs<Reads>(L, first, std::make_index_sequence<std::tuple_size_v<Reads>>());
}

template <class R, bool kPush, class Call>
int CallAndPush(lua_State* L, Call&& call) {
  if constexpr (std::is_void_v<R> || !kPush) {
    call();
    return 0;
  } else {
    return Push(L, call());
  }
}

template <template <class> class Map, class Tuple>
struct MapEach;
template <template <class> class Map, class... A>
struct MapEach<Map, std::tuple<A...>> {
  using type = std::tuple<Map<Plain<A>>...>;
};

template <class A>
using Same = A;
template <class A>
using SaturateNumber =
    std::conditional_t<std::is_same_v<A, int> || std::is_same_v<A, unsigned> || std::is_same_v<A, float>,
                       Saturated<A>, A>;

// The receiver rule of a row: Self's own, Receiver<Self>, or Receiver<Fallback> without a Self.
template <class Self, class Fallback>
struct ReceiverOf {
  using type = Receiver<Fallback>;
};
template <class Self, class Fallback>
  requires(!std::is_void_v<Self> && !OwnReceiver<Self>)
struct ReceiverOf<Self, Fallback> {
  using type = Receiver<Self>;
};
template <OwnReceiver Self, class Fallback>
struct ReceiverOf<Self, Fallback> {
  using type = Self;
};

}  // namespace detail

// How a row reads its parameters. Reads::Of<Args> is the tuple of the types whose readers fill
// the parameters Args: Declared reads each by its own type; Saturating reads int, unsigned and
// float parameters as Saturated<T> (for fields that must stay in range); ReadAs<R...> names
// each reader in order (wrapper types that convert to the parameters).
struct Declared {
  template <class Args>
  using Of = typename detail::MapEach<detail::Same, Args>::type;
};
struct Saturating {
  template <class Args>
  using Of = typename detail::MapEach<detail::SaturateNumber, Args>::type;
};
template <class... R>
struct ReadAs {
  template <class Args>
  using Of = std::tuple<R...>;
};

// What a row gives back: the function's result pushed, or dropped (the script sees no value).
struct Pushed {
  static constexpr bool kPush = true;
};
struct Dropped {
  static constexpr bool kPush = false;
};

// A function of the arguments from 1 on.
template <auto F, class Reads = Declared, class Result = Pushed>
int Function(lua_State* L) {
  using S = detail::Signature<decltype(F)>;
  auto args = detail::ReadAll<typename Reads::template Of<typename S::Args>>(L, 1);
  return detail::CallAndPush<typename S::Result, Result::kPush>(
      L, [&]() -> decltype(auto) { return std::apply(F, args); });
}

// A method: a member function of the receiver's class, or a function whose first parameter is
// the receiver (T& or const T&, or the block type of a value class T); the other arguments from 2
// on. Self names the receiver's class where a member function of a base class runs on a derived
// class's receiver, or a value class whose block type the function takes, or a ReceiverRule.
// Reads and Result: as for Function.
template <auto F, class Self = void, class Reads = Declared, class Result = Pushed>
int Method(lua_State* L) {
  using S = detail::Signature<decltype(F)>;
  if constexpr (std::is_member_function_pointer_v<decltype(F)>) {
    auto* self = detail::ReceiverOf<Self, typename S::Self>::type::Get(L);
    if (!self) return 0;
    auto args = detail::ReadAll<typename Reads::template Of<typename S::Args>>(L, 2);
    return detail::CallAndPush<typename S::Result, Result::kPush>(
        L, [&]() -> decltype(auto) {
          return std::apply([&](auto&&... a) -> decltype(auto) { return (self->*F)(a...); }, args);
        });
  } else {
    using All = typename S::Args;
    auto* self = detail::ReceiverOf<Self, detail::Plain<std::tuple_element_t<0, All>>>::type::Get(L);
    if (!self) return 0;
    using Rest = typename detail::Tail<All>::type;
    auto args = detail::ReadAll<typename Reads::template Of<Rest>>(L, 2);
    return detail::CallAndPush<typename S::Result, Result::kPush>(
        L, [&]() -> decltype(auto) {
          return std::apply([&](auto&&... a) -> decltype(auto) { return F(*self, a...); }, args);
        });
  }
}

// A method that reads its arguments and pushes its results itself: F(self, L) with the
// receiver as for Method (none: nothing is done and no value given); the count F pushed.
template <auto F, class Self = void>
int StackMethod(lua_State* L) {
  using S = detail::Signature<decltype(F)>;
  auto* self = detail::ReceiverOf<Self, detail::Plain<std::tuple_element_t<0, typename S::Args>>>::type::Get(L);
  if (!self) return 0;
  return F(*self, L);
}

// A data member of the receiver read as a property, and written (the value from argument 2);
// Rcv the receiver rule.
template <class Rcv, class V, auto Member>
struct MemberAccess {
  static int Get(lua_State* L) {
    auto* self = Rcv::Get(L);
    if (!self) return 0;
    return Push(L, self->*Member);
  }
  static int Set(lua_State* L) {
    auto* self = Rcv::Get(L);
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
  using R = typename detail::ReceiverOf<Self, decltype(ClassOf(Member))>::type;
  return MemberAccess<R, decltype(ValueOf(Member)), Member>::Get(L);
}
template <auto Member, class Self = void>
int Set(lua_State* L) {
  using R = typename detail::ReceiverOf<Self, decltype(ClassOf(Member))>::type;
  return MemberAccess<R, decltype(ValueOf(Member)), Member>::Set(L);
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
