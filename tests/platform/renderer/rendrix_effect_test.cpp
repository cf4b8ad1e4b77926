// The renderer plug-in's effects, created textures, built-in textures, write locks and the
// fixed-function stage calls, as the material code meets them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/file/FileServer.h"
#include "render/IRenderer.h"
#include "platform/renderer/RendererControl.h"
#include "tests/support/renderer_plugin.h"
#include "tests/support/technique_list_effect.h"
#include "tests/support/temp_folder.h"

namespace {

using tln::IEffect;
using tln::IEffectControl;
using tln::IRenderer;
using tln::IRendererControl;
using tln::RendererAnswer;

// These cases drive the plug-in through the renderer interface and look at what it did through the
// control interface: stored parameters, reference counts, logged calls and queued answers. A
// technique-list compiler stands in for the HLSL one, so an effect is a short text whose lines
// give a name, flags, a light count and parameter numbers. Effects reach the renderer as files
// written to the temporary folder or as compiled bytes written back there. The interface pointers
// come from the plug-in member, which has to be built before them and outlive their use.
class RendrixEffectTest : public ::testing::Test {
 protected:
  // The null checks come before the compiler is set, because that step already calls through the
  // control pointer.
  void SetUp() override {
    g_Kernel->GetFileServer()->Reset();
    ASSERT_NE(renderer, nullptr);
    ASSERT_NE(control, nullptr);
    // Cheap effects of technique lists.
    control->SetEffectCompiler(&tln_test::CompileTechniqueList);
  }
  // The list compiler belongs to these cases only, so it is taken out again when each one ends.
  void TearDown() override { control->SetEffectCompiler(nullptr); }

  // The compiled bytes of the source, as CompileEffect hands them out.
  std::string CompiledBytes(const std::string& source) {
    void* data = nullptr;
    unsigned size = 0;
    if (!renderer->CompileEffect(source.data(), source.size(), &data, &size)) return "refused";
    std::string bytes(static_cast<const char*>(data), size);
    // The compiled block comes from the kernel's allocator and now belongs to the caller, so it is
    // copied by its size, which keeps zero bytes, and then given back through the kernel's own
    // free function.
    g_Kernel->m_fnFree(data, nullptr, 0);
    return bytes;
  }
  // Its techniques, a line "<name> <flags> <lights>" each.
  std::string Compiled(const std::string& source) {
    const std::string bytes = CompiledBytes(source);
    // The refusal marker is passed on as it is, since it is not a list that could be split into
    // techniques.
    if (bytes == "refused") return bytes;
    std::string out;
    for (const std::string& line : tln_test::TechniqueLines(bytes)) out += line + "\n";
    return out;
  }
  static bool HasMessage(const std::string& text) { return tln_test::PluginRenderer::Logged(text); }

