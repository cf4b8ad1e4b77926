// The CVector and Quaternion script classes: full userdata whose block is the value itself,
// tagged kTagVector / kTagQuaternion, with one class metatable each per state.
#include "engine/script/ScriptVector.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "core/stringtln.h"
#include "engine/script/Binder.h"
#include "engine/script/FuncArg.h"
#include "engine/script/ScriptClasses.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "platform/d3dx/d3dxmath.h"

namespace tln {

namespace {

// The metatables of one state: kept in its registry under a reference (the fast path of every
// new value) and under a fixed key (how a state finds its own again when the references are
// another state's). The references are those of the state that registered last; they are
// forgotten when the server's state closes (ResetVectorClasses).
struct ClassRef {
  // 0 means no reference has been made yet. The fast path and the register functions rely on this,
  // because luaL_ref gives a table a number above 0.
  int ref = 0;
  const void* table = nullptr;  // identity check of what the reference gives
};
struct ClassRefs {
  ClassRef vector;
  ClassRef quaternion;
  const void* owner = nullptr;  // lua_stateid of the state
};
// One record serves the whole process, so only one state at a time has the fast path. Values made
// in another state still get their metatable through the registry key.
ClassRefs g_refs;
// Addresses used as registry keys.
char g_vectorKey;
// Only the addresses of these two variables matter; their contents are never read. They must stay
// two distinct objects, or the two classes would overwrite each other's registry entry.
char g_quaternionKey;

// Compares state ids rather than lua_State pointers, so a coroutine of the owning state passes as
// well.
bool OwnsRefs(lua_State* L) { return g_refs.owner == lua_stateid(L); }

// Pushes this state's metatable of the class, or nil when the class is not open in it.
void PushClassTable(lua_State* L, const ClassRef& c, char* key) {
  // A reference is just an integer, so in another state's registry the same number could name
  // something unrelated. The owner test comes first for that reason.
  if (c.ref > 0 && OwnsRefs(L)) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, c.ref);
    // On a match the table stays on the stack as the result. Otherwise it is popped, and the
    // lookup by key below decides.
    if (lua_topointer(L, -1) == c.table && c.table != nullptr) return;
    lua_pop(L, 1);
  }
  lua_pushlightuserdata(L, key);
  // The raw read replaces the key with the stored value, so exactly one value is pushed on this
  // path too, nil included.
  lua_rawget(L, LUA_REGISTRYINDEX);
}

// A new userdata of size bytes with the tag and, when this state has it, the class metatable.
void* PushTagged(lua_State* L, size_t size, int tag, const ClassRef& c, char* key) {
  void* block = lua_newenginedata(L, size, tag);  // raises the memory error itself on failure
  PushClassTable(L, c, key);
  // Without a registered class the value still carries its tag, and the tag is what ToCVector and
  // ToQuaternion ask for, so C++ code can read it all the same.
  if (lua_istable(L, -1)) {
    lua_setmetatable(L, -2);
  } else {
    lua_pop(L, 1);
  }
  return block;
}

// Raises msg as it stands: the message string is the error value, no position added.
[[noreturn]] void Raise(lua_State* L, const char* msg) {
  lua_pushstring(L, msg);
  lua_error(L);
  // lua_error leaves by a non-local jump and does not come back. This line tells the compiler so,
  // which [[noreturn]] requires.
  __builtin_unreachable();
}

// The reference points into the userdata's own block, so writing through it changes the script's
// value. It holds only while that value is reachable, for example as an argument on the stack.
CVector& VectorOr(lua_State* L, int index, const char* msg) {
  CVector* v = ToCVector(L, index);
  if (!v) Raise(L, msg);
  return *v;
}

Quaternion& QuaternionOr(lua_State* L, int index, const char* msg) {
  Quaternion* q = ToQuaternion(L, index);
  if (!q) Raise(L, msg);
  return *q;
}

