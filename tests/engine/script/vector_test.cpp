// The CVector and Quaternion script classes, through scripts and through their C++ face.
#include "engine/script/ScriptVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/script/FuncArg.h"
#include "engine/script/LuaAlloc.h"
#include "engine/script/ScriptClasses.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lua.h"
#include "engine/script/lua/lualib.h"
#include "tests/support/case_table.h"
#include "tests/support/file_read.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace {

using tln::ScriptServer;

// Asks the server again on each call instead of keeping the pointer, because a test may shut the
// server down and start it again, which leaves an earlier pointer stale.
lua_State* State() { return ScriptServer::GetState(); }

// The tables below depend on two habits of this evaluation: an error comes back as text that
// begins with "error: ", and of several returned values only the first is compared. A row that
// returns `S(v), r` therefore checks S(v) alone.
std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }

using VectorScriptTest = tln_test::ScriptServerTest;

// Each chunk gets S(x), the value's own text form (the global tostring is the server's).
void ExpectAll(std::initializer_list<tln_test::CodeCase> cases) {
  tln_test::ExpectEach(cases, [](const char* code) { return Eval(std::string("local function S(x) return x:ToString() end ") + code); });
}

// ---- creation and fields --------------------------------------------------------------------

TEST_F(VectorScriptTest, ConstructorsCopyOrPassThroughAndDefaultMissingComponentsToZero) {
  // A missing or nil component becomes 0, numeric strings are converted, and arguments past the
  // last component are ignored: `CVector(nil, '2', 3, 4)` gives 0, 2, 3. An empty Quaternion is
  // thus all zeros and not the identity, which has w = 1; code that needs the identity must call
  // Identity.
  ExpectAll({
      {"return S(CVector())", "0.000 0.000 0.000"},
      {"return S(CVector(1))", "1.000 0.000 0.000"},
      {"return S(CVector(nil, '2', 3, 4))", "0.000 2.000 3.000"},
      {"return S(Quaternion())", "0.0000 0.0000 0.0000 0.0000"},
      {"return S(Quaternion(1, nil, 3))", "1.0000 0.0000 3.0000 0.0000"},
      // A copy is independent of its source.
      {"local v = CVector(1, 2, 3); local c = CVector(v); c.x = 9; return S(v) .. '|' .. S(c)",
       "1.000 2.000 3.000|9.000 2.000 3.000"},
      {"local q = Quaternion(1, 2, 3, 4); local c = Quaternion(q); c.w = 0; return q.w", "4"},
      // Another userdata comes back itself.
      {"local q = Quaternion(0, 0, 0, 1); return rawequal(CVector(q), q)", "true"},
      {"local v = CVector(1, 2, 3); return rawequal(Quaternion(v), v)", "true"},
      {"local f = io.stdout; return rawequal(CVector(f), f)", "true"},
      // Anything else that is not a number is an argument error.
      {"return CVector({})", "error: eval:1: bad argument #1 to `CVector' (number expected, got table)"},
      {"return Quaternion(1, 2, 'x')", "error: eval:1: bad argument #3 to `Quaternion' (number expected, got string)"},
  });
}

TEST_F(VectorScriptTest, FieldsReadAndWriteComponentsAndLookUpMethods) {
  // The sums with weights 1, 10, 100 and 1000 put each component in its own decimal digit, so 321
  // proves that x, y and z are read from the right places and not swapped. A fractional index is
  // cut down, so v[1.9] reads component 1. Writing an unknown name of one character, such as w on
  // a vector or k on a quaternion, is silently ignored, while a longer unknown name such as xy
  // raises an error.
  ExpectAll({
      {"local v = CVector(1, 2, 3); return v[0] + 10 * v[1] + 100 * v[2]", "321"},
      {"local v = CVector(1, 2, 3); return v[1.9]", "2"},
      {"return CVector(1, 2, 3)[3]", "nil"},
      {"return CVector(1, 2, 3)[-1]", "nil"},
      {"return CVector(1, 2, 3)[true]", "nil"},
      {"local v = CVector(1, 2, 3); return v.x + 10 * v.y + 100 * v.z", "321"},
      {"return CVector(1, 2, 3).w", "nil"},
      {"return CVector(1, 2, 3).nothing", "nil"},
      {"return type(CVector().length)", "function"},
      {"local v = CVector(); v.x = 1; v.y = '2'; v.z = 3; v.w = 4; return S(v)", "1.000 2.000 3.000"},
      {"local v = CVector(); v.xy = 1", "error: Trying set unknow property CVector::xy"},
      {"local v = CVector(); v.x = 'a'", "error: eval:1: bad argument #3 to `?' (number expected, got string)"},
      {"local v = CVector(); v[{}] = 1", "error: eval:1: bad argument #2 to `?' (string expected, got table)"},
      {"local q = Quaternion(1, 2, 3, 4); return q.x + 10 * q.y + 100 * q.z + 1000 * q.w", "4321"},
      {"return Quaternion(1, 2, 3, 4).v", "nil"},
      {"return Quaternion(1, 2, 3, 4)[1]", "nil"},
      {"return type(Quaternion().vecRot)", "function"},
      {"return Quaternion()[{}]", "error: eval:1: bad argument #2 to `?' (string expected, got table)"},
      {"local q = Quaternion(); q.w = 1; q.y = 2; q.k = 5; return S(q)", "0.0000 2.0000 0.0000 1.0000"},
      {"local q = Quaternion(); q.ww = 1", "error: Trying set unknow property Quaternion::ww"},
  });
}

