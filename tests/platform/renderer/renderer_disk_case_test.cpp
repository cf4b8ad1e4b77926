// The renderer's own file calls get names in the folders' real case: the engine hands it
// lower-cased names, which a rename given directly misses under a folder with capitals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/renderer/RendererFiles.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(RendererDiskCase, EachExistingPartTakesItsRealCaseAndTheRestStaysAsGiven) {
  const tln_test::TempFolder temp("TlnDiskCase_");
  ASSERT_FALSE(temp.path().empty());
  const std::string root = temp.path();
  std::filesystem::create_directories(root + "/Bake/Sample/textures");
  std::ofstream(root + "/Bake/Sample/textures/Page.tga") << "x";
  struct Case {
    std::string given, expected;
  } cases[] = {
      // A lower-cased folder chain below a folder with capitals.
      {root + "/bake/sample/textures/page.tga", root + "/Bake/Sample/textures/Page.tga"},
      // A file still to be written keeps its own name below the real folders.
      {root + "/bake/sample/textures/ls_cm0_lm0.dds.tmp", root + "/Bake/Sample/textures/ls_cm0_lm0.dds.tmp"},
      // Below a folder found in no case, everything stays as given.
      {root + "/bake/nowhere/Deeper/x.dds", root + "/Bake/nowhere/Deeper/x.dds"},
      // A name already in its real case is unchanged.
      {root + "/Bake/Sample/textures/Page.tga", root + "/Bake/Sample/textures/Page.tga"},
  };
  for (const Case& c : cases) EXPECT_EQ(tln::render::RealCasePath(c.given), c.expected) << c.given;
}

}  // namespace
