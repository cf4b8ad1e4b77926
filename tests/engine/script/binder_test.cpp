// The binder on a tiny engine class and a tiny value class: argument checks with the standard
// messages, the receiver check, reading order and the result push.
#include "engine/script/Binder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lengine.h"
#include "engine/script/lua/lua.h"
#include "tests/support/case_table.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"

namespace binder_test {

// An engine object with a few members of the kinds the binder reads and pushes.
class Probe : public tln::Object {
 public:
  TLN_DECLARE_CLASS()
  double Scaled(double x, int n) const { return x * n; }
  unsigned Mode(unsigned m) const { return m; }
  bool Flag(bool b) const { return !b; }
  CStr Text(const CStr& text) const { return text + CStr("!"); }
  const char* Raw(const char* text) const { return text; }
  tln::Object* Self() { return this; }
  tln::Object* None() { return nullptr; }
  void Store(float v) { stored = v; }
  CVector Doubled(const CVector& v) const { return CVector(v.x * 2, v.y * 2, v.z * 2); }
  float stored = 0.0f;
  int count = 3;
};

// An object whose script value fails to appear: it pushes nothing.
class Silent : public Probe {
 public:
  void PushToScript(lua_State*) override {}
};

const tln::Class* ParentObject() { return &tln::Object::StaticClass(); }
constinit tln::Class g_probeClass =
    tln::MakeClass("BinderProbe", sizeof(Probe), &tln::CreateInstance<Probe>, &ParentObject);
tln::Class& Probe::StaticClass() { return g_probeClass; }

// A value class: a userdata of two floats tagged 4242.
struct Pair {
  float a;
  float b;
};
constexpr int kPairTag = 4242;

Pair* ToPair(lua_State* L, int index) { return static_cast<Pair*>(lua_toengineblock(L, index, kPairTag, sizeof(Pair))); }

}  // namespace binder_test

template <>
struct tln::bind::Value<binder_test::Pair> {
  static binder_test::Pair* To(lua_State* L, int index) { return binder_test::ToPair(L, index); }
  static constexpr const char* kName = "Pair";
};

namespace binder_test {
namespace {

namespace bind = tln::bind;

float Sum(const Pair& p) { return p.a + p.b; }
void Swap(Pair& p) { std::swap(p.a, p.b); }
constexpr char kPairMessage[] = "Pair: wrong argument";
float Product(bind::Raising<Pair, kPairMessage> p, bind::Raising<Pair, kPairMessage> q) {
  return p.value.a * q.value.a;
}
double Checked2(bind::Checked<double> a, bind::Checked<double> b) { return a.value - b.value; }
float Optional(bind::OptNumber<7> n) { return n; }
float Vector(bind::Checked<CVector> v) { return static_cast<const CVector&>(v).y; }

// The saturating readers, each returned as the number it read.
int SatInt(bind::Saturated<int> n) { return n; }
unsigned SatWord(bind::Saturated<unsigned> n) { return n; }
float SatFloat(bind::Saturated<float> n) { return n; }
// Plain parameters that a row reads with readers of its own.
double Both(const Probe& p, int n, float x) { return p.count * 1000.0 + n + x; }
bool Same(Probe& p, Probe* other) { return &p == other; }
tln::Object* Vanishing(Probe&) {
  static Silent* silent = new Silent();
  return silent;
}
std::vector<CStr> Words(Probe&, const CStr& a, const CStr& b) { return {a, b, a + b}; }
int Stacked(Probe& p, lua_State* L) {
  lua_pushnumber(L, p.count);
  lua_pushvalue(L, 2);
  return 2;
}
// A receiver of its own: the probe the test holds, whatever argument 1 is, unless it is false.
Probe* g_held = nullptr;
struct Held : bind::ReceiverRule<Probe> {
  static Probe* Get(lua_State* L) { return lua_isboolean(L, 1) && !lua_toboolean(L, 1) ? nullptr : g_held; }
};

int NewPair(lua_State* L) {
  auto* p = static_cast<Pair*>(lua_newuserdata(L, sizeof(Pair)));
  p->a = static_cast<float>(lua_tonumber(L, 1));
  p->b = static_cast<float>(lua_tonumber(L, 2));
  lua_setenginetag(L, -1, kPairTag);
  return 1;
}


class BinderTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    if (HasFatalFailure()) return;
    static const bind::Row kFunctions[] = {
        {"scaled", bind::Method<&Probe::Scaled>},
        {"mode", bind::Method<&Probe::Mode>},
        {"flag", bind::Method<&Probe::Flag>},
        {"text", bind::Method<&Probe::Text>},
        {"raw", bind::Method<&Probe::Raw>},
        {"self", bind::Method<&Probe::Self>},
        {"none", bind::Method<&Probe::None>},
        {"store", bind::Method<&Probe::Store>},
        {"doubled", bind::Method<&Probe::Doubled>},
        {"count", bind::Get<&Probe::count>},
        {"setCount", bind::Set<&Probe::count>},
        {"sum", bind::Method<&Sum>},
        {"swap", bind::Method<&Swap>},
        {"product", bind::Function<&Product>},
        {"checked", bind::Function<&Checked2>},
        {"optional", bind::Function<&Optional>},
        {"vector", bind::Function<&Vector>},
        {"pair", NewPair},
        {"satInt", bind::Function<&SatInt>},
        {"satWord", bind::Function<&SatWord>},
        {"satFloat", bind::Function<&SatFloat>},
        {"both", bind::Method<&Both>},
        {"bothSaturating", bind::Method<&Both, void, bind::Saturating>},
        {"bothAs", bind::Method<&Both, void, bind::ReadAs<bind::Saturated<int>, bind::OptNumber<4>>>},
        {"dropped", bind::Method<&Probe::Scaled, void, bind::Declared, bind::Dropped>},
        {"same", bind::Method<&Same>},
        {"vanishing", bind::Method<&Vanishing>},
        {"words", bind::Method<&Words>},
        {"stacked", bind::StackMethod<&Stacked>},
        {"held", bind::Method<&Probe::Scaled, Held>},
    };
    lua_State* L = State();
    lua_pushliteral(L, "B");
    lua_newtable(L);
    bind::SetRows(L, kFunctions);
    lua_rawset(L, LUA_GLOBALSINDEX);
    tln_test::SetGlobalObject(L, "p", &m_probe);
    g_held = &m_probe;
  }
  void TearDown() override {
    lua_State* L = State();
    tln_test::SetGlobalObject(L, "p", nullptr);
    lua_pushliteral(L, "B");
    lua_pushnil(L);
    lua_rawset(L, LUA_GLOBALSINDEX);
    ScriptServerTest::TearDown();
  }
  static std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }

  Probe m_probe;
};