  tln_test::PluginRenderer plugin;
  IRenderer* renderer = plugin.renderer;
  IRendererControl* control = plugin.control;
  tln_test::TempFolder dir;
};

TEST_F(RendrixEffectTest, EffectsReadTheirTechniqueListAndKeepTheirParameters) {
  // The text mixes a comment, a blank line, a CRLF ending and both decimal and hex flags, all of
  // which the reader has to accept. As an example, "technique lit 0x104 2 16" becomes technique 1
  // with flags 0x104, two lights and used[16] set to 1.
  dir.Put("a.fx",
          "// utility\n"
          "rendrix effect\n"
          "\n"
          "technique plain 0 0 11 48\r\n"
          "technique lit 0x104 2 16\n"
          "technique again 0x104 0 39\n");
  IEffect* e = renderer->CreateEffect((dir / "a.fx").c_str(), 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(control->LiveEffects(), 1);
  EXPECT_STREQ(e->GetFileName(), (dir / "a.fx").c_str());
  ASSERT_EQ(e->GetTechniqueCount(), 3);
  EXPECT_EQ(e->GetTechniqueInfo(1)->flags, 0x104u);
  EXPECT_EQ(e->GetTechniqueInfo(1)->lights, 2);
  EXPECT_EQ(e->GetTechniqueInfo(1)->used[16], 1);
  EXPECT_EQ(e->GetTechniqueInfo(1)->used[11], 0);
  EXPECT_EQ(e->GetTechniqueInfo(3), nullptr);
  EXPECT_EQ(e->GetTechniqueInfo(-1), nullptr);
  // The parameters of every technique, and no others.
  for (int p : {11, 16, 39, 48}) EXPECT_TRUE(e->HasParameter(p)) << p;
  // Number 12 can hold a value but is listed by no technique, while -1 and 64 lie outside the
  // table; all three answer false.
  for (int p : {12, -1, 64}) EXPECT_FALSE(e->HasParameter(p)) << p;
  // The last technique of those flags; 0 without one.
  EXPECT_EQ(e->FindTechnique(0x104), 2);
  // Zero is also the index of "plain", so the answer alone does not tell a miss from a match on
  // the first technique.
  EXPECT_EQ(e->FindTechnique(0x1), 0);

  // This query adds no reference: AddRef further down still answers 2, so the control pointer must
  // not be released and is good only while the effect lives.
  auto* effect = static_cast<IEffectControl*>(e->QueryInterface(tln::kEffectControlId));
  ASSERT_NE(effect, nullptr);
  EXPECT_EQ(effect->OptionSequence(), 0);
  e->SetOption(1);
  EXPECT_EQ(effect->Option(), 1);
  EXPECT_EQ(effect->OptionSequence(), 1);
  EXPECT_STREQ(effect->TechniqueName(1), "lit");
  const float v[4] = {1, 2, 3, 4};
  const int texture = 7;
  e->SetVector(48, v);
  // Only three floats are taken from the array. Its fourth is 4, yet the stored fourth component
  // reads 0.
  e->SetVector3(39, v);
  e->SetTexture(11, &texture);
  // A null texture is stored as handle -1 and still counts as a set, even though no technique uses
  // number 12. The set on 64 just below is outside the table and is dropped.
  e->SetTexture(12, nullptr);
  e->SetVector(64, v);
  EXPECT_EQ(effect->Parameter(48)->kind, 1);
  EXPECT_EQ(effect->Parameter(48)->value[3], 4.0f);
  EXPECT_EQ(effect->Parameter(39)->kind, 2);
  EXPECT_EQ(effect->Parameter(39)->value[3], 0.0f);
  EXPECT_EQ(effect->Parameter(11)->texture, 7);
  EXPECT_EQ(effect->Parameter(12)->texture, -1);
  EXPECT_EQ(effect->Parameter(12)->sets, 1);
  EXPECT_EQ(effect->Parameter(64), nullptr);
  effect->ClearParameters();
  EXPECT_EQ(effect->Parameter(48)->kind, 0);

  // Both calls return the count after the change: 1 to 2, back to 1, then 0, at which point the
  // effect is gone and its pointers with it.
  EXPECT_EQ(e->AddRef(), 2);
  EXPECT_EQ(e->Release(), 1);
  EXPECT_EQ(control->LiveEffects(), 1);
  EXPECT_EQ(e->Release(), 0);
  EXPECT_EQ(control->LiveEffects(), 0);
}

TEST_F(RendrixEffectTest, CompilingMakesTheTechniqueListFromTheDefines) {
  const std::string source =
      "#include \"lib.fx\"\n"
      "#define SPECULAR\n"
      "#define HARDWARE_SKINNING\n"
      "#define TechniqueName a\n"
      "#define NUM_LIGHTS 0\n"
      "#include \"ShaderGeneration/technique.fx\"\n"
      "#include \"ShaderGeneration/undef.fx\"\n"
      "#define USE_LIGHT_MAP\n"
      "  #  define TechniqueName aDl\n"
      "#define NUM_LIGHTS 0\n"
      "#define USE_DYNAMIC_LIGHT_PS_3_0\n"
      "#include \"ShaderGeneration/technique.fx\"\n"
      "#undef USE_LIGHT_MAP\n"
      "#include \"ShaderGeneration/undef.fx\"\n"
      "#define DYNAMIC_LIGHT_HI_QUALITY\n"
      "#define TechniqueName aHqDl2\n"
      "#define NUM_LIGHTS 2\n"
      "#include \"ShaderGeneration/technique.fx\"\n"
      "#undef DYNAMIC_LIGHT_HI_QUALITY\n"
      "#include \"ShaderGeneration/undef.fx\"\n"
      "#define TechniqueName aDl3\n"
      "#define NUM_LIGHTS 3\n"
      "#include \"ShaderGeneration/technique.fx\"\n";
  // Bit 0x1 shows in all four techniques although the undef include runs between them, so it comes
  // from defines that outlive that include. aHqDl2 and aDl3 differ by 0x200, which goes with the
  // high-quality define, and a and aDl3 by 0x100, which goes with the lights. aDl has 0x100 too,
  // with a light count of 0.
  EXPECT_EQ(Compiled(source), "a 0x1 0\naDl 0x1105 0\naHqDl2 0x301 2\naDl3 0x101 3\n");
  // The compiled bytes load back as an effect.
  dir.Put("c.fx", CompiledBytes(source));
  IEffect* e = renderer->CreateEffect((dir / "c.fx").c_str(), 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetTechniqueCount(), 4);
  // The source names no parameter numbers, so 49 can only come from the list the compiler writes.
  EXPECT_TRUE(e->HasParameter(49));
  e->Release();

  // Without asking for the data only the verdict comes back; every compile is counted.
  const int before = control->EffectCompiles();
  EXPECT_TRUE(renderer->CompileEffect(source.data(), source.size(), nullptr, nullptr));
  EXPECT_EQ(Compiled("#include \"ShaderGeneration/technique.fx\"\n"), "refused");
  EXPECT_TRUE(HasMessage("ERROR! rendrix::CompileEffect -- line 1: a technique without a name"));
  EXPECT_EQ(Compiled("#define TechniqueName a\n#define NUM_LIGHTS many\n#include \"ShaderGeneration/technique.fx\"\n"),
            "refused");
  // The three are the verdict-only compile and the two refused ones, so failures count as well.
  EXPECT_EQ(control->EffectCompiles(), before + 3);
}

TEST_F(RendrixEffectTest, ACompileVerdictCanBeScripted) {
  const std::string source = "#define TechniqueName a\n#include \"ShaderGeneration/technique.fx\"\n";
  // Queued answers are used up in order, one per compile: 0 fails a good source, 1 passes a bad
  // one, and the third compile gets its real verdict again.
  control->QueueAnswer(RendererAnswer::CompileEffect, 0);
  control->QueueAnswer(RendererAnswer::CompileEffect, 1);
  EXPECT_EQ(Compiled(source), "refused");
  EXPECT_TRUE(HasMessage("ERROR! rendrix::CompileEffect -- refused"));
  // A success scripted over a failed compile gives an effect without techniques.
  EXPECT_EQ(Compiled("#include \"ShaderGeneration/technique.fx\"\n"), "");
  EXPECT_EQ(Compiled(source), "a 0x0 0\n");
  control->EnableCallLog(true);
  renderer->CompileEffect(source.data(), source.size(), nullptr, nullptr);
  // The log is switched on only after the earlier compiles, so this call is entry 0. It shows the
  // source's length rather than its text, and "null" because no data was asked for.
  EXPECT_STREQ(control->Call(0), ("CompileEffect(" + std::to_string(source.size()) + ", null)").c_str());
}

TEST_F(RendrixEffectTest, CreatedTexturesAreFoundByNameAndWrittenThroughAWriteLock) {
  int handle = -7;
  ASSERT_TRUE(renderer->CreateTexture(&handle, CStr("Color_FF00FF00"), 2, 2, IRenderer::kFormatArgb32, 0));
  ASSERT_GE(handle, 0);
  int w = 0, h = 0;
  renderer->GetTextureSize(&handle, &w, &h);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  int pitch = 0;
  auto* texels = static_cast<uint32_t*>(renderer->LockTexture(&handle, IRenderer::kLockWrite, &pitch));
  ASSERT_NE(texels, nullptr);
  // Two texels of four bytes make 8, so the rows have no padding and texels[3] is the second texel
  // of the second row. With a wider pitch that index would miss it.
  EXPECT_EQ(pitch, 8);
  EXPECT_EQ(texels[3], 0u);
  texels[3] = 0xFF00FF00u;
  renderer->UnlockTexture(&handle);

  // Found by its name in any case, one reference more.
  int found = -1;
  EXPECT_EQ(renderer->LoadTexture(&found, CStr("color_ff00ff00"), 2), handle);
  EXPECT_EQ(control->TextureRefs(handle), 2);
  const auto* read = static_cast<const uint32_t*>(renderer->LockTexture(&found, IRenderer::kLockRead, nullptr));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read[3], 0xFF00FF00u);
  renderer->UnlockTexture(&found);

  // A name in use, and sizes the renderer cannot make, are refused.
  int again = 5;
  EXPECT_FALSE(renderer->CreateTexture(&again, CStr("COLOR_FF00FF00"), 2, 2, IRenderer::kFormatArgb32, 0));
  // A refused creation overwrites the handle with -1, so the 5 put there before does not survive
  // as a seemingly valid handle.
  EXPECT_EQ(again, -1);
  EXPECT_TRUE(HasMessage("the name is taken"));
  // The pairs cover a zero side, a negative side, a side of 16385 and a large area: 16384 x 16384
  // is 268,435,456 texels, or 1 GiB at four bytes each.
  for (const auto& size : {std::pair{0, 2}, std::pair{2, -1}, std::pair{16385, 1}, std::pair{16384, 16384}}) {
    int bad = 5;
    EXPECT_FALSE(renderer->CreateTexture(&bad, CStr(), size.first, size.second, IRenderer::kFormatArgb32, 0));
    EXPECT_EQ(bad, -1);
  }
  // Unnamed textures are never found by name; a scripted refusal makes a lock fail.
  int unnamed = -1;
  ASSERT_TRUE(renderer->CreateTexture(&unnamed, CStr(), 16, 16, IRenderer::kFormatArgb32, 0));
  control->QueueAnswer(RendererAnswer::LockTexture, 0);
  EXPECT_EQ(renderer->LockTexture(&unnamed, IRenderer::kLockWrite, &pitch), nullptr);
  EXPECT_TRUE(HasMessage("ERROR! rendrix::LockTexture -- cannot lock"));
  // The queued refusal served one lock only. The failed lock needs no unlock; this one does.
  EXPECT_NE(renderer->LockTexture(&unnamed, IRenderer::kLockWrite, &pitch), nullptr);
  renderer->UnlockTexture(&unnamed);
  // The first two variables hold the same handle, one for the creation and one for the load by
  // name, so that texture takes two releases.
  for (int* t : {&handle, &found, &unnamed}) renderer->ReleaseTexture(t);
  EXPECT_EQ(control->LiveTextures(), 0);
}

TEST_F(RendrixEffectTest, DefaultTexturesAreBuiltInPerKind) {
  std::vector<int> handles;
  for (int kind = 0; kind < 5; ++kind) {
    const int h = renderer->GetDefaultTexture(kind);
    ASSERT_GE(h, 0) << kind;
    EXPECT_EQ(renderer->GetDefaultTexture(kind), h) << kind;
    for (int other : handles) EXPECT_NE(other, h) << kind;
    handles.push_back(h);
    // Asking twice left the count at 1: the call hands out the renderer's own reference without
    // adding one for the caller.
    EXPECT_EQ(control->TextureRefs(h), 1);
  }
  EXPECT_EQ(renderer->GetDefaultTexture(5), -1);
  EXPECT_EQ(renderer->GetDefaultTexture(-1), -1);
  // A holder's reference comes and goes; the renderer's stays.
  renderer->AddRefTexture(&handles[3]);
  EXPECT_EQ(renderer->ReleaseTexture(&handles[3]), 1);
  const auto* bump = static_cast<const uint32_t*>(renderer->LockTexture(&handles[3], IRenderer::kLockRead, nullptr));
  ASSERT_NE(bump, nullptr);
  // Read as a packed normal, 0x80, 0x80, 0xFF is about (0, 0, 1), a flat surface.
  EXPECT_EQ(bump[0], 0xFF8080FFu);
  renderer->UnlockTexture(&handles[3]);
}

TEST_F(RendrixEffectTest, FixedFunctionStageCallsAreRecorded) {
  control->EnableCallLog(true);
  renderer->SetStageParams(0, 0, 0);
  renderer->DisableStage(1);
  renderer->SetTextureFactor(0xFF7F7F7Fu, 0);
  ASSERT_EQ(control->CallCount(), 3);
  EXPECT_STREQ(control->Call(0), "SetStageParams(0, 0, 0)");
  EXPECT_STREQ(control->Call(1), "DisableStage(1)");
  EXPECT_STREQ(control->Call(2), "SetTextureFactor(0xFF7F7F7F, 0)");
}

}  // namespace

