#pragma once
// An application over the fixture data folder tests/data/localisation (its own
// "data/FileServer.cfg", string tables, key and action files, and maps), a renderer that
// hands out texture handles and records what was asked, and the log lines written meanwhile
// as "<kind prefix><text>". Each case puts the configuration, the code page, the file server
// and the current map back as it found them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/app/CurrentMap.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/FileServer.h"
#include "engine/file/XmlFile.h"
#include "render/IRenderer.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/null_renderer.h"

namespace tln_test {

// Texture handles 100, 101, ... by request; every request kept as "name|flags".
class TextureRenderer : public tln_test::NullRenderer {
 public:
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  int LoadTexture(int* handle, const CStr& file, unsigned flags) override {
    requests.push_back(std::string(file.c_str()) + "|" + std::to_string(flags));
    const int h = next++;
    if (handle) *handle = h;
    return h;
  }
  std::vector<std::string> requests;
  int next = 100;
};

// A map of the fixture's "data/maps/<folder>" with a level whose Dialogs name is dialogs.
class FixtureMap : public tln::ICurrentMap {
 public:
  bool HasWorld() override { return true; }
  CStr GetMapFilePath(const CStr& name) override { return path.empty() ? CStr("") : CStr(path.c_str()) + name; }
  CStr GetLevelDialogs() override { return CStr(dialogs.c_str()); }
  void Show(const std::string& folder, const std::string& dialogsName) {
    path = "data/maps/" + folder + "/";
    dialogs = dialogsName;
  }
  std::string path;  // "" answers an empty path
  std::string dialogs;
};

class TextServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_codePage = tln::g_AppCodePage;
    tln::fs::FileServer* server = g_Kernel->GetFileServer();
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->LoadConfig(CStr("data/FileServer.cfg"), CStr(DataPath("localisation").c_str())));
    app.SetRenderer(&renderer);
    // The table starts with the dialogs' button texts; these cases see only what they load.
    app.GetLocalisation().clear();
    m_log = std::make_unique<LogTail>();
  }
  void TearDown() override {
    tln::SetCurrentMap(nullptr);
    app.SetRenderer(nullptr);
    tln::EngineConfig& cfg = g_Kernel->GetEngineCfg();
    for (tln::CVar* var : {&cfg.ui_codePageName, &cfg.ui_pathToLocalizedResources, &cfg.ui_pathToKeyNames,
                           &cfg.ui_pathToActions, &cfg.ui_textHeader}) {
      var->SetFromText(var->GetDefault(), true);
    }
    tln::g_AppCodePage = m_codePage;
    g_Kernel->GetFileServer()->Reset();
  }

  // The log lines since the case began, each as its kind prefix ("I ", "E ", ...) and text.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const std::string& line : SplitLines(m_log->Text())) {
      // "<kind><source>[<line>]dd/mm hh:mm:ss <text>"
      const size_t close = line.find(']');
      if (line.size() < 2 || close == std::string::npos || close + 16 > line.size()) continue;
      out.push_back(line.substr(0, 2) + line.substr(close + 16));
    }
    return out;
  }
  // The lines of the case, then forgets them.
  std::vector<std::string> TakeLines() {
    std::vector<std::string> lines = Lines();
    m_log = std::make_unique<LogTail>();
    return lines;
  }

  // A name in the fixture's folder of string tables.
  static CStr Localized(const std::string& rest) {
    return CStr(("data/gamedata/Interface/localized/" + rest).c_str());
  }

  TextureRenderer renderer;
  tln::Application app;
  FixtureMap map;

 private:
  unsigned m_codePage = 0;
  std::unique_ptr<LogTail> m_log;
};

}  // namespace tln_test