// ---- operators and methods ------------------------------------------------------------------

TEST_F(VectorScriptTest, OperatorsMakeNewValuesAndLeaveTheOperands) {
  // Components are single precision, where 3.0000001 rounds to 3, so that comparison holds even
  // without a tolerance, while 3.001 stays distinct. Quaternion equality compares components and
  // not rotations: w = 1 and w = -1 describe the same turn but are unequal. In the product row, a
  // turns x onto y and b then turns y onto z, giving (0, 0, 1); in the opposite order b would
  // leave x alone and the result would be (0, 1, 0).
  ExpectAll({
      {"local v = CVector(1, 2, 3); return S(2 * v) .. '|' .. S(v * 2)", "2.000 4.000 6.000|2.000 4.000 6.000"},
      {"local v = CVector(1, 2, 3); return S(v * '0.5')", "0.500 1.000 1.500"},
      {"local v, w = CVector(1, 2, 3), CVector(1, 1, 1); local s, d = v + w, v - w; "
       "return S(s) .. '|' .. S(d) .. '|' .. S(v) .. '|' .. S(-v)",
       "2.000 3.000 4.000|0.000 1.000 2.000|1.000 2.000 3.000|-1.000 -2.000 -3.000"},
      {"local v = CVector(1, 2, 3); return v == CVector(1, 2, 3.0000001), v == CVector(1, 2, 3.001)", "true"},
      {"return CVector(1, 2, 3) == CVector(1, 2, 3.001)", "false"},
      {"return Quaternion(1, 2, 3, 4) == Quaternion(1, 2, 3, 4)", "true"},
      {"return Quaternion(0, 0, 0, 1) == Quaternion(0, 0, 0, -1)", "false"},
      {"return S(Quaternion(1, 2, 3, 4) + Quaternion(1, 1, 1, 1))", "2.0000 3.0000 4.0000 5.0000"},
      // The product is the first turn followed by the second: x then y carries x onto -z... via y.
      {"local a, b = Quaternion(), Quaternion(); a:RotZ(math.pi / 2); b:RotX(math.pi / 2); "
       "return (a * b):vecRot(CVector(1, 0, 0)):ToString(',')",
       "0.000,0.000,1.000"},
      {"return CVector(1, 0, 0):ToString(', ')", "1.000, 0.000, 0.000"},
      {"return getmetatable(CVector()).__tostring == CVector().ToString", "true"},
      {"return getmetatable(Quaternion()).__tostring == Quaternion().ToString", "true"},
      {"return getmetatable(CVector()).__div == nil and getmetatable(Quaternion()).__sub == nil", "true"},
      {"return Quaternion(0.5, 0, 0, 1):ToString(';')", "0.5000;0.0000;0.0000;1.0000"},
  });
}

// Methods differ in whether they change the value they are called on. normalize and clone return a
// new vector and leave the source as it was, while zero, one and FromString write into the vector
// itself.
TEST_F(VectorScriptTest, VectorMethods) {
  // clampLength scales to the given length in both directions, with 1 as the default: (3, 0, 4)
  // has length 5, so a length of 10 doubles it to (6, 0, 8). A vector as short as 1e-4 gives zero
  // instead of being scaled up. getAnyPerpendicular does not normalise, since (1, 1, 0) gives (1,
  // -1, 0). FromString accepts mixed separators and sets what it cannot read to 0, so none of the
  // old nines survive.
  ExpectAll({
      {"local v = CVector(3, 0, 4); local n = v:normalize(); return S(n) .. '|' .. S(v)",
       "0.600 0.000 0.800|3.000 0.000 4.000"},
      {"return S(CVector():normalize())", "0.000 0.000 0.000"},
      {"return CVector(3, 0, 4):length()", "5"},
      {"return CVector(3, 0, 4):lengthSq()", "25"},
      {"return S(CVector(3, 0, 4):clampLength())", "0.600 0.000 0.800"},
      {"return S(CVector(3, 0, 4):clampLength(10))", "6.000 0.000 8.000"},
      {"return S(CVector(1e-4, 0, 0):clampLength(10))", "0.000 0.000 0.000"},
      {"local v = CVector(3, 2, 1); local r = v:zero(); return S(v), r", "0.000 0.000 0.000"},
      {"local v = CVector(3, 2, 1); v:one(); return S(v)", "1.000 1.000 1.000"},
      {"return CVector(1, 2, 3):dot(CVector(4, 5, 6))", "32"},
      {"return S(CVector(1, 0, 0):cross(CVector(0, 1, 0)))", "0.000 0.000 1.000"},
      {"return S(CVector(1, 1, 0):getAnyPerpendicular())", "1.000 -1.000 0.000"},
      {"return S(CVector(0, 1, 0):getAnyPerpendicular())", "0.000 0.000 -1.000"},
      {"local v = CVector(9, 9, 9); v:FromString('1;2 3'); return S(v)", "1.000 2.000 3.000"},
      {"local v = CVector(9, 9, 9); v:FromString(); return S(v)", "0.000 0.000 0.000"},
      {"local v = CVector(9, 9, 9); v:FromString('garbage,,x'); return S(v)", "0.000 0.000 0.000"},
      {"local v = CVector(1, 2, 3); local c = v:clone(); c.x = 5; return S(v) .. '|' .. S(c)",
       "1.000 2.000 3.000|5.000 2.000 3.000"},
  });
}

