#pragma once
// The material tests' world: a scratch data folder as "%data_engine%" (and the folder plain
// names resolve in), the renderer plug-in as the scene's renderer, a material manager of the
// case's own, the configuration variables the manager reads at their defaults and the frame's
// fixed-function flag clear.
#include <gtest/gtest.h>

#include <string>

#include "core/Kernel.h"
#include "engine/console/EngineConfig.h"
#include "engine/file/FileServer.h"
#include "engine/scene/FixedFunction.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/log_read.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/renderer_reach.h"
#include "tests/support/technique_list_effect.h"
#include "tests/support/temp_folder.h"

namespace tln_test {

class MaterialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(renderer, nullptr);
    control->SetEffectCompiler(&CompileTechniqueList);
    dir.Put("data/FileServer.cfg",
            "<?xml version=\"1.0\" ?>\n<FileServer enableMapping=\"0\">\n"
            "<Folder name=\"data_engine\" path=\"" + dir.path() + "\" gdpPath=\"\" />\n</FileServer>\n");
    ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(dir.path().c_str())));
    Defaults();
  }
  void TearDown() override {
    manager.Clear();
    control->SetEffectCompiler(nullptr);
    Defaults();
    g_Kernel->GetFileServer()->Reset();
  }

  static tln::EngineConfig* Cfg() { return g_Kernel->m_engineCfg; }
  static void Set(tln::CVar& variable, bool on) { variable.SetFromText(on ? "yes" : "no", true); }
  static void Defaults() {
    Set(Cfg()->r_enableFFP, false);
    Set(Cfg()->r_allowPS30, true);
    Set(Cfg()->r_enableDiffuseColor, true);
    tln::SetFixedFunctionFrame(false);
  }

  // A material file under data/materials/.
  void PutMaterial(const std::string& name, const std::string& xml) { dir.Put("data/materials/" + name, xml); }
  int Find(const std::string& name) { return manager.FindMaterial(CStr(("data/materials/" + name).c_str())); }
  // A "diffuse"-like material of that shader whose General element holds the body.
  int Make(const std::string& name, const std::string& shader, const std::string& body, const std::string& outside = "") {
    PutMaterial(name, "<Material shader=\"" + shader + "\"><General>" + body + "</General>" + outside + "</Material>");
    return Find(name);
  }

  // An effect file of the technique-list form, which the test double compiles.
  void PutEffect(const std::string& name, const std::string& techniques) {
    dir.Put(name, "rendrix effect\n" + techniques);
  }
  // Every file Init reads: the utility effects with one plain and one skinned technique and
  // the parameters of the special passes, the default and compiled effects with one technique
  // named by their shader, and the default material.
  void PutAll() {
    static const char* const kUtilityNames[] = {"outline", "aim",         "shadow",    "shadowmapcreate", "glow",
                                                "fur",     "lightMapper", "volumemap", "ao"};
    for (const char* name : kUtilityNames) {
      PutEffect(std::string("shaders/VariousForModels/") + name + ".fx",
                std::string("technique ") + name + " 0 0 11 16 17 22 23 39 49\ntechnique " + name + "Skinned 0x1 0\n");
    }
    PutEffect("shaders/default_shader.fx", "technique default 0 0 11 48 49\n");
    for (const char* shader : tln::MaterialManager::kCompiledShaders) {
      PutEffect(std::string("shaders/compiledshaders/") + shader + ".fx", std::string("technique ") + shader + " 0 0 11 48 49\n");
    }
    PutMaterial("_crv_dummy.mat", "<Material shader=\"diffuse\"><General/></Material>");
  }
  tln::IEffectControl* Control(tln::IEffect* effect) const {
    return effect ? static_cast<tln::IEffectControl*>(effect->QueryInterface(tln::kEffectControlId)) : nullptr;
  }
  int Texel(int texture, int index) {
    const auto* texels = static_cast<const uint32_t*>(renderer->LockTexture(&texture, tln::IRenderer::kLockRead, nullptr));
    const int value = texels ? static_cast<int>(texels[index]) : -1;
    renderer->UnlockTexture(&texture);
    return value;
  }
  std::string TextureName(int texture) {
    CStr name;
    renderer->GetTextureName(&texture, name);
    return name.c_str();
  }

  TempFolder dir{"tln_materials_"};
  PluginRenderer plugin;
  tln::IRenderer* renderer = plugin.renderer;
  tln::IRendererControl* control = plugin.control;
  RendererScope scope{plugin.renderer};
  tln::MaterialManager manager;
};

}  // namespace tln_test
