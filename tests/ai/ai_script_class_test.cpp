// The AI script classes: one record per table, base links, missing tables, reloads, the cache's
// clearing and the loops of base names; the cells' object list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/AIScriptClass.h"
#include "tests/support/log_read.h"
#include "tests/support/script_eval.h"
#include "tests/support/script_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

using ai::AIScriptClass;
using ai::GetAIScriptClass;

// Checks the cache of AI class records that GetAIScriptClass builds from global Lua tables, and
// the linked object list of a cell. Each class test writes its tables through Eval, looks classes
// up by name, then inspects the records' base pointers and the log lines. The cache lives outside
// the fixture, so it is emptied before and after each test, and the globals the tests use are set
// back to nil.
class AIScriptClassTest : public tln_test::ScriptServerTest {
 protected:
  void SetUp() override {
    ScriptServerTest::SetUp();
    ai::ClearAIScriptClasses();
  }
  void TearDown() override {
    ai::ClearAIScriptClasses();
    Eval("Obj = nil Unit = nil Tank = nil A = nil B = nil C = nil reads = nil runs = nil");
    // The base fixture goes down last, because the Eval above still runs on its script state.
    ScriptServerTest::TearDown();
  }
  static std::string Eval(const std::string& code) { return tln_test::EvalOn(State(), code); }
};

TEST_F(AIScriptClassTest, OneRecordPerNameWithItsBaseChainReadOnce) {
  // The tables count how often their base name is read.
  Eval("reads = 0 "
       "local function counted(base) return setmetatable({}, {__index = function(t, k) "
       "  if k == 'BaseClassName' then reads = reads + 1 return base end end}) end "
       "Obj = counted(nil) Unit = counted('Obj') Tank = counted('Unit')");
  // The tables stay empty, so __index runs again at every read of BaseClassName and no read
  // escapes the count.
  AIScriptClass* tank = GetAIScriptClass(CStr("Tank"));
  ASSERT_NE(tank, nullptr);
  AIScriptClass* unit = GetAIScriptClass(CStr("Unit"));
  AIScriptClass* obj = GetAIScriptClass(CStr("Obj"));
  ASSERT_NE(unit, nullptr);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(GetAIScriptClass(CStr("Tank")), tank);
  // Four lookups and the base links cost three reads, one per table, so the repeated Tank comes
  // from its stored record.
  EXPECT_EQ(Eval("return reads"), "3");
  EXPECT_EQ(tank->name, CStr("Tank"));
  EXPECT_EQ(tank->base, unit);
  EXPECT_EQ(unit->base, obj);
  EXPECT_EQ(obj->base, nullptr);
  EXPECT_TRUE(tank->IsKindOf(obj));
  EXPECT_TRUE(tank->IsKindOf(unit));
  EXPECT_FALSE(unit->IsKindOf(tank));
  EXPECT_FALSE(unit->IsKindOf(nullptr));
}

TEST_F(AIScriptClassTest, AMissingTableIsLoggedAtEveryLookupAndABadBaseNameIsNone) {
  tln_test::LogTail log;
  EXPECT_EQ(GetAIScriptClass(CStr("Landscape")), nullptr);
  EXPECT_EQ(GetAIScriptClass(CStr("Landscape")), nullptr);
  const std::string text = log.Text();
  const std::string line = " AI Table Landscape not found.";
  // The second search starts one character past the first hit, so it succeeds only if both lookups
  // logged: a miss is not remembered.
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(text.find(line, first + 1), std::string::npos);
  EXPECT_EQ(log.LineWith(line).rfind("E ", 0), 0u) << log.LineWith(line);

  // A base name that is no text counts as the empty name, which names no table.
  Eval("Unit = {BaseClassName = 5} Obj = {BaseClassName = 'Nowhere'}");
  AIScriptClass* unit = GetAIScriptClass(CStr("Unit"));
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->base, nullptr);
  // Two spaces, because the empty name stands between them.
  EXPECT_TRUE(log.Has(" AI Table  not found."));
  AIScriptClass* obj = GetAIScriptClass(CStr("Obj"));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->base, nullptr);
}

TEST_F(AIScriptClassTest, ReloadRunsTheClassFileKeepsTheAddressAndUnknownNamesMakeNothing) {
  tln_test::TempFolder temp("TlnAiClass_");
  // The file counts its runs and removes the base name, so one reload shows both that it ran and
  // that the table was read again afterwards.
  temp.Put("unit.lua", "runs = (runs or 0) + 1 Unit.BaseClassName = nil");
  Eval("runs = 0 Obj = {} Unit = {BaseClassName = 'Obj', ScriptFileName = ':" + (temp / "unit.lua") + "'}");
  AIScriptClass* unit = GetAIScriptClass(CStr("Unit"));
  ASSERT_NE(unit, nullptr);
  ASSERT_NE(unit->base, nullptr);
  ai::ReloadAIScriptClass(CStr("Unit"));
  EXPECT_EQ(Eval("return runs"), "1");
  // The address must not change, since derived records hold plain base pointers to it.
  EXPECT_EQ(GetAIScriptClass(CStr("Unit")), unit);
  EXPECT_EQ(unit->base, nullptr);

  // A table without a file name reloads nothing; a name never looked up is not made.
  Eval("Unit.ScriptFileName = nil Unit.BaseClassName = 'Obj'");
  // Obj is named as the base again, but without a file to run the table is not read either, so the
  // old null base stays.
  ai::ReloadAIScriptClass(CStr("Unit"));
  EXPECT_EQ(unit->base, nullptr);
  Eval("Tank = {ScriptFileName = ':" + (temp / "unit.lua") + "'}");
  ai::ReloadAIScriptClass(CStr("Tank"));
  // Tank has a table and a file but no record yet, so its file is not run and the count stays at
  // 1.
  EXPECT_EQ(Eval("return runs"), "1");
  tln_test::LogTail log;
  ai::ClearAIScriptClasses();
  Eval("Tank = nil");
  EXPECT_EQ(GetAIScriptClass(CStr("Tank")), nullptr);
  EXPECT_TRUE(log.Has(" AI Table Tank not found."));
}