namespace {

TEST_F(RendrixEffectTest, PassLoopAndArraysAreStoredAndLogged) {
  dir.Put("p.fx", "rendrix effect\ntechnique a 0 0 6 45\ntechnique b 0x100 2 43\n");
  IEffect* e = renderer->CreateEffect((dir / "p.fx").c_str(), 0);
  ASSERT_NE(e, nullptr);
  auto* effect = static_cast<IEffectControl*>(e->QueryInterface(tln::kEffectControlId));
  ASSERT_NE(effect, nullptr);
  control->EnableCallLog(true);
  control->ClearCalls();
  // One pass at start; a set count holds for every technique, none for 0.
  e->SetTechnique(1);
  EXPECT_EQ(e->Begin(), 1);
  effect->SetPassCount(3);
  EXPECT_EQ(e->Begin(), 3);
  e->BeginPass(2);
  e->EndPass();
  e->End();
  effect->SetPassCount(0);
  // Zero is kept as a real count and does not bring back the single pass the effect started with.
  EXPECT_EQ(e->Begin(), 0);

  const int ints[16] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const float vectors[2][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  e->SetIntArray(45, ints, 16);
  e->SetVectorArray(43, vectors, 2);
  e->SetIntArray(64, ints, 16);
  e->SetVectorArray(43, nullptr, 2);
  // The log records calls, not their effect: the set on 64 and the null array both appear though
  // neither stores anything. Begin logs the technique's index, not the number of passes it
  // returns.
  EXPECT_EQ(plugin.Calls(), (std::vector<std::string>{
                                "Effect.Begin(1)", "Effect.Begin(1)", "Effect.BeginPass(2)", "Effect.EndPass()",
                                "Effect.End()", "Effect.Begin(1)", "Effect.SetIntArray(45, 16)",
                                "Effect.SetVectorArray(43, 2)", "Effect.SetIntArray(64, 16)",
                                "Effect.SetVectorArray(43, 2)"}));
  const tln::EffectParameter* p45 = effect->Parameter(45);
  EXPECT_EQ(p45->kind, 7);
  EXPECT_EQ(p45->ints, std::vector<int>(ints, ints + 16));
  // A null array keeps what was set.
  const tln::EffectParameter* p43 = effect->Parameter(43);
  EXPECT_EQ(p43->kind, 8);
  // Unlike a null texture, a null array does not count as a set.
  EXPECT_EQ(p43->sets, 1);
  // The two vectors are stored end to end, so component c of vector i is at 4 * i + c.
  EXPECT_EQ(p43->vectors, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));

  e->SetFloat(52, 0.25f);
  Matrix44 m;
  m.m[3][1] = 9.0f;
  e->SetMatrix(6, &m);
  EXPECT_EQ(effect->Parameter(52)->kind, 5);
  EXPECT_EQ(effect->Parameter(52)->value[0], 0.25f);
  // A single matrix is stored as a list of one.
  ASSERT_EQ(effect->Parameter(6)->matrices.size(), 1u);
  EXPECT_EQ(effect->Parameter(6)->matrices[0].m[3][1], 9.0f);
  e->Release();
}

TEST_F(RendrixEffectTest, StreamSourcesNameStreamHandleAndOffset) {
  const int vb = renderer->CreateVertexBuffer(4, 8, 0);
  control->EnableCallLog(true);
  // The buffer's handle is known before logging starts, and clearing here leaves just the three
  // calls below to compare.
  control->ClearCalls();
  renderer->SetStreamSource(0, &vb, 56);
  // A null handle pointer is logged as -1, the same value that marks no texture elsewhere.
  renderer->SetStreamSource(1, nullptr, 0);
  renderer->DrawIndexed(3, 0, 2, 4, 6, 1);
  EXPECT_EQ(plugin.Calls(), (std::vector<std::string>{"SetStreamSource(0, " + std::to_string(vb) + ", 56)",
                                                      "SetStreamSource(1, -1, 0)", "DrawIndexed(3, 0, 2, 4, 6, 1)"}));
  renderer->ReleaseVertexBuffer(vb);
}

}  // namespace