// The rotation setters overwrite all four components, so the starting value does not matter. The
// printed forms have four decimals, against three for a vector.
TEST_F(VectorScriptTest, QuaternionMethods) {
  // A turn stores the sine and cosine of half its angle, so RotX(1) gives sin 0.5 = 0.4794 and cos
  // 0.5 = 0.8776. GetInversed negates x, y, z and divides by the length, not its square: for (1,
  // 2, 3, 4) the length is the root of 30, about 5.477, and w becomes 4 / 5.477 = 0.7303.
  // FromString fills missing components from the identity, so w falls back to 1 and not 0.
  // GetAxisAngle returns the vector part without normalising it, hence 0.479 for a turn about y.
  ExpectAll({
      {"local q = Quaternion(1, 2, 3, 4); q:Identity(); return S(q)", "0.0000 0.0000 0.0000 1.0000"},
      {"local q = Quaternion(); q:NegativeIdentity(); return S(q)", "0.0000 0.0000 0.0000 -1.0000"},
      {"local q = Quaternion(); q:RotX(1); return S(q)", "0.4794 0.0000 0.0000 0.8776"},
      {"local q = Quaternion(); q:RotY(1); return S(q)", "0.0000 0.4794 0.0000 0.8776"},
      {"local q = Quaternion(); q:RotZ('x'); return S(q)", "0.0000 0.0000 0.0000 1.0000"},
      {"local q = Quaternion(); q:RotZ(math.pi / 2); local r = q:vecRot(CVector(1, 0, 0)); "
       "return math.abs(r.x) < 1e-6 and math.abs(r.z) < 1e-6 and math.abs(r.y - 1) < 1e-6",
       "true"},
      {"return Quaternion():vecRot(5)", "nil"},
      {"return Quaternion():vecRot(Quaternion())", "nil"},
      {"return S(Quaternion(1, 2, 3, 4):GetInversed())", "-0.1826 -0.3651 -0.5477 0.7303"},
      {"return Quaternion(1, 2, 2, 4):Norm(), Quaternion(1, 2, 2, 4):length()", "5"},
      {"return Quaternion(1, 2, 2, 4):length()", "5"},
      {"return Quaternion(1, 2, 2, 4):lengthSq()", "25"},
      {"local q = Quaternion(1, 1, 1, 1); q:FromString('0.5 0.25'); return S(q)", "0.5000 0.2500 0.0000 1.0000"},
      {"local q = Quaternion(1, 1, 1, 1); q:FromString(nil); return S(q)", "0.0000 0.0000 0.0000 1.0000"},
      {"local q = Quaternion(1, 2, 3, 4); local c = q:clone(); c.x = 0; return q.x", "1"},
      {"local q = Quaternion(); q:FromYPR(0, 0, 0); return S(q)", "0.0000 0.0000 0.0000 1.0000"},
      {"local q = Quaternion(); q:FromAxisAngle(CVector(0, 0, 2), math.pi); return S(q)", "0.0000 0.0000 1.0000 -0.0000"},
      {"local q = Quaternion(); q:Identity(); local a, b, c = q:GetYPR(); return a == 0 and b == 0 and c == 0", "true"},
      {"local q = Quaternion(); q:RotY(1); local axis, angle = q:GetAxisAngle(); "
       "return axis:ToString(',') .. ' ' .. string.format('%.4f', angle)",
       "0.000,0.479,0.000 1.0000"},
      {"return S(SLerp(Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, 1), 0.5))", "0.0000 0.0000 0.0000 1.0000"},
  });
}