TEST_F(AIScriptClassTest, AfterClearingLookupsBuildNewRecords) {
  Eval("Obj = {} Unit = {BaseClassName = 'Obj'}");
  const AIScriptClass* before = GetAIScriptClass(CStr("Unit"));
  ASSERT_NE(before, nullptr);
  // The old pointer is not used after this; the new record is told apart by its base, not by its
  // address.
  ai::ClearAIScriptClasses();
  Eval("Unit = {}");
  AIScriptClass* after = GetAIScriptClass(CStr("Unit"));
  ASSERT_NE(after, nullptr);
  // A new record reads the table anew.
  EXPECT_EQ(after->base, nullptr);
}

TEST_F(AIScriptClassTest, ALoopOfBaseNamesEndsWithOneLineAndNoBase) {
  struct Case {
    const char* tables;
    const char* looked;
    const char* broken;  // the class whose base is cut
  };
  const Case cases[] = {
      {"A = {BaseClassName = 'A'}", "A", "A"},
      {"A = {BaseClassName = 'B'} B = {BaseClassName = 'A'}", "A", "B"},
      {"A = {BaseClassName = 'B'} B = {BaseClassName = 'C'} C = {BaseClassName = 'A'}", "A", "C"},
  };
  for (const Case& c : cases) {
    ai::ClearAIScriptClasses();
    Eval(c.tables);
    tln_test::LogTail log;
    AIScriptClass* looked = GetAIScriptClass(CStr(c.looked));
    ASSERT_NE(looked, nullptr) << c.tables;
    // The cut falls on the last class before a name repeats: with A, B, C and back to A, that is
    // C.
    AIScriptClass* broken = GetAIScriptClass(CStr(c.broken));
    ASSERT_NE(broken, nullptr) << c.tables;
    EXPECT_EQ(broken->base, nullptr) << c.tables;
    // The count also covers the second lookup, which must find the record without logging the loop
    // again.
    EXPECT_EQ(log.Count(), 1) << log.Text();
    EXPECT_NE(log.LineWith(std::string("AI class ") + c.broken).find("E "), std::string::npos) << log.Text();
    Eval("A = nil B = nil C = nil");
  }
  // A reload that points back into its own chain is cut the same way.
  ai::ClearAIScriptClasses();
  tln_test::TempFolder temp("TlnAiClass_");
  temp.Put("a.lua", "A.BaseClassName = 'B'");
  Eval("A = {ScriptFileName = ':" + (temp / "a.lua") + "'} B = {BaseClassName = 'A'}");
  // A has no base name yet, so B links to A normally. The reload then makes A name B, and A's new
  // link is the one dropped.
  AIScriptClass* b = GetAIScriptClass(CStr("B"));
  AIScriptClass* a = GetAIScriptClass(CStr("A"));
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->base, a);
  tln_test::LogTail log;
  ai::ReloadAIScriptClass(CStr("A"));
  EXPECT_EQ(a->base, nullptr);
  EXPECT_TRUE(log.Has("AI class A"));
  // The walk from B must pass A and reach the null end; with the loop left in place it would never
  // finish.
  EXPECT_FALSE(b->IsKindOf(nullptr));
}

TEST(CellObjList, KeepsInsertionOrderAcrossErasesAndClears) {
  ai::CellObjList list;
  // Made-up addresses: the list only has to carry the pointers, and they must not be dereferenced.
  auto* a = reinterpret_cast<ai::Obj*>(0x10);
  auto* b = reinterpret_cast<ai::Obj*>(0x20);
  auto* c = reinterpret_cast<ai::Obj*>(0x30);
  const auto values = [&list] {
    std::vector<ai::Obj*> out;
    // The list is a ring, so the walk ends when it is back at the sentinel, and an empty list
    // yields nothing.
    for (auto* n = list.Sentinel()->next; n != list.Sentinel(); n = n->next) out.push_back(n->value);
    return out;
  };
  EXPECT_TRUE(values().empty());
  ai::CellObjList::Node* na = list.PushBack(a);
  ai::CellObjList::Node* nb = list.PushBack(b);
  list.PushBack(c);
  EXPECT_EQ(na->value, a);
  EXPECT_EQ(list.Sentinel()->value, nullptr);
  list.EraseNode(nb);
  EXPECT_EQ(values(), (std::vector<ai::Obj*>{a, c}));
  // This node was obtained before its neighbour was erased, so erasing one node must leave the
  // others valid.
  list.EraseNode(na);
  EXPECT_EQ(values(), (std::vector<ai::Obj*>{c}));
  list.Clear();
  EXPECT_TRUE(values().empty());
  // Clearing must leave the ring usable, not just empty.
  list.PushBack(b);
  EXPECT_EQ(values(), (std::vector<ai::Obj*>{b}));
}

}  // namespace
