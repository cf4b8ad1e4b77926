#pragma once
// A renderer and an effect that do nothing: every operation answers as a renderer without a
// device would ("nothing", "none" or "failed"). Test doubles derive from them and override
// what they watch.
#include <cstddef>
#include <cstdint>

#include "core/maths.h"
#include "core/stringtln.h"
#include "render/IRenderer.h"

namespace tln_test {

// An effect that does nothing: no techniques, no parameters, no passes.
class NullEffect : public tln::IEffect {
 public:
  int Release() override { return 0; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  const char* GetFileName() override { return ""; }
  void SetOption(int) override {}
  int GetTechniqueCount() override { return 0; }
  const tln::TechniqueInfo* GetTechniqueInfo(int) override { return nullptr; }
  int FindTechnique(unsigned) override { return 0; }
  void SetTechnique(int) override {}
  bool HasParameter(int) override { return false; }
  void SetVector(int, const float*) override {}
  void SetVector3(int, const float*) override {}
  void SetTexture(int, const int*) override {}
  void SetMatrixPointerArray(int, const Matrix44* const*, int) override {}
  void SetFloat(int, float) override {}
  void SetMatrix(int, const Matrix44*) override {}
  void SetIntArray(int, const int*, int) override {}
  void SetVectorArray(int, const float (*)[4], int) override {}
  int Begin() override { return 0; }
  void BeginPass(int) override {}
  void EndPass() override {}
  void End() override {}
};

class NullRenderer : public tln::IRenderer {
 public:
  // The descriptor forms stay visible beside the handle forms overridden here.
  using tln::IRenderer::CreateIndexBuffer;
  using tln::IRenderer::CreateVertexBuffer;
  using tln::IRenderer::LockIndexBuffer;
  using tln::IRenderer::LockVertexBuffer;
  using tln::IRenderer::ReleaseIndexBuffer;
  using tln::IRenderer::ReleaseVertexBuffer;
  using tln::IRenderer::UnlockIndexBuffer;
  using tln::IRenderer::UnlockVertexBuffer;

  int Release() override { return 0; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }

  bool Init(tln::RendererLogCallback /*log*/, tln::Kernel* /*kernel*/) override { return false; }
  bool CreateDevice() override { return false; }
  bool ResetDevice(void* /*window*/, int /*width*/, int /*height*/, bool /*fullscreen*/) override { return false; }
  int IsDeviceReady() override { return kDeviceNone; }
  int GetDisplayModes(uint32_t* /*modes*/, int /*maxModes*/) override { return 0; }
  tln::RendererDisplayMode* GetDisplayMode(tln::RendererDisplayMode* mode) override { return mode; }
  void SetActive(bool /*active*/) override {}
  void FrameTick() override {}
  bool HasCapability(int /*capability*/) override { return false; }
  void SetMultiSampling(int /*samples*/) override {}
  bool ReloadTextures() override { return false; }
  bool ReloadShaders() override { return false; }
  void DumpTextures() override {}
  void SetNotifyHookA(tln::RendererNotifyHook /*hook*/) override {}
  void SetNotifyHookB(tln::RendererNotifyHook /*hook*/) override {}
  void GetBackBufferSize(int* width, int* height) override {
    if (width) *width = 0;
    if (height) *height = 0;
  }
  bool IsInScene() override { return false; }
  bool BeginScene() override { return false; }
  void Clear(unsigned /*flags*/, unsigned /*argb*/) override {}
  void EndScene() override {}
  void Present() override {}
  tln::RendererViewport* GetViewport(tln::RendererViewport* viewport) override { return viewport; }
  int* GetViewRect(int* rect) override {
    for (int i = 0; i < 4; ++i) rect[i] = 0;
    return rect;
  }
  double GetAutoAspect() override { return 4.0 / 3.0; }
  void UIToScreen(float* /*x*/, float* /*y*/) override {}
  void ScreenToUI(float* /*x*/, float* /*y*/) override {}
  CVector GetCameraPosition() override { return CVector(); }
  void GetCameraFrame(CVector* right, CVector* up, CVector* forward) override {
    if (right) *right = CVector(1, 0, 0);
    if (up) *up = CVector(0, 1, 0);
    if (forward) *forward = CVector(0, 0, 1);
  }
  void GetCameraMatrix(CMatrix* out) override {
    if (out) *out = CMatrix();
  }
  void GetProjectionMatrix(CMatrix* out) override {
    if (out) *out = CMatrix();
  }
  void GetViewProjMatrix(CMatrix* out) override {
    if (out) *out = CMatrix();
  }
  CVector ProjectPoint(const CVector& /*relative*/) override { return CVector(); }
  CVector* UnprojectToDirection(CVector* out, float /*x*/, float /*y*/) override { return out; }
  void SetViewMatrix(const CMatrix& /*view*/) override {}
  void GetViewMatrix(CMatrix* out) override {
    if (out) *out = CMatrix();
  }
  void BeginAlternativeView() override {}
  void EndAlternativeView() override {}
  void BeginFlatLines() override {}
  void EndFlatLines() override {}
  void SetCameraViewMatrix(const CMatrix& /*view*/) override {}
  void SetProjectionMatrix(const CMatrix& /*projection*/) override {}
  void PushViewMatrix() override {}
  void PopViewMatrix(int /*flags*/) override {}
  void PushProjectionMatrix() override {}
  void PopProjectionMatrix() override {}
  void SetClipPlane(int /*index*/, const Plane& /*plane*/) override {}
  void SetBlendMode(int /*mode*/) override {}
  void SaveBlendMode() override {}
  void RestoreBlendMode() override {}
  void SetStateA(int /*value*/) override {}
  void SaveStateA() override {}
  void RestoreStateA() override {}
  void SetStateB(int /*value*/) override {}
  void SaveStateB() override {}
  void RestoreStateB() override {}
  void SetAlphaBlend(int /*mode*/, int /*flags*/) override {}
  void SetAlphaRef(int /*reference*/) override {}
  void SetDepthTest(int /*enable*/, int /*flags*/) override {}
  void PushDepthMode(int /*mode*/) override {}
  void PopDepthMode() override {}
  void PushRenderState(int /*mode*/) override {}
  void PopRenderState() override {}
  void PushSurfaceMode(int /*mode*/) override {}
  void PopSurfaceMode() override {}
  void SetDrawState(int /*a*/, int /*b*/) override {}
  void SetDepthFunc(int /*function*/, int /*flags*/) override {}
  void SetLighting(int /*enable*/) override {}
  void SetLight(const tln::RendererLight* /*light*/) override {}
  void SetFixedLight(int /*index*/, const tln::RendererFixedLight& /*light*/) override {}
  void EnableFixedLight(int /*index*/, bool /*enable*/) override {}
  void SetMaterial(const tln::RendererMaterial& /*material*/) override {}
  void SetTexCoordGen(int /*stage*/, float /*m0*/, float /*m1*/, float /*m2*/, float /*m3*/, float /*m4*/, int /*mode*/,
                      float /*u0*/, float /*v0*/, float /*u1*/, float /*v1*/) override {}
  void SetInterfaceFlag(int /*flag*/) override {}
  void SetTextureStageOp(int /*stage*/, int /*channel*/, int /*op*/) override {}
  void PushBlendMode(int /*code*/) override {}
  void PushCurrentBlendMode() override {}
  void PopBlendMode() override {}
  void PushBlendOp(int /*op*/) override {}
  void PopBlendOp() override {}
  void PushCurrentDepthMode() override {}
  void PushCullMode(int /*mode*/) override {}
  void PopCullMode() override {}
  void PushOverlayMode(int /*mode*/) override {}
  void PopOverlayMode() override {}
  void PushParticleMode(int /*mode*/) override {}
  void PopParticleMode() override {}
  void PushLightingMode(int /*mode*/) override {}
  void PopLightingMode() override {}
  void SetAlphaTest(int /*reference*/) override {}
  void SetWorldTransform(const CMatrix& /*world*/) override {}
  void ClearStageOption(int /*stage*/) override {}
  void ResetTextureStage(int /*stage*/) override {}
  void SetStageParams(int /*stage*/, int /*a*/, int /*b*/) override {}
  void DisableStage(int /*stage*/) override {}
  void SetTextureFactor(unsigned /*argb*/, int /*flags*/) override {}
  void SetFog(bool /*enable*/, unsigned /*argb*/, float /*start*/, float /*end*/) override {}
  int LoadTexture(int* handle, const CStr& /*file*/, unsigned /*flags*/) override {
    if (handle) *handle = -1;
    return -1;
  }
  int AddRefTexture(const int* /*handle*/) override { return 0; }
  int ReleaseTexture(const int* /*handle*/) override { return 0; }
  void SetTexture(int /*stage*/, const int* /*handle*/, double /*value*/) override {}
  void SetTextureHandle(int /*stage*/, const void* /*native*/) override {}
  void SetTextureAddress(const int* /*handle*/, int /*axis*/, int /*mode*/) override {}
  void SetTextureValue(const int* /*handle*/, float /*value*/) override {}
  void GetTextureName(const int* /*handle*/, CStr& /*name*/) override {}
  void GetTextureSize(const int* /*handle*/, int* /*width*/, int* /*height*/) override {}
  void* LockTexture(const int* /*handle*/, int /*mode*/, int* /*pitch*/) override { return nullptr; }
  void UnlockTexture(const int* /*handle*/) override {}
  bool CreateRenderTexture(int* handle, int /*width*/, int /*height*/, int /*format*/, int /*flags*/) override {
    if (handle) *handle = -1;
    return false;
  }
  bool CreateTexture(int* handle, const CStr& /*name*/, int /*width*/, int /*height*/, int /*format*/,
                     unsigned /*flags*/) override {
    if (handle) *handle = -1;
    return false;
  }
  int GetDefaultTexture(int /*kind*/) override { return -1; }
  bool SetRenderTarget(const int* /*handle*/, int /*slot*/) override { return false; }
  void RestoreRenderTarget() override {}
  bool SaveTexture(const int* /*handle*/, const CStr& /*file*/) override { return false; }
  bool CopyTexture(const int* /*target*/, const int* /*source*/) override { return false; }
  bool SaveTextureAtlas(const CStr& /*path*/, const tln::TextureAtlasDesc& /*atlas*/) override { return false; }
  void SetTextureState(const int* /*handle*/, int /*state*/, int /*value*/) override {}
  void TakeScreenshot(const char* /*file*/, int /*width*/, int /*height*/) override {}
  void SaveScreenshotAs(const CStr& /*file*/) override {}
  void SetHardwareCursor(const int* /*texture*/, int /*hotX*/, int /*hotY*/, float /*scale*/) override {}
  void ShowHardwareCursor(bool /*show*/) override {}
  bool SupportsHardwareCursor() override { return false; }
  int CreateVertexBuffer(int /*format*/, int /*count*/, unsigned /*flags*/) override { return -1; }
  int CreateIndexBuffer(int /*count*/, unsigned /*flags*/) override { return -1; }
  int GetDynamicVertexBuffer(int /*format*/) override { return -1; }
  void* LockVertexBuffer(int /*buffer*/, int /*first*/, int /*count*/, unsigned /*flags*/) override { return nullptr; }
  void* LockDynamicVertices(int /*buffer*/, int /*count*/, unsigned /*flags*/, int* /*firstVertex*/) override {
    return nullptr;
  }
  void UnlockVertexBuffer(int /*buffer*/) override {}
  void UnlockDynamicVertices(int buffer) override { UnlockVertexBuffer(buffer); }
  void* LockIndexBuffer(int /*buffer*/, int /*first*/, int /*count*/, unsigned /*flags*/) override { return nullptr; }
  void UnlockIndexBuffer(int /*buffer*/) override {}
  int ReleaseVertexBuffer(int /*buffer*/) override { return 0; }
  int ReleaseIndexBuffer(int /*buffer*/) override { return 0; }
  // Every range at the start of a buffer of its own.
  bool CreateVertexRange(tln::RendererVertexBufferDesc* desc, int format, int count) override {
    if (!desc) return false;
    *desc = tln::RendererVertexBufferDesc();
    desc->format = format;
    desc->count = count;
    if (!GetVertexFormatInfo(format, &desc->flags, &desc->stride)) return false;
    desc->handle = CreateVertexBuffer(format, count, 0);
    return desc->handle >= 0;
  }
  void* LockVertexRange(tln::RendererVertexBufferDesc* desc) override {
    return desc && desc->handle >= 0 ? LockVertexBuffer(desc->handle, desc->baseVertex, desc->count, 0) : nullptr;
  }
  void UnlockVertexRange(tln::RendererVertexBufferDesc* desc) override {
    if (desc && desc->handle >= 0) UnlockVertexBuffer(desc->handle);
  }
  void ReleaseVertexRange(tln::RendererVertexBufferDesc* desc) override {
    if (desc && desc->handle >= 0) ReleaseVertexBuffer(desc->handle);
  }
  bool CreateIndexRange(tln::RendererIndexBufferDesc* desc, int count) override {
    if (!desc) return false;
    *desc = tln::RendererIndexBufferDesc();
    desc->count = count;
    desc->handle = CreateIndexBuffer(count, 0);
    return desc->handle >= 0;
  }
  void* LockIndexRange(tln::RendererIndexBufferDesc* desc) override {
    return desc && desc->handle >= 0 ? LockIndexBuffer(desc->handle, desc->baseIndex, desc->count, 0) : nullptr;
  }
  void UnlockIndexRange(tln::RendererIndexBufferDesc* desc) override {
    if (desc && desc->handle >= 0) UnlockIndexBuffer(desc->handle);
  }
  void ReleaseIndexRange(tln::RendererIndexBufferDesc* desc) override {
    if (desc && desc->handle >= 0) ReleaseIndexBuffer(desc->handle);
  }
  void SetStreamSource(int /*buffer*/) override {}
  void SetStreamSource(int /*stream*/, const int* /*handle*/, int /*offset*/) override {}
  void SetIndices(int /*buffer*/, int /*baseVertex*/) override {}
  void DrawPrimitive(int /*kind*/, int /*firstVertex*/, int /*primitives*/) override {}
  bool GetVertexFormatInfo(int /*format*/, unsigned* /*flags*/, int* /*stride*/) override { return false; }
  uint16_t* LockDynamicIndices(int /*buffer*/, int /*count*/, int* /*firstIndex*/) override { return nullptr; }
  void DrawIndexed(int /*kind*/, int /*baseVertex*/, int /*minVertex*/, int /*vertices*/, int /*startIndex*/,
                   int /*primitives*/) override {}
  void GetBaseTransform(CMatrix* out) override {
    if (out) *out = CMatrix();
  }
  void DrawIndexedPrimitive(int /*kind*/, int /*minVertex*/, int /*vertices*/, int /*startIndex*/,
                            int /*primitives*/) override {}
  void DrawQuad2D(const tln::RendererVertex2D* /*corners*/, float /*depth*/, unsigned /*argb*/) override {}
  void DrawScreenQuad(int /*mode*/) override {}
  void BeginTextDraw() override {}
  tln::IRendererShader* LoadShader(const CStr& /*file*/, const CStr& /*entry*/, int /*kind*/) override {
    return nullptr;
  }
  tln::IEffect* CreateEffect(const char* /*file*/, int /*flags*/) override { return nullptr; }
  bool CompileEffect(const char* /*text*/, size_t /*length*/, void** data, unsigned* size) override {
    if (data) *data = nullptr;
    if (size) *size = 0;
    return false;
  }
  tln::RendererFrameStats* GetFrameStats(tln::RendererFrameStats* stats) override { return stats; }
  tln::RendererMemoryStats* GetMemoryStats() override { return nullptr; }
  void DrawEffectStats() override {}
  void PushWorldMatrix(const CMatrix* /*world*/) override {}
  void PopWorldMatrix() override {}
  void SetViewport(const tln::RendererViewport& /*viewport*/) override {}
  void SetDepthBias(float /*bias*/, float /*slopeBias*/) override {}
  void SetCullMode(int /*mode*/, int /*flags*/) override {}
  void EnableTexturing(bool /*enable*/) override {}
  bool SetCubeRenderTarget(const int* /*cube*/, int /*face*/, int /*mode*/) override { return false; }
  bool PushDepthTarget(const int* /*depth*/) override { return false; }
  void PopDepthTarget() override {}
  bool CopyDepthToCubeFace(const int* /*depth*/, const int* /*cube*/, int /*face*/) override { return false; }
  void PushColorMode(int /*mode*/) override {}
  void PopColorMode() override {}
  void DrawIndexedShaded(int /*kind*/, int /*minVertex*/, int /*vertices*/, int /*startIndex*/,
                         int /*primitives*/) override {}
  void SetVertexShaderConstants(int /*first*/, const float* /*xyzw*/, int /*count*/) override {}
  bool IsTextureSelfTimed(const int* /*handle*/) override { return false; }
  void SetColorWriteMask(int /*mask*/) override {}
  int GetDynamicCapacity(int /*buffer*/) override { return 0; }
  void SetTextureTransformFlags(int /*stage*/, int /*flags*/) override {}
  void SetTextureMatrix(int /*stage*/, const Matrix44& /*matrix*/) override {}
  bool SetSecondRenderTarget(const int* /*handle*/) override { return false; }
  bool CopyRenderTargetToTexture(const int* /*target*/, const int* /*copy*/) override { return false; }
  bool CreateVolumeTexture(int* handle, int /*width*/, int /*height*/, int /*depth*/, int /*format*/) override {
    if (handle) *handle = -1;
    return false;
  }
  bool CopyBackBuffer(const int* /*texture*/) override { return false; }
  void SetPixelShaderConstants(int /*first*/, const float* /*xyzw*/, int /*count*/) override {}
  tln::IRendererShader* LoadAssembledShader(const CStr& /*file*/, int /*kind*/) override { return nullptr; }
  bool HasShaderSupport(int /*profile*/) override { return true; }
  void CopyFrameToTexture(const int* /*texture*/) override {}
  void SetBumpEnvMatrix(int /*stage*/, float, float, float, float) override {}
};

}  // namespace tln_test