// The methods table (metatable[0]) of the value at index, looked up by the key at keyIndex;
// the result is pushed (nil when the value has no such table or name).
void PushMethod(lua_State* L, int index, int keyIndex) {
  // lua_getmetatable pushes nothing when there is no metatable, so nil is pushed here to keep the
  // promise of exactly one result.
  if (!lua_getmetatable(L, index)) {
    lua_pushnil(L);
    return;
  }
  lua_rawgeti(L, -1, 0);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 2);
    lua_pushnil(L);
    return;
  }
  // Two tables now lie above the arguments, so keyIndex must be a positive index. A negative one
  // would point at the wrong slot by this time.
  lua_pushvalue(L, keyIndex);
  lua_gettable(L, -2);
  // The stack is metatable, methods, value. The value moves into the metatable's slot, giving
  // value, methods; the pop below then leaves the value alone.
  lua_replace(L, -3);
  lua_pop(L, 1);
}

// ---- CVector ----

int VectorNew(lua_State* L) {
  // Counted before the new value is pushed, since that push raises the top by one.
  const int n = lua_gettop(L);
  CVector* out = PushNewCVector(L);
  if (n == 1 && lua_type(L, 1) == LUA_TUSERDATA) {
    if (const CVector* v = ToCVector(L, 1)) {
      *out = *v;
    } else {
      // A userdata of another kind is handed back itself: CVector(q) with a Quaternion q returns
      // q. It lies above the fresh vector, so it is the one result taken.
      lua_pushvalue(L, 1);
    }
    return 1;
  }
  float c[3];
  for (int i = 1; i <= 3; ++i) {
    // The test against n is needed because slot n + 1 already holds the new vector. CVector(5) has
    // n = 1 and gives (5, 0, 0); without the test, index 2 would find the userdata and raise an
    // error. A nil argument also counts as 0.
    c[i - 1] = (i <= n && !lua_isnil(L, i)) ? static_cast<float>(luaL_checknumber(L, i)) : 0.0f;
  }
  *out = CVector(c[0], c[1], c[2]);
  return 1;
}

int VectorIndex(lua_State* L) {
  const CVector& v = *CheckCVector(L, 1);
  switch (lua_type(L, 2)) {
    case LUA_TNUMBER: {
      // Number keys count from 0: v[0] is x, v[1] is y and v[2] is z. Other numbers read as nil.
      switch (luaO_num2int(lua_tonumber(L, 2))) {
        case 0:
          lua_pushnumber(L, v.x);
          return 1;
        case 1:
          lua_pushnumber(L, v.y);
          return 1;
        case 2:
          lua_pushnumber(L, v.z);
          return 1;
        default:
          return 0;
      }
    }
    case LUA_TSTRING: {
      // Component names are tried before the methods, so a method named x, y or z could never be
      // reached. Other one-character names go on to the method lookup.
      if (lua_strlen(L, 2) == 1) {
        switch (lua_tostring(L, 2)[0]) {
          case 'x':
            lua_pushnumber(L, v.x);
            return 1;
          case 'y':
            lua_pushnumber(L, v.y);
            return 1;
          case 'z':
            lua_pushnumber(L, v.z);
            return 1;
          default:
            break;
        }
      }
      // The function comes back unbound, so scripts call it with a colon to pass the vector as
      // first argument. An unknown name reads as nil, unlike a write, which can raise.
      PushMethod(L, 1, 2);
      return 1;
    }
    default:
      return 0;
  }
}

int VectorNewIndex(lua_State* L) {
  CVector& v = *CheckCVector(L, 1);
  size_t len = 0;
  const char* key = luaL_checklstring(L, 2, &len);
  // The value is checked before the name, so assigning a non-number to an unknown property reports
  // the bad number, not the property.
  const float value = static_cast<float>(luaL_checknumber(L, 3));
  if (len > 1) {
    lua_pushfstring(L, "Trying set unknow property CVector::%s", key);
    lua_error(L);
    return 0;
  }
  // An empty key or another single character changes nothing and raises nothing; only longer names
  // are reported as unknown.
  if (len == 1) {
    switch (key[0]) {
      case 'x':
        v.x = value;
        break;
      case 'y':
        v.y = value;
        break;
      case 'z':
        v.z = value;
        break;
      default:
        break;
    }
  }
  return 0;
}

// The messages of the arithmetic, comparison and copy functions.
constexpr char kVectorEq[] = "CVector: Wrong argument in eq";
// These are named arrays because a string literal cannot be a template argument, while a constexpr
// array with static storage can.
constexpr char kVectorAdd[] = "CVector: Wrong argument in add";
constexpr char kVectorSub[] = "CVector: Wrong argument in sub";
constexpr char kVectorToString[] = "CVector: Wrong argument in ToString";
constexpr char kVectorDot[] = "CVector: Wrong argument in dot product";
constexpr char kVectorCross[] = "CVector: Wrong argument in cross product";
constexpr char kVectorClone[] = "CVector: Wrong arguments in Clone";
template <const char* Message>
using VectorOrRaise = bind::Raising<CVector, Message>;

