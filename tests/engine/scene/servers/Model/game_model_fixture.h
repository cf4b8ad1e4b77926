#pragma once
// The model description tests' world: the material tests' scratch data folder, with model
// folders under "data/models/" written by the model writer and loaded through the file server.
#include <memory>
#include <optional>
#include <string>

#include "engine/scene/servers/Model/GameModel.h"
#include "tests/engine/scene/servers/Model/material_fixture.h"
#include "tests/support/log_read.h"
#include "tests/support/model_file.h"

namespace tln_test {

class GameModelTest : public MaterialTest {
 protected:
  void SetUp() override {
    MaterialTest::SetUp();
    PutMaterial("_crv_dummy.mat", "<Material shader=\"diffuse\"><General/></Material>");
    ASSERT_EQ(manager.FindMaterial(CStr("data/materials/_crv_dummy.mat")), 0);
  }
  // Models go before the materials and the renderer they hold.
  void TearDown() override {
    owned.reset();
    MaterialTest::TearDown();
  }

  static std::string Path(const std::string& folder) { return "data/models/" + folder + "/model.xml"; }
  // The folder's "model.xml" and, unless absent, its "model.bin".
  void PutModel(const std::string& folder, const std::string& xml, const std::optional<Bytes>& bin) {
    dir.Put(Path(folder), xml);
    if (bin) dir.Put("data/models/" + folder + "/model.bin", AsText(*bin));
  }
  bool Load(const std::string& folder, bool quiet = false) { return model.LoadFromXml(CStr(Path(folder).c_str()), quiet); }
  // "model.xml" of a Model root holding body.
  static std::string Xml(const std::string& body) { return "<?xml version=\"1.0\" ?>\n<Model>" + body + "</Model>\n"; }

  std::unique_ptr<tln::cGameModel> owned = std::make_unique<tln::cGameModel>();
  tln::cGameModel& model = *owned;
};

}  // namespace tln_test