// The flag turns the plain angle, which lies between 0 and pi, into a signed one. Without it,
// swapping the two vectors makes no difference.
TEST_F(VectorScriptTest, AngleBetweenSignedAndDegenerate) {
  struct Case {
    const char* args;
    const char* want;
  };
  // The sign comes from the side on which the cross product of the two vectors lies. For (1, 0, 0)
  // and (0, 0, 1) it is (0, -1, 0), which points against the default reference axis (0, 1, 0), and
  // the angle is positive; turning the reference round makes it negative. Parallel vectors have a
  // zero cross product, which falls on the negative side and gives negative zero.
  const Case cases[] = {
      {"CVector(1, 0, 0), CVector(0, 0, 1)", "1.5708"},
      {"CVector(1, 0, 0), CVector(0, 0, 1), true", "1.5708"},
      {"CVector(0, 0, 1), CVector(1, 0, 0), true", "-1.5708"},
      {"CVector(0, 0, 1), CVector(1, 0, 0), false", "1.5708"},
      // The reference axis decides the sign; a non-vector there means (0, 1, 0).
      {"CVector(1, 0, 0), CVector(0, 0, 1), true, CVector(0, -1, 0)", "-1.5708"},
      {"CVector(1, 0, 0), CVector(0, 0, 1), true, 5", "1.5708"},
      {"CVector(2, 0, 0), CVector(-3, 0, 0)", "3.1416"},
      {"CVector(1, 1, 0), CVector(5, 5, 0), true", "-0.0000"},
      // A zero-length vector has no direction: 0, not NaN.
      {"CVector(0, 0, 0), CVector(1, 0, 0)", "0.0000"},
      {"CVector(1, 2, 3), CVector(0, 0, 0)", "0.0000"},
  };
  for (const Case& c : cases) {
    // The function is called with a dot, so the two vectors in the row are its first two arguments
    // and v serves only to find the method. The %.4f format keeps the minus sign of a negative
    // zero, which lets the table tell -0.0000 from 0.0000.
    const std::string code = std::string("local v = CVector(); return string.format('%.4f', v.angleBetween(") + c.args + "))";
    EXPECT_EQ(Eval(code), c.want) << c.args;
  }
  // Parallel with the flag is negative zero.
  EXPECT_EQ(Eval("local a = CVector(1, 0, 0):angleBetween(CVector(2, 0, 0), true); return 1 / a"), "-inf");
}

TEST_F(VectorScriptTest, FromEffectOnOrtVecTurnsFromOntoToByTheShortestArc) {
  // Neither vector has to be of unit length. Parallel directions give the identity. From (2, 0, 0)
  // to (0, 0, 5) is a quarter turn about -y, so y = -sin 45 = -0.7071 and w = 0.7071. For opposite
  // vectors the cross product is zero and names no axis, so the perpendicular stands in: (1, 1, 0)
  // gives (1, -1, 0), normalised to 0.7071 and -0.7071, with w = 0 for the half turn. The last row
  // allows 1e-3 because it measures an angle through single precision values.
  ExpectAll({
      {"local q = Quaternion(); q:FromEffectOnOrtVec(CVector(1, 2, 3), CVector(2, 4, 6)); return S(q)",
       "0.0000 0.0000 0.0000 1.0000"},
      // Opposite directions: the half turn about the normalised perpendicular of from.
      {"local q = Quaternion(); q:FromEffectOnOrtVec(CVector(0, 3, 0), CVector(0, -1, 0)); return S(q)",
       "0.0000 0.0000 -1.0000 0.0000"},
      {"local q = Quaternion(); q:FromEffectOnOrtVec(CVector(1, 1, 0), CVector(-2, -2, 0)); return S(q)",
       "0.7071 -0.7071 0.0000 0.0000"},
      {"local q = Quaternion(); q:FromEffectOnOrtVec(CVector(1, 1, 0), CVector(-2, -2, 0)); "
       "return q:vecRot(CVector(1, 1, 0)):ToString(',')",
       "-1.000,-1.000,0.000"},
      {"local q = Quaternion(); q:FromEffectOnOrtVec(CVector(2, 0, 0), CVector(0, 0, 5)); return S(q)",
       "0.0000 -0.7071 0.0000 0.7071"},
      {"local q = Quaternion(); local from, to = CVector(1, -2, 0.5), CVector(-3, 1, 2); q:FromEffectOnOrtVec(from, to); "
       "return q:vecRot(from:normalize()):angleBetween(to) < 1e-3",
       "true"},
  });
}

// ---- messages and argument checks -----------------------------------------------------------

