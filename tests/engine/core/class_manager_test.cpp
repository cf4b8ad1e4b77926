/*
 * Checks how class records are registered, looked up by name, removed and compared along their
 * parent chain. The fixture gives each test a new manager and routes assertion reports into a
 * vector, so a test can require either silence or an exact message. Registration writes the index
 * and id into the record itself, so the tests make new records instead of sharing them. The global
 * hierarchy serves only the parent checks and is not passed to a manager.
 */
#include "core/ClassManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/core/Assertion.h"

namespace {

// A small hierarchy of its own: Root <- Window <- Modal <- Dialog <- Art, Window <- Button.
const tln::Class* NoParent() { return nullptr; }
// A record reaches its parent through a function, so each of these functions stands after the
// record it returns and before the records that use it.
tln::Class g_root = tln::MakeClass("TestRoot", 8, nullptr, &NoParent);
const tln::Class* RootParent() { return &g_root; }
tln::Class g_window = tln::MakeClass("TestWindow", 8, nullptr, &RootParent);
const tln::Class* WindowParent() { return &g_window; }
tln::Class g_modal = tln::MakeClass("TestModal", 8, nullptr, &WindowParent);
tln::Class g_button = tln::MakeClass("TestButton", 8, nullptr, &WindowParent);
const tln::Class* ModalParent() { return &g_modal; }
tln::Class g_dialog = tln::MakeClass("TestDialog", 8, nullptr, &ModalParent);
const tln::Class* DialogParent() { return &g_dialog; }
tln::Class g_art = tln::MakeClass("TestArt", 8, nullptr, &DialogParent);

// The assertion handler is a plain function and cannot see the fixture, so this points it at the
// running test's vector; while null, reports are dropped.
std::vector<std::string>* g_expressions = nullptr;
void Record(const CStr& location, const CStr& expression) {
  if (g_expressions) g_expressions->push_back(std::string(location.c_str()) + " " + expression.c_str());
}

class ClassManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old = tln::SetAssertionHandler(&Record);
    g_expressions = &reports;
  }
  void TearDown() override {
    // The previous handler returns before the pointer is cleared, and both happen before the
    // fixture destroys reports.
    tln::SetAssertionHandler(old);
    g_expressions = nullptr;
  }
  static tln::Class Fresh(const char* name) { return tln::MakeClass(name, 4, nullptr, &NoParent); }

  tln::AssertionHandler old = nullptr;
  std::vector<std::string> reports;
  tln::ClassManager manager;
};

TEST_F(ClassManagerTest, IndicesAndIdsFollowRegistrationOrder) {
  std::vector<tln::Class> records;
  const char* names[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K"};
  records.reserve(11);
  for (const char* n : names) records.push_back(Fresh(n));
  // Registration waits until the vector is full: the manager hands back record addresses, so the
  // records must not move once registered.
  for (auto& r : records) manager.RegisterClass(&r);
  EXPECT_EQ(records[0].m_index, 0);
  EXPECT_EQ(records[0].m_id, 0x2000000);
  EXPECT_EQ(records[10].m_index, 10);
  // The id is 0x2000000 plus the index, so the eleventh record gets 0x200000A.
  EXPECT_EQ(records[10].m_id, 0x2000000 + 10);
  EXPECT_EQ(manager.GetClasses().size(), 11u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ClassManagerTest, SecondRegistrationOnlyRechecks) {
  tln::Class a = Fresh("A"), impulse = Fresh("GameImpulse");
  manager.RegisterClass(&a);
  manager.RegisterClass(&impulse);
  manager.RegisterClass(&impulse);
  EXPECT_EQ(impulse.m_index, 1);
  EXPECT_EQ(manager.GetClasses().size(), 2u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(ClassManagerTest, SameNameTwiceKeepsTheFirstRecord) {
  tln::Class first = Fresh("Twin"), second = Fresh("Twin");
  manager.RegisterClass(&first);
  manager.RegisterClass(&second);
  EXPECT_EQ(second.m_index, 1);  // still receives an index
  EXPECT_EQ(manager.FindClass(CStr("Twin")), &first);
  // The name clash gives exactly one report, and the lookup still finds the first record.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], ".\\core\\ClassManager:35 rtClass == it->second");
}

TEST_F(ClassManagerTest, RecordRegisteredElsewhereIsReported) {
  tln::ClassManager other;
  tln::Class a = Fresh("A"), b = Fresh("B");
  other.RegisterClass(&a);
  other.RegisterClass(&b);
  // The index that other stored in b makes it look registered already, so this manager checks its
  // own slot 1, which does not hold b.
  manager.RegisterClass(&b);  // index 1 points nowhere here
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0], ".\\core\\ClassManager:23 rtClass == m_IdIndexedClasses[ rtClass->m_index ]");
}

TEST_F(ClassManagerTest, FindIsCaseSensitive) {
  tln::Class node = Fresh("SgNode");
  manager.RegisterClass(&node);
  EXPECT_EQ(manager.FindClass(CStr("SgNode")), &node);
  EXPECT_EQ(manager.FindClass(CStr("sgnode")), nullptr);
  EXPECT_EQ(manager.FindClass(CStr("")), nullptr);
}

TEST_F(ClassManagerTest, UnregisterLeavesANullSlot) {
  tln::Class a = Fresh("A"), b = Fresh("B");
  manager.RegisterClass(&a);
  manager.RegisterClass(&b);
  manager.UnregisterClass(&a);
  // Slots are not closed up after a removal; otherwise B would move to slot 0 and no longer match
  // its stored index 1.
  ASSERT_EQ(manager.GetClasses().size(), 2u);
  EXPECT_EQ(manager.GetClasses()[0], nullptr);
  EXPECT_EQ(manager.FindClass(CStr("A")), nullptr);
  EXPECT_EQ(a.m_index, 0);  // the record keeps its index and id
  EXPECT_EQ(a.m_id, 0x2000000);
  EXPECT_EQ(manager.FindClass(CStr("B")), &b);
}

// A class counts as derived from itself, and the walk only goes upwards: TestArt reaches TestModal
// by way of TestDialog, but never its cousin TestButton, and TestRoot does not reach TestWindow.
TEST(Class, IsDerivedFromWalksTheParents) {
  struct Case {
    const tln::Class* cls;
    const tln::Class* base;
    bool expected;
  } cases[] = {
      {&g_art, &g_modal, true},    {&g_art, &g_window, true},  {&g_art, &g_root, true},
      {&g_art, &g_art, true},      {&g_art, &g_button, false}, {&g_root, &g_window, false},
      {&g_root, &g_root, true},    {&g_button, &g_modal, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cls->IsDerivedFrom(c.base), c.expected) << c.cls->m_name << " " << c.base->m_name;
}

TEST(Class, RecordsStartUnregistered) {
  tln::Class fresh = tln::MakeClass("Fresh", 4, nullptr, &NoParent);
  EXPECT_EQ(fresh.m_index, -1);
  EXPECT_EQ(fresh.m_id, -1);
  EXPECT_EQ(fresh.m_metatableRef, -1);
  // Even with null passed for the entries, the record has a table whose first name is null, so a
  // loop that stops at a null name ends at once.
  ASSERT_NE(fresh.m_entries, nullptr);
  EXPECT_EQ(fresh.m_entries[0].name, nullptr);
}

}  // namespace
