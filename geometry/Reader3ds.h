#pragma once
// The 3DS reader behind the triangle lists' import: meshes (their vertices, faces and the
// material of each mesh's first face) and materials (name, diffuse colour, shininess), in
// file order. It reads only those chunks; every other chunk is skipped by its length.
//
// Every chunk length is checked against its parent, every count against its chunk, every
// name must end inside its chunk and every face index must name a vertex of its mesh (or a
// face, in a material group); a file that breaks any of these is refused whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/maths.h"

struct LFace {
  uint16_t a = 0;
  uint16_t b = 0;
  uint16_t c = 0;
};

struct LMaterial {
  std::string name;
  float diffuse[3] = {0.0f, 0.0f, 0.0f};  // r, g, b in 0..1
  float shininess = 0.0f;                 // 0..1
};

class LMesh {
 public:
  // The material index of a face that no material group names: out of every range.
  static constexpr uint32_t kNoMaterial = UINT32_MAX;

  const std::string& GetName() const { return m_name; }
  uint32_t GetVertexCount() const { return static_cast<uint32_t>(m_vertices.size()); }
  // Positions as stored (the mesh's local matrix is not applied).
  const CVector& GetVertex(uint32_t index) const { return m_vertices[index]; }
  uint32_t GetFaceCount() const { return static_cast<uint32_t>(m_faces.size()); }
  const LFace& GetFace(uint32_t index) const { return m_faces[index]; }
  // The material index (file order) of face 0, or kNoMaterial.
  uint32_t GetFirstFaceMaterial() const { return m_firstFaceMaterial; }

 private:
  friend class L3DS;
  std::string m_name;
  std::vector<CVector> m_vertices;
  std::vector<LFace> m_faces;
  std::string m_firstFaceMaterialName;
  bool m_firstFaceHasMaterial = false;
  uint32_t m_firstFaceMaterial = kNoMaterial;
};

class L3DS {
 public:
  // Deepest chain of scene chunks (main and editor chunks may hold each other) that is read.
  static constexpr int kMaxDepth = 16;

  // True when the file could be read and is a valid 3DS file; on false the reader is empty and
  // GetError says why.
  bool LoadFile(const char* path);
  bool LoadBuffer(const uint8_t* data, size_t size);

  uint32_t GetMeshCount() const { return static_cast<uint32_t>(m_meshes.size()); }
  const LMesh& GetMesh(uint32_t index) const { return m_meshes[index]; }
  uint32_t GetMaterialCount() const { return static_cast<uint32_t>(m_materials.size()); }
  const LMaterial& GetMaterial(uint32_t index) const { return m_materials[index]; }
  const std::string& GetError() const { return m_error; }

 private:
  struct Span;
  bool Fail(const char* reason, size_t offset);
  bool NextChunk(Span& parent, uint16_t& id, Span& body);
  bool ReadScene(Span body, int depth);
  bool ReadObject(Span body);
  bool ReadTriMesh(Span body, const std::string& name);
  bool ReadFaces(Span body, LMesh& mesh);
  bool ReadMaterial(Span body);
  bool ReadColour(Span body, float out[3]);
  bool ReadPercentage(Span body, float& out);
  bool ReadName(Span& body, std::string& name);
  bool Finish();

  const uint8_t* m_data = nullptr;
  std::vector<LMesh> m_meshes;
  std::vector<LMaterial> m_materials;
  std::string m_error;
};