TEST_F(VectorScriptTest, WrongArgumentsRaiseTheClassMessages) {
  // These texts carry no "eval:1:" prefix, unlike the errors of the auxiliary library, and scripts
  // may see them, so they are compared letter by letter, including the SLerp messages that say
  // Clone. For a mixed sum Lua takes the metamethod of the left operand first, so the class on the
  // left names itself in the message. The __eq rows fetch the function from the metatable, because
  // == between a userdata and a number is false without calling it.
  ExpectAll({
      {"local v = CVector(); return v.clone(5)", "error: CVector: Wrong arguments in Clone"},
      {"return getmetatable(CVector()).__eq(CVector(), 5)", "error: CVector: Wrong argument in eq"},
      {"return CVector() + 5", "error: CVector: Wrong argument in add"},
      {"return Quaternion() + CVector()", "error: Quaternion: Wrong argument in add"},
      {"return CVector() + Quaternion()", "error: CVector: Wrong argument in add"},
      {"return CVector() - {}", "error: CVector: Wrong argument in sub"},
      {"return CVector() * CVector()", "error: CVector: bad multiplier"},
      {"return CVector() * Quaternion()", "error: CVector: bad multiplier"},
      {"return CVector():dot(Quaternion())", "error: CVector: Wrong argument in dot product"},
      {"return CVector():cross(1)", "error: CVector: Wrong argument in cross product"},
      {"return CVector():angleBetween()", "error: CVector: Wrong arguments in AngleBetween"},
      {"return CVector().angleBetween(Quaternion(), CVector())", "error: CVector: Wrong arguments in AngleBetween"},
      {"return CVector().ToString(Quaternion())", "error: CVector: Wrong argument in ToString"},
      {"return CVector().FromString(1, 'x')", "error: CVector: Wrong 1 argument in FromString"},
      {"return CVector():FromString({})", "error: CVector: Wrong 2 argument in FromString"},
      {"return Quaternion().clone(CVector())", "error: Quaternion: Wrong arguments in Clone"},
      {"return getmetatable(Quaternion()).__eq(Quaternion(), CVector())", "error: Quaternion: Wrong argument in eq"},
      {"return Quaternion() * 2", "error: Quaternion: Wrong argument in mul"},
      {"return 2 * Quaternion()", "error: Quaternion: Wrong argument in mul"},
      {"return Quaternion().ToString(5)", "error: Quaternion: Wrong argument in ToString"},
      {"return Quaternion().FromString(CVector(), '1')", "error: Quaternion: Wrong 1 argument in FromString"},
      {"return Quaternion():FromString(true)", "error: Quaternion: Wrong 2 argument in FromString"},
      {"return Quaternion():FromDirUp(CVector(), 1)", "error: Wrong argument types in Quaternion::FromDirUp"},
      {"return Quaternion():FromDirUp(Quaternion(), CVector())", "error: Wrong argument types in Quaternion::FromDirUp"},
      {"return SLerp(CVector(), Quaternion(), 0)", "error: Quaternion: Wrong 1st argument in Clone"},
      {"return SLerp(Quaternion(), nil, 0)", "error: Quaternion: Wrong 2nd argument in Clone"},
      {"return SLerp(Quaternion(), Quaternion(), {})", "error: Quaternion: Wrong 3rd argument in Clone"},
  });
}

// The metamethods are fetched and called by name here so that the message can name them, as in
// `__unm'. When an operator or a field access triggers them, Lua has no name to give and the
// message shows `?', as in the field tests. The type reported for another class's value is just
// userdata, so a vector and a file look the same in the text.
TEST_F(VectorScriptTest, ValuesOfTheWrongClassGiveTheArgumentErrorWhereNoMessageIsNamed) {
  // Each method or metamethod applied to something that is not a value of its class.
  ExpectAll({
      {"return CVector().length(Quaternion(1, 2, 3, 4))", "error: eval:1: bad argument #1 to `length' (CVector expected, got userdata)"},
      {"return CVector().normalize(5)", "error: eval:1: bad argument #1 to `normalize' (CVector expected, got number)"},
      {"return CVector().zero(io.stdout)", "error: eval:1: bad argument #1 to `zero' (CVector expected, got userdata)"},
      {"return getmetatable(CVector()).__unm(Quaternion())", "error: eval:1: bad argument #1 to `__unm' (CVector expected, got userdata)"},
      {"return getmetatable(CVector()).__index(Quaternion(), 'x')", "error: eval:1: bad argument #1 to `__index' (CVector expected, got userdata)"},
      {"return getmetatable(CVector()).__newindex(5, 'x', 1)", "error: eval:1: bad argument #1 to `__newindex' (CVector expected, got number)"},
      {"return getmetatable(CVector()).__mul(2, 3)", "error: eval:1: bad argument #2 to `__mul' (CVector expected, got number)"},
      {"return getmetatable(Quaternion()).__index(CVector(), 'x')", "error: eval:1: bad argument #1 to `__index' (Quaternion expected, got userdata)"},
      {"return Quaternion().Norm(CVector(1, 2, 3))", "error: eval:1: bad argument #1 to `Norm' (Quaternion expected, got userdata)"},
      {"return Quaternion().vecRot(CVector(), CVector())", "error: eval:1: bad argument #1 to `vecRot' (Quaternion expected, got userdata)"},
      // Called as methods, the auxiliary library counts the arguments after self.
      {"return Quaternion():FromAxisAngle(Quaternion(), 1)", "error: eval:1: bad argument #1 to `FromAxisAngle' (CVector expected, got userdata)"},
      {"return Quaternion():FromEffectOnOrtVec(CVector(), 5)", "error: eval:1: bad argument #2 to `FromEffectOnOrtVec' (CVector expected, got number)"},
      {"return Quaternion().GetYPR({})", "error: eval:1: bad argument #1 to `GetYPR' (Quaternion expected, got table)"},
  });
}

// ---- golden tables --------------------------------------------------------------------------