using Case = tln_test::CodeCase;

TEST_F(BinderTest, ReadsEveryArgumentByItsParameterType) {
  const Case cases[] = {
      {"return B.scaled(p, 1.5, 2.9)", "3"},        // an int truncates
      {"return B.scaled(p, '2', 3)", "6"},          // a number in text reads as the number
      {"return B.scaled(p, nil, 3)", "0"},          // no number reads 0
      {"return B.mode(p, -1)", "4294967295"},       // unsigned through the int conversion
      {"return B.mode(p, 1e20)", "2147483648"},     // out of the int range: 0x80000000
      {"return B.flag(p, nil)", "true"},
      {"return B.flag(p, 0)", "false"},             // 0 is true for scripts
      {"return B.text(p, 12)", "12!"},               // a number as its text
      {"return B.text(p, {})", "!"},                 // anything else the empty text
      {"return B.raw(p, {})", "nil"},                // a null text pushes nil
      {"return B.doubled(p, CVector(1, 2, 3)).z", "6"},
      {"return B.doubled(p, 5).x", "0"},             // no vector reads (0, 0, 0)
      {"return B.optional()", "7"},
      {"return B.optional(2.5)", "2.5"},
  };
  tln_test::ExpectEach(cases, Eval);
}

TEST_F(BinderTest, CheckedArgumentsRaiseTheStandardMessages) {
  const Case cases[] = {
      {"return B.checked(5, 2)", "3"},
      {"return B.checked(5)", "error: eval:1: bad argument #2 to `checked' (number expected, got no value)"},
      {"return B.checked('x', 2)", "error: eval:1: bad argument #1 to `checked' (number expected, got string)"},
      // Arguments are read from left to right: the first bad one is named.
      {"return B.checked({}, {})", "error: eval:1: bad argument #1 to `checked' (number expected, got table)"},
      {"return B.vector(CVector(1, 2, 3))", "2"},
      {"return B.vector(Quaternion())", "error: eval:1: bad argument #1 to `vector' (CVector expected, got userdata)"},
      {"return B.product(B.pair(2, 0), B.pair(3, 0))", "6"},
      {"return B.product(B.pair(2, 0), 1)", "error: Pair: wrong argument"},
      {"return B.optional('x')", "error: eval:1: bad argument #1 to `optional' (number expected, got string)"},
  };
  tln_test::ExpectEach(cases, Eval);
}