bool VectorEqual(VectorOrRaise<kVectorEq> a, VectorOrRaise<kVectorEq> b) { return CVector::ApproxEqual(a, b); }
CVector VectorSum(VectorOrRaise<kVectorAdd> a, VectorOrRaise<kVectorAdd> b) { return a.value + b.value; }
CVector VectorDifference(VectorOrRaise<kVectorSub> a, VectorOrRaise<kVectorSub> b) { return a.value - b.value; }
CVector VectorNegated(const CVector& v) { return -v; }

int VectorMul(lua_State* L) {
  // Either order of operands works. For v * 2 the vector is at 1 and the number at 2; for 2 * v
  // the first operand is no CVector, so vi becomes 2 and ni becomes 1.
  const int vi = ToCVector(L, 1) ? 1 : 2;
  int ni;
  if (lua_isnumber(L, 1)) {
    ni = 1;
  } else if (lua_isnumber(L, 2)) {
    ni = 2;
  } else {
    // Two vectors end here, as neither is a number. Raise does not return, so ni is set on every
    // path that goes on.
    Raise(L, "CVector: bad multiplier");
  }
  const CVector v = *CheckCVector(L, vi);
  const float s = static_cast<float>(lua_tonumber(L, ni));
  *PushNewCVector(L) = v * s;
  return 1;
}

int VectorToString(lua_State* L) {
  const CVector& v = VectorOr(L, 1, kVectorToString);
  // Through tostring(v) there is no second argument and a space is used; v:ToString(", ") chooses
  // its own separator.
  const char* sep = luaL_optstring(L, 2, " ");
  CStr text;
  CVectorToString(text, v, sep);
  lua_pushstring(L, text.c_str());
  return 1;
}

// The result is a separate value and v keeps its length, whereas zero and one below overwrite the
// vector they are called on.
CVector VectorNormalized(const CVector& v) {
  CVector out;
  D3DXVec3Normalize(&out, &v);
  return out;
}

CVector VectorClampedLength(const CVector& v, bind::OptNumber<1> length) {
  CVector out;
  v.ScaledToLength(out, length);
  return out;
}

void VectorZero(CVector& v) { v = CVector(0.0f, 0.0f, 0.0f); }
void VectorOne(CVector& v) { v = CVector(1.0f, 1.0f, 1.0f); }
float VectorDot(VectorOrRaise<kVectorDot> a, VectorOrRaise<kVectorDot> b) { return DotProduct(a, b); }
CVector VectorCross(VectorOrRaise<kVectorCross> a, VectorOrRaise<kVectorCross> b) { return CrossProduct(a, b); }

int VectorAngleBetween(lua_State* L) {
  const int n = lua_gettop(L);
  const CVector v = VectorOr(L, 1, "CVector: Wrong arguments in AngleBetween");
  const CVector w = VectorOr(L, 2, "CVector: Wrong arguments in AngleBetween");
  const float lv = v.Length();
  const float lw = w.Length();
  float angle = 0.0f;
  // A zero-length vector has no direction: its angle to anything is taken as 0.
  if (lv != 0.0f && lw != 0.0f) {
    // Dividing by one length after the other avoids the product lv * lw, which could overflow or
    // shrink to 0 in float for very long or very short vectors.
    float c = DotProduct(v, w) / lv;
    c /= lw;
    // Rounding can carry the cosine of parallel vectors slightly past 1 or -1, where acos gives
    // NaN. A value of 1.0000001 becomes 1 and the angle 0.
    if (c < -1.0f) c = -1.0f;
    if (c > 1.0f) c = 1.0f;
    angle = std::acos(c);
  }
  // A true third argument asks for a signed angle; without it the result lies between 0 and pi.
  if (n > 2 && lua_toboolean(L, 3)) {
    const CVector normal = CrossProduct(v, w);
    CVector ref(0.0f, 1.0f, 0.0f);
    // The sign is judged against the y axis unless a CVector is given as fourth argument. Anything
    // else there is ignored without an error.
    if (n >= 4) {
      if (const CVector* r = ToCVector(L, 4)) ref = *r;
    }
    // From (1, 0, 0) to (0, 0, 1) the normal is (0, -1, 0), the product with the y axis is -1 and
    // the angle stays +pi/2; the other way round it is -pi/2. A product of 0 also takes the minus
    // sign, so exactly opposite vectors give -pi.
    if (DotProduct(normal, ref) >= 0.0f) angle = -angle;
  }
  lua_pushnumber(L, angle);
  return 1;
}

