#pragma once
// A renderer that records the terrain's drawing: shader loads answer recording shaders named by
// their file, vertex and index buffers are numbered and hold real memory, built-in textures
// are 900 + their kind, and each bind, constant, texture stage, mode push and pop, stream and
// draw becomes one line of the log, in order:
//   "Bind(<file>)", "Set(<file>, <constant>)" (a constant the shader lacks: "<missing>"),
//   "Texture(<stage>, <handle>)", "PushBlend(<code>)", "PopBlend", "PushDepth(<mode>)",
//   "PopDepth", "PushColour(<mask in hex>)", "PopColour", "PushCull(<mode>)", "PopCull",
//   "Stream(<stream>, <handle>)", "Indices(<handle>)", "DrawShaded(<kind>, <min>, <count>,
//   <start>, <primitives>)", "ScreenQuad(<mode>)", "Target(<handle>, <mode>)", "Restore",
//   "Clear(<flags>, <colour in hex>)", "LockIndices(<buffer>, <count>)", "ClearStage(<stage>)",
//   "Registers(<first>, <count>)".
// A shader's file is the path's last part; the files listed in missingConstants lack those
// constants, every other constant is present. The last value of each constant is kept.
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/log_lines.h"
#include "tests/support/null_renderer.h"

namespace tln_test {

class TerrainDrawRecorder : public NullRenderer {
 public:
  using NullRenderer::CreateIndexBuffer;
  using NullRenderer::CreateVertexBuffer;
  using NullRenderer::LockIndexBuffer;
  using NullRenderer::LockVertexBuffer;
  using NullRenderer::ReleaseIndexBuffer;
  using NullRenderer::ReleaseVertexBuffer;
  using NullRenderer::UnlockIndexBuffer;
  using NullRenderer::UnlockVertexBuffer;
  static constexpr int kStock = 900;

  class Shader final : public tln::IRendererShader {
   public:
    Shader(TerrainDrawRecorder* owner, std::string file) : m_owner(owner), m_file(std::move(file)) {}
    int Release() override { return 0; }
    int AddRef() override { return 1; }
    void* QueryInterface(int) override { return nullptr; }
    void Bind() override { m_owner->Note("Bind(" + m_file + ")"); }
    int GetParameter(const char* name) override {
      const auto missing = m_owner->missingConstants.find(m_file);
      if (missing != m_owner->missingConstants.end() && missing->second.count(name)) return 0;
      for (size_t i = 0; i < m_names.size(); ++i) {
        if (m_names[i] == name) return int(i) + 1;
      }
      m_names.emplace_back(name);
      return int(m_names.size());
    }
    void SetFloat(int p, float value) override { Keep(p, {value}); }
    void SetVector(int p, const float* v) override { Keep(p, {v[0], v[1], v[2], v[3]}); }
    void SetMatrix(int p, const Matrix44* m) override { Keep(p, std::vector<float>(&m->m[0][0], &m->m[0][0] + 16)); }
    void SetBool(int p, bool value) override { Keep(p, {value ? 1.0f : 0.0f}); }
    void SetMatrixArray(int p, const Matrix44* const* m, int count) override {
      std::vector<float> all;
      for (int i = 0; i < count; ++i) all.insert(all.end(), &m[i]->m[0][0], &m[i]->m[0][0] + 16);
      Keep(p, std::move(all));
    }

   private:
    void Keep(int p, std::vector<float> values) {
      const std::string name = p > 0 && size_t(p) <= m_names.size() ? m_names[size_t(p) - 1] : "<missing>";
      m_owner->Note("Set(" + m_file + ", " + name + ")");
      m_owner->values[m_file + "." + name] = std::move(values);
    }
    TerrainDrawRecorder* m_owner;
    std::string m_file;
    std::vector<std::string> m_names;
  };

  tln::IRendererShader* LoadShader(const CStr& file, const CStr&, int) override {
    std::string name = file.c_str();
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    if (refusedShaders.count(name)) return nullptr;
    m_shaders.push_back(std::make_unique<Shader>(this, name));
    return m_shaders.back().get();
  }

  // Room for the widest vertex of any format (the terrain's takes 16 bytes).
  int CreateVertexBuffer(int, int count, unsigned) override { return NewBuffer(size_t(count) * 128); }
  int CreateIndexBuffer(int count, unsigned) override { return NewBuffer(size_t(count) * 2); }
  void* LockVertexBuffer(int buffer, int, int, unsigned) override { return Memory(buffer); }
  void* LockIndexBuffer(int buffer, int, int, unsigned) override { return Memory(buffer); }
  int GetDefaultTexture(int kind) override { return kStock + kind; }