TEST_F(BinderTest, TheReceiverIsCheckedFirst) {
  const Case cases[] = {
      // An engine object method without its object does nothing and returns no value.
      {"return B.scaled(nil, 1, 2)", "nil"},
      {"return B.scaled(CVector(), 1, 2)", "nil"},
      {"return B.scaled(GET_GLOBAL_OBJECT('script server'), 1, 2)", "nil"},  // another class
      {"return table.getn({B.scaled(5)})", "0"},
      // A value class method raises the type error for argument 1.
      {"return B.sum(B.pair(1, 2))", "3"},
      {"return B.sum(p)", "error: eval:1: bad argument #1 to `sum' (Pair expected, got userdata)"},
      {"return B.sum()", "error: eval:1: bad argument #1 to `sum' (Pair expected, got no value)"},
      {"local q = B.pair(1, 2) B.swap(q) return B.sum(q) .. ' ' .. B.product(q, q)", "3 4"},
  };
  tln_test::ExpectEach(cases, Eval);
}

TEST_F(BinderTest, ResultsArePushedByTheirType) {
  EXPECT_EQ(Eval("return B.self(p) == p"), "true");
  EXPECT_EQ(Eval("return B.none(p)"), "nil");
  EXPECT_EQ(Eval("return getTagTLN(B.doubled(p, CVector(1, 1, 1)))"), "1001");
  EXPECT_EQ(Eval("return table.getn({B.store(p, 2.5)})"), "0");
  EXPECT_EQ(m_probe.stored, 2.5f);
  EXPECT_EQ(Eval("return B.count(p)"), "3");
  EXPECT_EQ(Eval("B.setCount(p, 9.9) return B.count(p)"), "9");
  EXPECT_EQ(m_probe.count, 9);
}

// Numbers that fill fields saturate at the ends of the field's range, NaN reads 0.
TEST_F(BinderTest, SaturatedNumbersStayInTheirRange) {
  const Case cases[] = {
      {"return B.satInt(-2.9)", "-2"},
      {"return B.satInt(1e300)", "2147483647"},
      {"return B.satInt(-1/0)", "-2147483648"},
      {"return B.satInt(0/0)", "0"},
      {"return B.satInt()", "0"},
      // A word: negative numbers give their two's complement.
      {"return B.satWord(-1)", "4294967295"},
      {"return B.satWord(4294967295)", "4294967295"},
      {"return B.satWord(1e20)", "4294967295"},
      {"return B.satWord(-2147483648)", "2147483648"},
      {"return B.satWord(-1e20)", "2147483648"},
      {"return B.satWord(0/0)", "0"},
      {"return B.satFloat(0.5)", "0.5"},
      {"return B.satFloat(1e300)", "3.4028234663853e+38"},
      {"return B.satFloat(-1/0)", "-3.4028234663853e+38"},
      {"return B.satFloat(0/0)", "0"},
  };
  tln_test::ExpectEach(cases, Eval);
}

// A row may name its readers and drop its result; the receiver may come through a rule of the
// class's own, and a row may work the stack itself.
TEST_F(BinderTest, RowsNameTheirReadersResultsAndReceivers) {
  const Case cases[] = {
      // The same function read by its parameter types, with the saturating readers, and with
      // readers named in order.
      {"return B.both(p, 1e20, 0.5)", "-2147480647.5"},
      {"return B.bothSaturating(p, 1e20, 0.5)", "2147486647.5"},
      {"return B.bothSaturating(p, 2, 0/0)", "3002"},
      {"return B.bothAs(p, 1e20)", "2147486651"},
      {"return B.bothAs(p, 1, 0.25)", "3001.25"},
      {"return B.bothAs(nil, 1, 2)", "nil"},
      {"return table.getn({B.dropped(p, 2, 3)})", "0"},
      // An engine object parameter: the object of that class, else null.
      {"return B.same(p, p)", "true"},
      {"return B.same(p, 5)", "false"},
      {"return B.same(p, GET_GLOBAL_OBJECT('script server'))", "false"},
      // Texts as a list table; an object that pushes no value is nil.
      {"local t = B.words(p, 'a', 2) return table.getn(t) .. t[1] .. t[2] .. t[3]", "3a2a2"},
      {"return B.vanishing(p) == nil", "true"},
      {"local function count(...) return table.getn(arg) end return count(B.vanishing(p))", "1"},
      // The stack form: the receiver checked, the values it pushed.
      {"local n, v = B.stacked(p, 'x') return n .. v", "3x"},
      {"return table.getn({B.stacked(5, 'x')})", "0"},
      // The class's own rule finds the receiver (here without argument 1).
      {"return B.held(nil, 2, 4)", "8"},
      {"return table.getn({B.held(false, 2, 4)})", "0"},
  };
  tln_test::ExpectEach(cases, Eval);
}

}  // namespace
}  // namespace binder_test