CVector VectorPerpendicular(const CVector& v) {
  CVector out;
  v.GetPerpendicular(out);
  return out;
}

int VectorFromString(lua_State* L) {
  CVector& v = VectorOr(L, 1, "CVector: Wrong 1 argument in FromString");
  // A missing or nil text is accepted and read as the empty text. Numbers pass too, since
  // lua_isstring counts them as convertible.
  if (!lua_isnoneornil(L, 2) && !lua_isstring(L, 2)) Raise(L, "CVector: Wrong 2 argument in FromString");
  const char* text = lua_isnoneornil(L, 2) ? "" : lua_tostring(L, 2);
  // Overwrites the vector in place and returns nothing to the script.
  v = ParseVector(text);
  return 0;
}

CVector VectorClone(VectorOrRaise<kVectorClone> v) { return v; }

// ---- Quaternion ----

int QuaternionNew(lua_State* L) {
  const int n = lua_gettop(L);
  Quaternion* out = PushNewQuaternion(L);
  if (n == 1 && lua_type(L, 1) == LUA_TUSERDATA) {
    if (const Quaternion* q = ToQuaternion(L, 1)) {
      *out = *q;
    } else {
      lua_pushvalue(L, 1);
    }
    return 1;
  }
  float c[4];
  for (int i = 1; i <= 4; ++i) {
    // The arguments come in the order x, y, z, w, and missing ones are 0. Quaternion() is
    // therefore (0, 0, 0, 0) and not the identity, which the Identity method sets.
    c[i - 1] = (i <= n && !lua_isnil(L, i)) ? static_cast<float>(luaL_checknumber(L, i)) : 0.0f;
  }
  *out = Quaternion(c[0], c[1], c[2], c[3]);
  return 1;
}

int QuaternionIndex(lua_State* L) {
  const Quaternion& q = *CheckQuaternion(L, 1);
  size_t len = 0;
  const char* key = luaL_checklstring(L, 2, &len);
  if (len == 1) {
    switch (key[0]) {
      case 'w':
        lua_pushnumber(L, q.w);
        return 1;
      case 'x':
        lua_pushnumber(L, q.x);
        return 1;
      case 'y':
        lua_pushnumber(L, q.y);
        return 1;
      case 'z':
        lua_pushnumber(L, q.z);
        return 1;
      default:
        // A single character other than w, x, y or z reads as nil at once; here, unlike in
        // VectorIndex, the methods are not searched for it.
        return 0;
    }
  }
  PushMethod(L, 1, 2);
  return 1;
}

int QuaternionNewIndex(lua_State* L) {
  Quaternion& q = *CheckQuaternion(L, 1);
  size_t len = 0;
  const char* key = luaL_checklstring(L, 2, &len);
  const float value = static_cast<float>(luaL_checknumber(L, 3));
  if (len > 1) {
    lua_pushfstring(L, "Trying set unknow property Quaternion::%s", key);
    lua_error(L);
    return 0;
  }
  if (len == 1) {
    switch (key[0]) {
      case 'w':
        q.w = value;
        break;
      case 'x':
        q.x = value;
        break;
      case 'y':
        q.y = value;
        break;
      case 'z':
        q.z = value;
        break;
      default:
        break;
    }
  }
  return 0;
}

int QuaternionToStringFn(lua_State* L) {
  const Quaternion& q = QuaternionOr(L, 1, "Quaternion: Wrong argument in ToString");
  const char* sep = luaL_optstring(L, 2, " ");
  const CStr text = QuaternionToStr(q, sep);
  lua_pushstring(L, text.c_str());
  return 1;
}

