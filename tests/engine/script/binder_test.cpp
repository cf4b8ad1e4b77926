// The binder on a tiny engine class and a tiny value class: argument checks with the standard
// messages, the receiver check, reading order and the result push.
#include "engine/script/Binder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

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
    };
    lua_State* L = State();
    lua_pushliteral(L, "B");
    lua_newtable(L);
    bind::SetRows(L, kFunctions);
    lua_rawset(L, LUA_GLOBALSINDEX);
    tln_test::SetGlobalObject(L, "p", &m_probe);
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

}  // namespace
}  // namespace binder_test
