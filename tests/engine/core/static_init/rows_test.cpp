// The start-up table's rows of the engine's own globals: each landed unit's rows are linked into
// every program of the engine, hold their initial values when a program starts, and tell a
// changed global from an untouched one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ai/AIScriptClass.h"
#include "ai/AIServer.h"
#include "ai/GameLogic.h"
#include "ai/PathManager.h"
#include "core/Kernel.h"
#include "engine/core/StaticInit.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/script/ScriptServer.h"

namespace {

using tln::static_init::Row;

// The rows of order `order`, by owner; null when there is none.
const Row* RowOf(int order, int* count = nullptr) {
  const Row* found = nullptr;
  int n = 0;
  for (const Row& row : tln::static_init::Rows()) {
    if (row.order != order) continue;
    found = &row;
    ++n;
  }
  if (count) *count = n;
  return found;
}

TEST(StartUpRows, EachLandedUnitHasItsRowHoldingItsInitialValue) {
  const struct Case {
    int order;
    const char* owner;
  } cases[] = {
      {3, "script server"}, {4, "script server"}, {6, "scene graph and landscape"}, {14, "user interface"},
      {15, "world"},        {18, "resource servers"}, {23, "models"},               {25, "models"},
      {27, "rendering"},    {28, "rendering"},    {37, "geometry tools"},             {40, "game logic"},
      {44, "game logic"},   {45, "game logic"},   {46, "path finding"},               {47, "physics"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    int count = 0;
    const Row* row = RowOf(c.order, &count);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(row->owner, c.owner);
    ASSERT_NE(row->holdsInitialValue, nullptr);
    EXPECT_TRUE(row->holdsInitialValue()) << row->global;
  }
}

TEST(StartUpRows, ARowTellsItsGlobalChangedAndBackAgain) {
  std::unique_ptr<tln::MaterialManager> second;
  const struct Case {
    int order;
    std::function<void()> change;
    std::function<void()> undo;
  } cases[] = {
      {6, [] { tln::SetSceneGridScale(2.0f); }, [] { tln::SetSceneGridScale(1.0f); }},
      // A manager made later stands in as the instance while it lives.
      {27, [&] { second = std::make_unique<tln::MaterialManager>(); }, [&] { second.reset(); }},
      {40, [] { ai::GetCommandLog().AddPending(ai::PlayerCommand{}); }, [] { ai::GetCommandLog().ClearPending(); }},
      {44, [] { ai::GetAIDebugLines().push_back(ai::AIDebugLine{}); }, [] { ai::GetAIDebugLines().clear(); }},
      {45, [] { ASSERT_NE(ai::GetAIScriptClass(CStr("RowProbeClass")), nullptr); }, [] { ai::ClearAIScriptClasses(); }},
      {46, [] { ASSERT_NE(GetPathFinderHelpers(16), nullptr); }, [] { FreeAllPathFinderHelpers(); }},
  };
  tln::ScriptServer* scripts = g_Kernel->GetScriptServer();
  ASSERT_EQ(scripts->ExecuteString("RowProbeClass = {}", "rows"), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    const Row* row = RowOf(c.order);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->holdsInitialValue());
    c.change();
    EXPECT_FALSE(row->holdsInitialValue());
    c.undo();
    EXPECT_TRUE(row->holdsInitialValue());
  }
  // The script calls named themselves in the last error record: it goes back to its start.
  scripts->SetLastError(tln::ScriptError{});
}

}  // namespace