// The rows of tests/data/rotations/<name>, '#' lines skipped.
std::vector<std::vector<double>> ReadTable(const char* name) {
  // The numbers are kept as doubles and narrowed only when a test builds a vector or quaternion,
  // so the comparison uses the table's full precision.
  const std::string text = tln_test::ReadFile(tln_test::DataPath(std::string("rotations/") + name));
  std::vector<std::vector<double>> rows;
  for (const std::string& line : tln_test::SplitLines(text)) {
    // A comment is recognised only when # is the very first character. Empty lines must go too, or
    // they would become rows without columns.
    if (line.empty() || line[0] == '#') continue;
    // Reading stops at the first word that is not a number, so a damaged line yields a short row.
    // The column check at the start of the golden test then reports it.
    std::istringstream s(line);
    std::vector<double> row;
    double v;
    while (s >> v) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

// An absolute tolerance. Single precision resolves about 1e-7 near 1, so this leaves room for the
// rounding of several chained operations, yet still catches a wrong formula.
constexpr double kGoldenTol = 1e-5;

// Calls the method of a value with its nargs arguments pushed after it. The value stays on the
// stack (its block stays valid: a value nothing holds is freed at once) and the results follow it.
void CallMethod(lua_State* L, const char* method, int nargs, int nresults) {
  // An absolute index, because the pushes below would shift a negative one. With a value at 1 and
  // two arguments at 2 and 3, the top is 3 and self is 1.
  const int self = lua_gettop(L) - nargs;
  lua_pushvalue(L, self);
  lua_pushstring(L, method);
  // The lookup goes through the class's __index, as it would from a script. It replaces the name
  // with the function, so the stack is now value, a, b, value, function. A name the class does not
  // know gives nil, and the failure then shows up in the protected call.
  lua_gettable(L, -2);
  // The two inserts bring the stack into calling order without touching the original value: first
  // value, function, a, b, value, then value, function, value, a, b. The call consumes everything
  // from the function upwards and leaves the original in place.
  lua_insert(L, self + 1);
  lua_insert(L, self + 2);
  // The count is one more than nargs because self is passed as the first argument. A failed
  // assertion leaves this helper only; the calling test goes on.
  ASSERT_EQ(lua_pcall(L, nargs + 1, nresults, 0), 0) << lua_tostring(L, -1);
}

// Takes four neighbouring columns from i in the order x, y, z, w. There is no bounds check, so the
// row must already have passed the column count.
Quaternion Quat(const std::vector<double>& r, size_t i) {
  return Quaternion(float(r[i]), float(r[i + 1]), float(r[i + 2]), float(r[i + 3]));
}
CVector Vec(const std::vector<double>& r, size_t i) { return CVector(float(r[i]), float(r[i + 1]), float(r[i + 2])); }

// With eitherSign set, a quaternion and its negative count as equal, since both describe the same
// rotation. The other callers leave it off and so also fix which of the two signs the method
// returns.
void ExpectQuat(const Quaternion* got, const std::vector<double>& r, size_t i, bool eitherSign, int row) {
  // The pointer comes from a tag check that yields null for a value of another class, so this has
  // to be asserted before the components are read.
  ASSERT_NE(got, nullptr) << "row " << row;
  // A negative dot product means the result lies nearer to the negated row. For a result of (0, 0,
  // 0, -1) against (0, 0, 0, 1) the product is -1, so s is -1 and w compares as 1.
  const double s = (eitherSign && got->x * r[i] + got->y * r[i + 1] + got->z * r[i + 2] + got->w * r[i + 3] < 0) ? -1 : 1;
  EXPECT_NEAR(s * got->x, r[i], kGoldenTol) << "row " << row;
  EXPECT_NEAR(s * got->y, r[i + 1], kGoldenTol) << "row " << row;
  EXPECT_NEAR(s * got->z, r[i + 2], kGoldenTol) << "row " << row;
  EXPECT_NEAR(s * got->w, r[i + 3], kGoldenTol) << "row " << row;
}

// There is no choice of sign here: a negated vector is a different direction, not another form of
// the same one.
void ExpectVec(const CVector* got, const std::vector<double>& r, size_t i, int row) {
  ASSERT_NE(got, nullptr) << "row " << row;
  EXPECT_NEAR(got->x, r[i], kGoldenTol) << "row " << row;
  EXPECT_NEAR(got->y, r[i + 1], kGoldenTol) << "row " << row;
  EXPECT_NEAR(got->z, r[i + 2], kGoldenTol) << "row " << row;
}

// Inputs come first in each row and expected results last. Everything is pushed through the C++
// functions and computed by the registered script functions, so both sides of the binding are
// covered.
TEST_F(VectorScriptTest, RotationsMatchTheGoldenTables) {
  lua_State* L = State();
  // Each row ends by returning to this height, which drops its values and keeps the stack from
  // growing over the tables.
  const int top = lua_gettop(L);
  // The column counts follow from the layout of the rows: slerp has two quaternions, a factor and
  // the result, 4 + 4 + 1 + 4 = 13, and axis_angle has 3 + 1 + 4 for building and 3 + 1 for
  // reading back, 12.
  struct Table {
    const char* name;
    size_t columns;
  };
  for (const Table& t : {Table{"slerp.txt", 13}, Table{"from_ypr.txt", 7}, Table{"axis_angle.txt", 12},
                         Table{"dir_up.txt", 10}, Table{"vec_rot.txt", 10}, Table{"get_ypr.txt", 7}}) {
    const auto rows = ReadTable(t.name);
    // Without a minimum, an empty table would make the loops below run zero times and the test
    // would pass having checked nothing.
    ASSERT_GE(rows.size(), 20u) << t.name;
    for (const auto& r : rows) ASSERT_EQ(r.size(), t.columns) << t.name;
  }

  int n = 0;
  for (const auto& r : ReadTable("slerp.txt")) {
    // SLerp is a global function and not a method, so it is called directly, with the function
    // pushed before its arguments.
    lua_getglobal(L, "SLerp");
    tln::PushNewQuaternion(L, Quat(r, 0));
    tln::PushNewQuaternion(L, Quat(r, 4));
    lua_pushnumber(L, r[8]);
    ASSERT_EQ(lua_pcall(L, 3, 1, 0), 0);
    ExpectQuat(tln::ToQuaternion(L, -1), r, 9, false, n++);
    lua_settop(L, top);
  }
  n = 0;
  for (const auto& r : ReadTable("from_ypr.txt")) {
    // q points into the block owned by Lua. It stays usable after the call because CallMethod
    // leaves the value on the stack, and it must not be used once lua_settop has dropped it.
    Quaternion* q = tln::PushNewQuaternion(L);
    for (int i = 0; i < 3; ++i) lua_pushnumber(L, r[i]);
    CallMethod(L, "FromYPR", 3, 0);
    ExpectQuat(q, r, 3, false, n++);
    lua_settop(L, top);
  }
  n = 0;
  for (const auto& r : ReadTable("axis_angle.txt")) {
    Quaternion* q = tln::PushNewQuaternion(L);
    tln::PushNewCVector(L, Vec(r, 0));
    lua_pushnumber(L, r[3]);
    CallMethod(L, "FromAxisAngle", 2, 0);
    ExpectQuat(q, r, 4, false, n);
    // The first call asked for no results, so the quaternion is on top again and serves as self
    // for this one. The axis and angle it returns land above it, at -2 and -1.
    CallMethod(L, "GetAxisAngle", 0, 2);
    ExpectVec(tln::ToCVector(L, -2), r, 8, n);
    EXPECT_NEAR(lua_tonumber(L, -1), r[11], kGoldenTol) << "row " << n++;
    lua_settop(L, top);
  }
  n = 0;
  for (const auto& r : ReadTable("dir_up.txt")) {
    Quaternion* q = tln::PushNewQuaternion(L);
    tln::PushNewCVector(L, Vec(r, 0));
    tln::PushNewCVector(L, Vec(r, 3));
    CallMethod(L, "FromDirUp", 2, 0);
    // A rotation matrix fixes its quaternion only up to sign.
    ExpectQuat(q, r, 6, true, n++);
    lua_settop(L, top);
  }
  n = 0;
  for (const auto& r : ReadTable("vec_rot.txt")) {
    tln::PushNewQuaternion(L, Quat(r, 0));
    tln::PushNewCVector(L, Vec(r, 4));
    CallMethod(L, "vecRot", 1, 1);
    ExpectVec(tln::ToCVector(L, -1), r, 7, n++);
    lua_settop(L, top);
  }
  n = 0;
  for (const auto& r : ReadTable("get_ypr.txt")) {
    tln::PushNewQuaternion(L, Quat(r, 0));
    CallMethod(L, "GetYPR", 0, 3);
    // The three results lie at -3, -2 and -1 and match columns 4, 5 and 6, after the four of the
    // input quaternion.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(lua_tonumber(L, -3 + i), r[4 + i], kGoldenTol) << "row " << n;
    ++n;
    lua_settop(L, top);
  }
}

// ---- the C++ face and the class lifetime ----------------------------------------------------

TEST_F(VectorScriptTest, CppFacePushesReadsAndChecksTags) {
  lua_State* L = State();
  // The values that follow sit at fixed places above this height: the vector at top + 1, the
  // quaternion at top + 2, the number at top + 3 and the plain userdata at top + 4.
  const int top = lua_gettop(L);
  tln::PushNewCVector(L, CVector(1, 2, 3));
  tln::PushNewQuaternion(L, Quaternion(4, 5, 6, 7));
  lua_pushnumber(L, 1);
  lua_newuserdata(L, 2);  // untagged and too small
  EXPECT_EQ(tln::ext_type(L, top + 1), tln::kTagVector);
  EXPECT_EQ(tln::ext_type(L, top + 2), tln::kTagQuaternion);

  const CVector v = tln::GetVectorArg(L, top + 1);
  EXPECT_EQ(v.x + 10 * v.y + 100 * v.z, 321);
  // The last index, top + 9, lies above everything pushed and stands for an absent argument. For
  // all four, ToCVector tells the caller with null, while GetVectorArg hides the mismatch behind a
  // zero vector.
  for (int i : {top + 2, top + 3, top + 4, top + 9}) {
    EXPECT_EQ(tln::ToCVector(L, i), nullptr);
    EXPECT_EQ(tln::GetVectorArg(L, i).LengthSq(), 0);
  }
  EXPECT_EQ(tln::ToQuaternion(L, top + 1), nullptr);
  ASSERT_NE(tln::ToQuaternion(L, top + 2), nullptr);
  EXPECT_EQ(tln::ToQuaternion(L, top + 2)->w, 7);
  EXPECT_EQ(tln::GetQuaternionArg(L, top + 2).w, 7);
  // The value pushed from C++ has the class face.
  lua_pushvalue(L, top + 1);
  CallMethod(L, "length", 0, 1);
  EXPECT_NEAR(lua_tonumber(L, -1), std::sqrt(14.0), 1e-6);
  lua_settop(L, top);

  // CheckCVector raises the argument error inside a call.
  lua_pushcfunction(L, [](lua_State* S) -> int {
    // On a mismatch this does not return: the error unwinds to the protected call below. Outside
    // such a call Lua would treat it as a panic.
    tln::CheckCVector(S, 1);
    return 0;
  });
  tln::PushNewQuaternion(L, Quaternion());
  ASSERT_NE(lua_pcall(L, 1, 0, 0), 0);
  // The function was called straight from C++, so there is neither a script position to put in
  // front nor a name to show, hence `?'.
  EXPECT_STREQ(lua_tostring(L, -1), "bad argument #1 to `?' (CVector expected, got userdata)");
  lua_settop(L, top);

  CStr text;
  tln::CVectorToString(text, CVector(1, 2.5f, -3), ", ");
  EXPECT_STREQ(text.c_str(), "1.000, 2.500, -3.000");
  // A null separator joins the numbers with nothing between them, so three times 0.000 run
  // together. The same string object is reused, which shows that the old text is replaced and not
  // extended.
  tln::CVectorToString(text, CVector(), nullptr);
  EXPECT_STREQ(text.c_str(), "0.0000.0000.000");
}

TEST_F(VectorScriptTest, AFailedAllocationRaisesTheMemoryError) {
  lua_State* L = State();
  const int top = lua_gettop(L);
  lua_getglobal(L, "CVector");
  lua_pushnumber(L, 1);
  // Armed only after the function and its argument are on the stack, so that the failure strikes
  // inside the protected call and not in the setup.
  LuaAllocFailAfter(1);
  EXPECT_EQ(lua_pcall(L, 1, 1, 0), LUA_ERRMEM);
  // Must be switched off before anything else runs, since the evaluation below needs memory
  // itself. That evaluation shows the state still works after the error.
  LuaAllocFailAfter(0);
  lua_settop(L, top);
  EXPECT_EQ(Eval("return CVector(1):ToString()"), "1.000 0.000 0.000");
}

TEST_F(VectorScriptTest, ASecondStateBuildsItsOwnMetatables) {
  // Fill the new registry differently so that stale references would point at other values.
  ASSERT_EQ(Server()->Shutdown(), 0);
  // The new state has a new registry, so any metatable reference kept from the first state would
  // now be wrong. The rows below use operators, methods and a global function of both classes to
  // touch those references.
  ASSERT_EQ(Server()->Init(true), 0);
  // The height kept by the fixture has to belong to the state now in use, not to the one that was
  // just closed.
  m_top = lua_gettop(State());
  ExpectAll({
      {"return S(CVector(1, 2, 3) + CVector(1, 1, 1))", "2.000 3.000 4.000"},
      {"local q = Quaternion(); q:Identity(); return q:vecRot(CVector(0, 0, 1)).z", "1"},
      {"return S(SLerp(Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, 1), 1))", "0.0000 0.0000 0.0000 1.0000"},
  });

  // A bare state the server never opened: values pushed there are tagged but have no class
  // metatable of another state; opening the classes there gives them their own.
  lua_State* bare = lua_open();
  ASSERT_NE(bare, nullptr);
  tln::PushNewCVector(bare, CVector(1, 2, 3));
  EXPECT_EQ(lua_getmetatable(bare, -1), 0);
  // The tag alone identifies the value, so the C++ side recognises it even though it has no
  // metatable and scripts could not call methods on it.
  EXPECT_NE(tln::ToCVector(bare, -1), nullptr);
  lua_settop(bare, 0);
  tln::OpenVectorClasses(bare);
  tln::PushNewCVector(bare, CVector(3, 0, 4));
  lua_pushstring(bare, "length");
  lua_gettable(bare, -2);
  // Swaps the value and the function found on it, giving function then argument as lua_pcall
  // expects. The call consumes the value as well, so only the result remains.
  lua_insert(bare, -2);
  ASSERT_EQ(lua_pcall(bare, 1, 1, 0), 0);
  EXPECT_EQ(lua_tonumber(bare, -1), 5);
  // The server's state keeps its own classes meanwhile.
  EXPECT_EQ(Eval("return CVector(0, 3, 4):length()"), "5");
  // The stack is emptied first so that none of the test's own values are left when the counts are
  // checked. If the check fails, report supplies the text shown.
  lua_settop(bare, 0);
  char report[256] = "";
  EXPECT_EQ(lua_checkcounts(bare, report, sizeof report), 0) << report;
  // Closing this state must not take the server's class references with it; the two evaluations
  // that follow use both classes there once more.
  lua_close(bare);
  EXPECT_EQ(Eval("return (-CVector(1, 2, 3)):ToString()"), "-1.000 -2.000 -3.000");
  EXPECT_EQ(Eval("local q = Quaternion(); q:RotX(0); return q.w"), "1");
}

}  // namespace
