#pragma once
// A frame of many boxes of one material through IRenderer, as a model renderer draws its meshes:
// the camera, one directional light, the material and the texture set once, then per box
// PushWorldMatrix, SetStreamSource and DrawIndexed. The benchmark of the renderer's boxes and
// the test of its frame counts draw the same frame.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/maths.h"
#include "render/IRenderer.h"

namespace tln_test {

inline constexpr int kBoxVertexFormat = 8;  // position, normal, texture coordinates
inline constexpr int kBoxVertices = 24;
inline constexpr int kBoxIndices = 36;

struct BoxMesh {
  std::vector<float> vertices;  // 8 floats a vertex
  std::vector<uint16_t> indices;
};

// A unit box (corners at +-0.5) with its own four corners and normal on each face, each face
// wound clockwise as seen from outside.
inline BoxMesh MakeBoxMesh() {
  BoxMesh mesh;
  const float faces[6][2][3] = {
      // outward normal, the face's up
      {{0, 0, -1}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 1, 0}},
      {{1, 0, 0}, {0, 1, 0}},  {{0, 1, 0}, {0, 0, 1}}, {{0, -1, 0}, {0, 0, 1}},
  };
  for (const auto& face : faces) {
    const float* n = face[0];
    const float* up = face[1];
    // Right as seen from outside, looking along -n: n x up.
    const float right[3] = {n[1] * up[2] - n[2] * up[1], n[2] * up[0] - n[0] * up[2], n[0] * up[1] - n[1] * up[0]};
    const auto base = uint16_t(mesh.vertices.size() / 8);
    // Top-left, top-right, bottom-right, bottom-left.
    const float corners[4][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {1, -1, 1, 1}, {-1, -1, 0, 1}};
    for (const auto& c : corners) {
      for (int k = 0; k < 3; ++k) mesh.vertices.push_back(0.5f * (n[k] + c[0] * right[k] + c[1] * up[k]));
      mesh.vertices.insert(mesh.vertices.end(), n, n + 3);
      mesh.vertices.push_back(c[2]);
      mesh.vertices.push_back(c[3]);
    }
    for (int i : {0, 1, 2, 0, 2, 3}) mesh.indices.push_back(uint16_t(base + i));
  }
  return mesh;
}

// count boxes in rows of 40 facing a camera at the origin looking along +z, each turned its own
// way, filling a 4:3 view of 60 degrees; and that camera.
struct BoxScene {
  std::vector<CMatrix> worlds;
  CMatrix view;
  CMatrix projection;
};

inline BoxScene MakeBoxScene(int count) {
  BoxScene scene;
  constexpr int kColumns = 40;
  const int rows = (count + kColumns - 1) / kColumns;
  for (int i = 0; i < count; ++i) {
    const int column = i % kColumns;
    const int row = i / kColumns;
    CMatrix world;
    world.SetRotationYXZ(0.37f * float(i), 0.23f * float(i), 0.11f * float(i));
    for (int r = 0; r < 3; ++r) {
      world.m[r][0] *= 1.2f;
      world.m[r][1] *= 1.2f;
      world.m[r][2] *= 1.2f;
    }
    world._41 = (float(column) - float(kColumns - 1) / 2.0f) * 1.9f;
    world._42 = (float(row) - float(rows - 1) / 2.0f) * 2.2f;
    world._43 = 50.0f;
    scene.worlds.push_back(world);
  }
  scene.view.LookAtLH(CVector(0, 0, 0), CVector(0, 0, 1), CVector(0, 1, 0));
  scene.projection.SetPerspectiveFovLH(3.14159265f / 3.0f, 4.0f / 3.0f, 1.0f, 100.0f);
  return scene;
}

// The light: white from behind the camera's left shoulder (its direction is the way it
// travels), with a grey ambient.
inline tln::RendererFixedLight BoxLight() {
  tln::RendererFixedLight light;
  light.type = 2;  // directional
  const float travels[3] = {0.408f, -0.408f, 0.816f};
  for (int k = 0; k < 3; ++k) {
    light.position[k] = -travels[k];
    light.direction[k] = travels[k];
    light.diffuse[k] = 1.0f;
    light.ambient[k] = 0.3f;
  }
  light.diffuse[3] = light.ambient[3] = 1.0f;
  light.range = 1000.0f;
  return light;
}

inline tln::RendererMaterial BoxMaterial() {
  tln::RendererMaterial material;
  for (int k = 0; k < 3; ++k) {
    material.diffuse[k] = 0.8f;
    material.ambient[k] = 0.5f;
  }
  material.diffuse[3] = material.ambient[3] = 1.0f;
  return material;
}

// The box's buffers made in the renderer; handles of -1 when it refused them.
struct BoxBuffers {
  int vertices = -1;
  int indices = -1;
};

inline BoxBuffers MakeBoxBuffers(tln::IRenderer* r, const BoxMesh& mesh) {
  BoxBuffers b;
  b.vertices = r->CreateVertexBuffer(kBoxVertexFormat, kBoxVertices, 0);
  b.indices = r->CreateIndexBuffer(kBoxIndices, 0);
  if (void* at = r->LockVertexBuffer(b.vertices, 0, kBoxVertices, 0)) {
    std::copy(mesh.vertices.begin(), mesh.vertices.end(), static_cast<float*>(at));
  }
  r->UnlockVertexBuffer(b.vertices);
  if (void* at = r->LockIndexBuffer(b.indices, 0, kBoxIndices, 0)) {
    std::copy(mesh.indices.begin(), mesh.indices.end(), static_cast<uint16_t*>(at));
  }
  r->UnlockIndexBuffer(b.indices);
  return b;
}

inline void ReleaseBoxBuffers(tln::IRenderer* r, const BoxBuffers& b) {
  r->ReleaseVertexBuffer(b.vertices);
  r->ReleaseIndexBuffer(b.indices);
}

// One presented frame of the scene's boxes, opaque and lit, with the texture on stage 0.
inline void DrawBoxFrame(tln::IRenderer* r, const BoxScene& scene, const BoxBuffers& b, int texture,
                         uint32_t clearArgb) {
  r->BeginScene();
  r->Clear(tln::IRenderer::kClearTarget | tln::IRenderer::kClearDepth, clearArgb);
  r->SetViewMatrix(scene.view);
  r->SetProjectionMatrix(scene.projection);
  r->SetLighting(1);
  r->SetFixedLight(0, BoxLight());
  r->EnableFixedLight(0, true);
  r->SetMaterial(BoxMaterial());
  r->SetBlendMode(tln::IRenderer::kBlendOpaque);
  r->SetTexture(0, &texture, -1.0);
  r->SetIndices(b.indices, 0);
  for (const CMatrix& world : scene.worlds) {
    r->PushWorldMatrix(&world);
    r->SetStreamSource(b.vertices);
    r->DrawIndexed(tln::IRenderer::kTriangleList, 0, 0, kBoxVertices, 0, kBoxIndices / 3);
    r->PopWorldMatrix();
  }
  r->RestoreBlendMode();
  r->EndScene();
  r->Present();
}

}  // namespace tln_test
