#pragma once
// The render types: each turns the live particles of one instance into vertices in a transient
// buffer and draws them with the effect the system chose. Index buffers are built once per
// description for a pool of RenderParticleType::kPoolCapacity particles; an instance with more
// live particles draws in runs of that many.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/scene/particles/ParticleSystem.h"

namespace tln {

class IRenderer;
class SceneGround;

class RenderSprites : public RenderParticleType {
 public:
  RenderSprites() : RenderParticleType(kSprites) {}
  void ReadXml(cmn::XmlNode* element) override;
  void CreateBuffers() override;
  void Draw(ParticleInstance* instance, bool local, IEffect* effect) override;
  float GetSize() const override { return 1.0f; }

 private:
  float m_scaleX = 1.0f;
  float m_scaleY = 1.0f;
  float m_twist = 0.0f;
};

class RenderCloud : public RenderParticleType {
 public:
  RenderCloud() : RenderParticleType(kCloud) {}
  void ReadXml(cmn::XmlNode* element) override;
  void CreateBuffers() override;
  void Draw(ParticleInstance* instance, bool local, IEffect* effect) override;
};

class RenderMultiPoints : public RenderParticleType {
 public:
  RenderMultiPoints();
  void ReadXml(cmn::XmlNode* element) override;
  void CreateBuffers() override;
  void Draw(ParticleInstance* instance, bool local, IEffect* effect) override;
  float GetSize() const override { return 1.0f; }

 private:
  int m_pointSize = 1;
  int m_copies = 0;
  float m_radius = 0.0f;
};

class RenderMultiStreak : public RenderParticleType {
 public:
  RenderMultiStreak() : RenderParticleType(kStreak) {}
  void ReadXml(cmn::XmlNode* element) override;
  void CreateBuffers() override;
  void Draw(ParticleInstance* instance, bool local, IEffect* effect) override;
  float GetSize() const override { return 1.0f; }
  float GetTailFade() const { return m_tailFade; }

 private:
  float m_lineWidth = 1.0f;
  int m_copies = 0;
  float m_radius = 0.0f;
  float m_tailFade = 0.0f;
  float m_tailSize = 0.0f;
};

class RenderLandSprites : public RenderParticleType {
 public:
  explicit RenderLandSprites(bool decal);
  void ReadXml(cmn::XmlNode* element) override;
  void Draw(ParticleInstance* instance, bool local, IEffect* effect) override;
  int GetQuadCapacity() const { return m_quadCapacity; }

 private:
  // Flat quads at the particles' heights, or with a ground each corner at the ground's height.
  void DrawQuads(ParticleInstance* instance, bool local, IEffect* effect, SceneGround* ground);
  int m_quadCapacity = 0;
};

// A particle mesh file: a byte not read, N, N vertices of eight floats (position, normal, u, v),
// M, M 16-bit indices.
struct ParticleMesh {
  struct Vertex {
    CVector position;
    CVector normal;
    float u = 0.0f, v = 0.0f;
  };
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
  // How many copies of the mesh one 16-bit index buffer holds (at most the pool's 200).
  int copies = 0;
};
// Reads a mesh from the file's bytes; false with the reason when the bytes do not hold one.
bool ParseParticleMesh(const uint8_t* data, size_t size, ParticleMesh* mesh, const char** why);

class RenderModels : public RenderParticleType {
 public:
  RenderModels() : RenderParticleType(kModels) {}
  void ReadXml(cmn::XmlNode* element) override;
  void CreateBuffers() override;
  void Draw(ParticleInstance* instance, bool local, IEffect* effect) override;
  const ParticleMesh& GetMesh() const { return m_mesh; }

 private:
  void LoadMesh(const char* file);
  ParticleMesh m_mesh;
};

class RenderCombinedPolygons : public RenderParticleType {
 public:
  // The ribbon's index buffer.
  static constexpr int kIndexCapacity = 6000;
  RenderCombinedPolygons() : RenderParticleType(kCombinedPoly) { m_spacing = 0.35f; }
  void ReadXml(cmn::XmlNode* element) override;
  void CreateBuffers() override;
  void Draw(ParticleInstance* instance, bool local, IEffect* effect) override;

 private:
  void DrawStrip(IRenderer* renderer, IEffect* effect, int baseVertex, int vertexCount, int firstIndex, int triangles);
  int m_quadDetailing = 10;
  int m_triangleDetailing = 10;
  bool m_facedToCamera = true;
  bool m_depthPrepass = false;
};

class RenderPhysicFluids : public RenderParticleType {
 public:
  RenderPhysicFluids() : RenderParticleType(kFluids) {}
  ~RenderPhysicFluids() override;
  void ReadXml(cmn::XmlNode*) override {}
  void CreateBuffers() override;
  void Draw(ParticleInstance* instance, bool local, IEffect* effect) override;

 private:
  int m_vertexBuffer = -1;
};

}  // namespace tln