constexpr char kQuaternionEq[] = "Quaternion: Wrong argument in eq";
constexpr char kQuaternionAdd[] = "Quaternion: Wrong argument in add";
constexpr char kQuaternionMul[] = "Quaternion: Wrong argument in mul";
constexpr char kQuaternionClone[] = "Quaternion: Wrong arguments in Clone";
template <const char* Message>
using QuaternionOrRaise = bind::Raising<Quaternion, Message>;

bool QuaternionEqual(QuaternionOrRaise<kQuaternionEq> a, QuaternionOrRaise<kQuaternionEq> b) {
  return Quaternion::ApproxEqual(a, b);
}

Quaternion QuaternionSum(QuaternionOrRaise<kQuaternionAdd> qa, QuaternionOrRaise<kQuaternionAdd> qb) {
  // Binding to plain references unwraps the checked arguments, so that their components can be
  // named.
  const Quaternion& a = qa;
  const Quaternion& b = qb;
  // A plain sum by component, with no normalizing, so the sum of two unit quaternions is in
  // general not a unit quaternion.
  return Quaternion(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}

Quaternion QuaternionProduct(QuaternionOrRaise<kQuaternionMul> a, QuaternionOrRaise<kQuaternionMul> b) {
  Quaternion out;
  // In the D3DX order the product a * b means the turn a followed by the turn b, so swapping the
  // operands generally gives another rotation.
  D3DXQuaternionMultiply(&out, &a.value, &b.value);
  return out;
}

void QuaternionFromYPR(Quaternion& q, float yaw, float pitch, float roll) {
  D3DXQuaternionRotationYawPitchRoll(&q, yaw, pitch, roll);
}

void QuaternionFromAxisAngle(Quaternion& q, bind::Checked<CVector> axis, float angle) { q.SetAxisAngle(axis, angle); }

// The shortest-arc turn from the direction of from to that of to.
Quaternion EffectOnOrtVec(const CVector& from, const CVector& to) {
  // Copies, because Normalize works in place and the unchanged from is needed again for the
  // perpendicular axis.
  CVector a = from;
  CVector b = to;
  a.Normalize();
  b.Normalize();
  CVector n = CrossProduct(a, b);
  const float d = DotProduct(a, b);
  // For unit vectors n·n is the squared sine of the angle between them. The limit corresponds to a
  // sine of about 0.0109, so directions within about 0.63 degrees of parallel or opposite are
  // handled here, where n is too short to give a reliable axis.
  if (DotProduct(n, n) <= 1.1920929e-4f) {
    if (d < 0.0f) {
      // Opposite directions: a half turn about any axis perpendicular to from.
      CVector axis;
      from.GetPerpendicular(axis);
      axis.Normalize();
      return Quaternion(axis.x, axis.y, axis.z, 0.0f);
    }
    return Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
  }
  n.Normalize();
  // Half-angle formulas: sin(t/2) = sqrt((1 - cos t) / 2), and the cosine likewise with a plus.
  // For perpendicular vectors d is 0 and both are 0.7071, a quarter turn. The check above keeps d
  // away from 1 and -1, so neither root gets a negative number.
  const float s = std::sqrt((1.0f - d) / 2.0f);
  return Quaternion(n.x * s, n.y * s, n.z * s, std::sqrt((1.0f + d) / 2.0f));
}

void QuaternionFromEffectOnOrtVec(Quaternion& q, bind::Checked<CVector> from, bind::Checked<CVector> to) {
  q = EffectOnOrtVec(from, to);
}

int QuaternionFromDirUp(lua_State* L) {
  Quaternion& q = *CheckQuaternion(L, 1);
  const CVector* dirArg = ToCVector(L, 2);
  const CVector* upArg = ToCVector(L, 3);
  if (!dirArg || !upArg) Raise(L, "Wrong argument types in Quaternion::FromDirUp");
  CVector dir;
  CVector up;
  D3DXVec3Normalize(&dir, dirArg);
  D3DXVec3Normalize(&up, upArg);
  Matrix44 view;
  // Seen from the origin, the view matrix turns dir onto +z. Its inverse therefore turns +z onto
  // dir, and that is the rotation stored in q.
  view.LookAtLH(CVector(0.0f, 0.0f, 0.0f), dir, up);
  Matrix44 turn;
  if (D3DXMatrixInverse(&turn, nullptr, &view)) {
    D3DXQuaternionRotationMatrix(&q, &turn);
  } else {
    // up along dir (or a zero vector) leaves no frame: still turn z towards dir.
    q = EffectOnOrtVec(CVector(0.0f, 0.0f, 1.0f), dir);
  }
  return 0;
}

// One axis turn: a/2 in float, sine and cosine in double.
template <int Axis>
void QuaternionRot(Quaternion& q, float angle) {
  const double half = angle * 0.5f;
  const float s = static_cast<float>(std::sin(half));
  const float c = static_cast<float>(std::cos(half));
  // Replaces the old rotation instead of adding to it. RotY with pi/2 gives (0, 0.7071, 0,
  // 0.7071).
  q = Quaternion(Axis == 0 ? s : 0.0f, Axis == 1 ? s : 0.0f, Axis == 2 ? s : 0.0f, c);
}

int QuaternionVecRot(lua_State* L) {
  const Quaternion q = *CheckQuaternion(L, 1);
  const CVector* v = ToCVector(L, 2);
  // A second argument that is no CVector gives no result, which a script reads as nil, instead of
  // an error.
  if (!v) return 0;
  const CVector in = *v;
  Matrix44 m;
  D3DXMatrixRotationQuaternion(&m, &q);
  // TransformNormal applies only the 3x3 part of the matrix, which is all a rotation needs. The
  // result goes straight into the block of the newly pushed vector.
  D3DXVec3TransformNormal(PushNewCVector(L), &in, &m);
  return 1;
}

Quaternion QuaternionInversed(const Quaternion& q) {
  Quaternion out;
  q.GetInverse(out);
  return out;
}

void QuaternionIdentity(Quaternion& q) { q = Quaternion(0.0f, 0.0f, 0.0f, 1.0f); }
// All components have the opposite sign to the identity, yet it stands for the same absence of
// rotation, as q and -q always describe one turn.
void QuaternionNegativeIdentity(Quaternion& q) { q = Quaternion(0.0f, 0.0f, 0.0f, -1.0f); }

int QuaternionGetAxisAngle(lua_State* L) {
  const Quaternion q = *CheckQuaternion(L, 1);
  float angle = 0.0f;
  // The axis is pushed while the arguments of this call are evaluated, and the angle after it, so
  // scripts receive axis, angle in that order.
  D3DXQuaternionToAxisAngle(&q, PushNewCVector(L), &angle);
  lua_pushnumber(L, angle);
  return 2;
}

int QuaternionGetYPR(lua_State* L) {
  const Quaternion q = *CheckQuaternion(L, 1);
  Matrix44 m;
  D3DXMatrixRotationQuaternion(&m, &q);
  float a, b, c;
  GetMatrixYPR(m, a, b, c);
  lua_pushnumber(L, a);
  lua_pushnumber(L, b);
  lua_pushnumber(L, c);
  return 3;
}

float QuaternionLengthSq(const Quaternion& q) { return q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w; }
float QuaternionNorm(const Quaternion& q) { return std::sqrt(QuaternionLengthSq(q)); }

int QuaternionFromString(lua_State* L) {
  Quaternion& q = QuaternionOr(L, 1, "Quaternion: Wrong 1 argument in FromString");
  if (!lua_isnoneornil(L, 2) && !lua_isstring(L, 2)) Raise(L, "Quaternion: Wrong 2 argument in FromString");
  const char* text = lua_isnoneornil(L, 2) ? "" : lua_tostring(L, 2);
  q = ParseQuaternion(text);
  return 0;
}

Quaternion QuaternionClone(QuaternionOrRaise<kQuaternionClone> q) { return q; }

int SLerpGlobal(lua_State* L) {
  const Quaternion a = QuaternionOr(L, 1, "Quaternion: Wrong 1st argument in Clone");
  const Quaternion b = QuaternionOr(L, 2, "Quaternion: Wrong 2nd argument in Clone");
  if (!lua_isnumber(L, 3)) Raise(L, "Quaternion: Wrong 3rd argument in Clone");
  // The factor is passed on as given; values outside 0 to 1 are not clamped here.
  const float t = static_cast<float>(lua_tonumber(L, 3));
  SlerpQuaternions(*PushNewQuaternion(L), a, b, t);
  return 1;
}

// Builds a class metatable with its methods table at key 0 and tags it; leaves it on the stack.
template <size_t M, size_t F>
void BuildClass(lua_State* L, int tag, const bind::Row (&meta)[M], const bind::Row (&methods)[F]) {
  lua_newtable(L);
  bind::SetRows(L, meta);
  ext_setTagToMetatable(L, -1, tag);
  lua_newtable(L);
  bind::SetRows(L, methods);
  // ToString is the very function of __tostring.
  lua_pushstring(L, "ToString");
  lua_pushstring(L, "__tostring");
  // The stack is metatable, methods, "ToString", "__tostring", so -4 is the metatable. The meta
  // rows must contain __tostring and be set beforehand, or ToString would be nil.
  lua_rawget(L, -4);
  lua_rawset(L, -3);
  // Key 0 is where PushMethod looks for the methods. Being a number, it cannot collide with a
  // metamethod name.
  lua_rawseti(L, -2, 0);
}

// Keeps the metatable at the top in the registry (under the key and a new reference) and pops it.
void KeepClass(lua_State* L, ClassRef& c, char* key) {
  lua_pushlightuserdata(L, key);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  // The address must be taken before luaL_ref, which pops the table. PushClassTable later compares
  // against it.
  c.table = lua_topointer(L, -1);
  c.ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

// References kept for another state are not this state's: start over, then take back the
// metatables this state already has.
void ClaimRefs(lua_State* L) {
  if (OwnsRefs(L)) return;
  // The old references are dropped without luaL_unref, because they are entries of another state's
  // registry; that state still finds its tables by key.
  g_refs = ClassRefs();
  g_refs.owner = lua_stateid(L);
  for (auto [c, key] : {std::pair<ClassRef*, char*>{&g_refs.vector, &g_vectorKey}, {&g_refs.quaternion, &g_quaternionKey}}) {
    lua_pushlightuserdata(L, key);
    lua_rawget(L, LUA_REGISTRYINDEX);
    // The state was registered earlier and then displaced by another. Its existing metatable gets
    // a new reference, so old and new values go on sharing one table.
    if (lua_istable(L, -1)) {
      KeepClass(L, *c, key);
    } else {
      lua_pop(L, 1);
    }
  }
}

void SetGlobal(lua_State* L, const char* name, lua_CFunction fn) {
  lua_pushstring(L, name);
  lua_pushcfunction(L, fn);
  lua_settable(L, LUA_GLOBALSINDEX);
}

}  // namespace

void RegisterCVectorClass(lua_State* L) {
  ClaimRefs(L);
  // ClaimRefs may just have recovered the metatable, so this test must follow it. A state that has
  // the class already is left alone, its global CVector included.
  if (g_refs.vector.ref > 0) return;
  SetGlobal(L, "CVector", VectorNew);
  using bind::Function;
  using bind::Method;
  static const bind::Row meta[] = {
      {"__index", VectorIndex},
      {"__newindex", VectorNewIndex},
      {"__eq", Function<&VectorEqual>},
      {"__add", Function<&VectorSum>},
      {"__sub", Function<&VectorDifference>},
      {"__unm", Method<&VectorNegated>},
      {"__mul", VectorMul},
      {"__tostring", VectorToString},
  };
  static const bind::Row methods[] = {
      {"normalize", Method<&VectorNormalized>},
      {"length", Method<&CVector::Length>},
      {"clampLength", Method<&VectorClampedLength>},
      {"lengthSq", Method<&CVector::LengthSq>},
      {"zero", Method<&VectorZero>},
      {"one", Method<&VectorOne>},
      {"dot", Function<&VectorDot>},
      {"cross", Function<&VectorCross>},
      {"FromString", VectorFromString},
      {"angleBetween", VectorAngleBetween},
      {"getAnyPerpendicular", Method<&VectorPerpendicular>},
      {"clone", Function<&VectorClone>},
  };
  BuildClass(L, kTagVector, meta, methods);
  // BuildClass leaves the metatable on the stack and KeepClass pops it, so the two calls belong
  // together and leave the stack level unchanged.
  KeepClass(L, g_refs.vector, &g_vectorKey);
}

void RegisterQuaternionClass(lua_State* L) {
  ClaimRefs(L);
  if (g_refs.quaternion.ref == 0) {
    using bind::Function;
    using bind::Method;
    static const bind::Row meta[] = {
        {"__index", QuaternionIndex},
        {"__newindex", QuaternionNewIndex},
        {"__tostring", QuaternionToStringFn},
        {"__eq", Function<&QuaternionEqual>},
        {"__add", Function<&QuaternionSum>},
        {"__mul", Function<&QuaternionProduct>},
    };
    static const bind::Row methods[] = {
        {"FromYPR", Method<&QuaternionFromYPR>},
        {"FromAxisAngle", Method<&QuaternionFromAxisAngle>},
        {"FromEffectOnOrtVec", Method<&QuaternionFromEffectOnOrtVec>},
        {"FromDirUp", QuaternionFromDirUp},
        {"RotX", Method<&QuaternionRot<0>>},
        {"RotY", Method<&QuaternionRot<1>>},
        {"RotZ", Method<&QuaternionRot<2>>},
        {"vecRot", QuaternionVecRot},
        {"GetInversed", Method<&QuaternionInversed>},
        {"Identity", Method<&QuaternionIdentity>},
        {"NegativeIdentity", Method<&QuaternionNegativeIdentity>},
        {"GetAxisAngle", QuaternionGetAxisAngle},
        {"GetYPR", QuaternionGetYPR},
        {"Norm", Method<&QuaternionNorm>},
        {"length", Method<&QuaternionNorm>},
        {"lengthSq", Method<&QuaternionLengthSq>},
        {"FromString", QuaternionFromString},
        {"clone", Function<&QuaternionClone>},
    };
    BuildClass(L, kTagQuaternion, meta, methods);
    KeepClass(L, g_refs.quaternion, &g_quaternionKey);
  }
  // Unlike CVector, these globals are set again on every call, even when the metatable already
  // exists.
  SetGlobal(L, "Quaternion", QuaternionNew);
  SetGlobal(L, "SLerp", SLerpGlobal);
}

void OpenVectorClasses(lua_State* L) {
  RegisterCVectorClass(L);
  RegisterQuaternionClass(L);
}

// Without this, a later state whose id equals that of the closed one would pass OwnsRefs, and
// registration would return early on references it never made.
void ResetVectorClasses() { g_refs = ClassRefs(); }

CVector* PushNewCVector(lua_State* L) {
  return static_cast<CVector*>(PushTagged(L, sizeof(CVector), kTagVector, g_refs.vector, &g_vectorKey));
}

Quaternion* PushNewQuaternion(lua_State* L) {
  return static_cast<Quaternion*>(PushTagged(L, sizeof(Quaternion), kTagQuaternion, g_refs.quaternion, &g_quaternionKey));
}

void PushNewCVector(lua_State* L, const CVector& v) { *PushNewCVector(L) = v; }

void PushNewQuaternion(lua_State* L, const Quaternion& q) { *PushNewQuaternion(L) = q; }

CVector* ToCVector(lua_State* L, int index) {
  return static_cast<CVector*>(lua_toengineblock(L, index, kTagVector, sizeof(CVector)));
}

Quaternion* ToQuaternion(lua_State* L, int index) {
  return static_cast<Quaternion*>(lua_toengineblock(L, index, kTagQuaternion, sizeof(Quaternion)));
}

CVector* CheckCVector(lua_State* L, int index) {
  CVector* v = ToCVector(L, index);
  // luaL_typerror raises and does not return, so callers may use the result without a null test.
  if (!v) luaL_typerror(L, index, "CVector");
  return v;
}

Quaternion* CheckQuaternion(lua_State* L, int index) {
  Quaternion* q = ToQuaternion(L, index);
  if (!q) luaL_typerror(L, index, "Quaternion");
  return q;
}

CVector GetVectorArg(lua_State* L, int index) {
  // A null state is allowed and gives the zero vector, like an argument of the wrong kind.
  const CVector* v = L ? ToCVector(L, index) : nullptr;
  return v ? *v : CVector(0.0f, 0.0f, 0.0f);
}

void CVectorToString(CStr& out, const CVector& v, const char* separator) {
  const char* s = separator ? separator : "";
  // Three decimals for each component, rounded: (1, -0.0004, 2.5) with the separator "," becomes
  // "1.000,-0.000,2.500", so the text does not keep the full precision.
  out = FormatStr("%.3f%s%.3f%s%.3f", static_cast<double>(v.x), s, static_cast<double>(v.y), s,
                  static_cast<double>(v.z));
}

}  // namespace tln