  void GetBackBufferSize(int* width, int* height) override {
    *width = 640;
    *height = 480;
  }
  // Render targets are numbered from 500 and every one binds.
  bool CreateRenderTexture(int* handle, int width, int height, int, int) override {
    *handle = width > 0 && height > 0 ? m_nextTarget++ : -1;
    return *handle >= 0;
  }
  bool SetRenderTarget(const int* handle, int slot) override {
    const int h = handle ? *handle : -1;
    Note("Target(" + std::to_string(h) + ", " + std::to_string(slot) + ")" + (h >= 0 ? "" : " refused"));
    return h >= 0;
  }
  void RestoreRenderTarget() override { Note("Restore"); }
  void Clear(unsigned flags, unsigned argb) override {
    char text[48];
    std::snprintf(text, sizeof text, "Clear(%u, %08X)", flags, argb);
    Note(text);
  }
  void SetTexture(int stage, const int* handle, double) override {
    Note("Texture(" + std::to_string(stage) + ", " + std::to_string(handle ? *handle : -1) + ")");
  }
  void PushBlendMode(int code) override { Note("PushBlend(" + std::to_string(code) + ")"); }
  void PopBlendMode() override { Note("PopBlend"); }
  void PushDepthMode(int mode) override { Note("PushDepth(" + std::to_string(mode) + ")"); }
  void PopDepthMode() override { Note("PopDepth"); }
  void PushColorMode(int mode) override {
    char text[32];
    std::snprintf(text, sizeof text, "PushColour(%X)", unsigned(mode));
    Note(text);
  }
  void PopColorMode() override { Note("PopColour"); }
  void PushCullMode(int mode) override { Note("PushCull(" + std::to_string(mode) + ")"); }
  void PopCullMode() override { Note("PopCull"); }
  void SetStreamSource(int stream, const int* handle, int) override {
    Note("Stream(" + std::to_string(stream) + ", " + std::to_string(handle ? *handle : -1) + ")");
  }
  void SetIndices(int buffer, int) override { Note("Indices(" + std::to_string(buffer) + ")"); }
  void DrawIndexedShaded(int kind, int minVertex, int vertices, int startIndex, int primitives) override {
    Note("DrawShaded(" + std::to_string(kind) + ", " + std::to_string(minVertex) + ", " + std::to_string(vertices) +
         ", " + std::to_string(startIndex) + ", " + std::to_string(primitives) + ")");
  }
  // Each lock hands out fresh room at the next index and keeps what was written.
  uint16_t* LockDynamicIndices(int buffer, int count, int* firstIndex) override {
    Note("LockIndices(" + std::to_string(buffer) + ", " + std::to_string(count) + ")");
    if (firstIndex) *firstIndex = int(dynamicIndices.size());
    dynamicIndices.resize(dynamicIndices.size() + size_t(count));
    return dynamicIndices.data() + dynamicIndices.size() - size_t(count);
  }
  // Kept per register; the log says which were set.
  void SetVertexShaderConstants(int first, const float* xyzw, int count) override {
    Note("Registers(" + std::to_string(first) + ", " + std::to_string(count) + ")");
    for (int i = 0; i < count; ++i) registers[first + i] = {xyzw[4 * i], xyzw[4 * i + 1], xyzw[4 * i + 2], xyzw[4 * i + 3]};
  }
  void ClearStageOption(int stage) override { Note("ClearStage(" + std::to_string(stage) + ")"); }
  void DrawScreenQuad(int mode) override { Note("ScreenQuad(" + std::to_string(mode) + ")"); }
  void GetViewMatrix(CMatrix* out) override { *out = view; }
  void GetProjectionMatrix(CMatrix* out) override { *out = projection; }
  CVector GetCameraPosition() override { return cameraPosition; }

  void Note(const std::string& line) { log.push_back(line); }
  // The lines that start with one of the prefixes, in order.
  std::vector<std::string> Lines(std::initializer_list<const char*> prefixes) const {
    return LinesStartingWith(log, prefixes);
  }
  bool Has(const std::string& line) const {
    for (const std::string& l : log) {
      if (l == line) return true;
    }
    return false;
  }

  std::vector<std::string> log;
  std::vector<uint16_t> dynamicIndices;
  std::map<int, std::vector<float>> registers;
  std::map<std::string, std::vector<float>> values;
  std::map<std::string, std::set<std::string>> missingConstants;
  std::set<std::string> refusedShaders;
  CMatrix view;
  CMatrix projection;
  CVector cameraPosition;

 private:
  int NewBuffer(size_t bytes) {
    m_buffers.emplace_back(bytes, uint8_t(0));
    return int(m_buffers.size()) - 1 + 100;
  }
  void* Memory(int buffer) {
    const size_t i = size_t(buffer - 100);
    return buffer >= 100 && i < m_buffers.size() ? m_buffers[i].data() : nullptr;
  }
  int m_nextTarget = 500;
  std::vector<std::unique_ptr<Shader>> m_shaders;
  std::vector<std::vector<uint8_t>> m_buffers;
};

}  // namespace tln_test
