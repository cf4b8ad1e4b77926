/*
 * Loads a model's description and binary image into one object, then answers lookups by index,
 * name or part id. The skeleton, meshes and geometries work on blocks inside the image, so it has
 * to outlive them. The skeleton loads first because its bone count bounds the bone indices of the
 * rest; meshes precede geometries, which take their physics material from a mesh; masses are
 * shared out once both are known. A single bad mesh or geometry is replaced by an empty one, while
 * a bad image or a lack of memory ends the load.
 */
#include "engine/scene/servers/Model/GameModel.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"
#include "engine/scene/servers/Model/MaterialManager.h"
#include "engine/scene/servers/Model/ModelBinary.h"
#include "engine/scene/servers/Model/XmlRead.h"
#include "file/Xml.h"
#include "render/IRenderer.h"

namespace tln {

using block::GetF32;
using block::GetI32;

namespace {

constexpr const char* kSource = "scene/servers/Model/GameModel";

void Say(const std::string& line) { KernelLog(kSource, 0, line.c_str(), kLogInfo); }

// A per-count array that a refused allocation leaves null instead of stopping the program.
template <class T>
std::unique_ptr<T[]> MakeArray(int32_t count, T value) {
  // A count of zero still allocates one element, so a null result can only mean a refused
  // allocation.
  std::unique_ptr<T[]> a(new (std::nothrow) T[count > 0 ? static_cast<size_t>(count) : 1]);
  if (a) {
    for (int32_t i = 0; i < count; ++i) a[static_cast<size_t>(i)] = value;
  }
  return a;
}

int ReadIntAttribute(cmn::XmlNode* node, const char* name, int fallback) {
  // Starting from the fallback makes it the result when the read stores nothing.
  int v = fallback;
  ReadXmlInt(&v, node, name);
  return v;
}

// Whether the int32 list of count entries at p holds only indices below limit (and not below
// low).
bool ListFits(const int32_t* p, int count, int low, int limit) {
  // An empty list fits even without a pointer; a list that claims entries but has no data does
  // not.
  if (count > 0 && !p) return false;
  for (int i = 0; i < count; ++i) {
    int32_t v;
    // Copied rather than dereferenced, because a list inside the file image need not be aligned
    // for int32_t.
    std::memcpy(&v, p + i, 4);
    if (v < low || v >= limit) return false;
  }
  return true;
}

}  // namespace

cGameModel::cGameModel() = default;

cGameModel::~cGameModel() { Clear(); }

void cGameModel::Fail(const char* reason) const { Say("[Model error] " + std::string(m_name.c_str()) + ": " + reason); }

// Runs after a failed load and again in the destructor, so each release has to leave its member in
// a state that can be released once more. Meshes and geometries go before the image, as their
// blocks lie inside it.
void cGameModel::Clear() {
  m_meshes.reset();
  m_meshPart.reset();
  m_meshMass.reset();
  m_geometryMass.reset();
  m_geometryBone.reset();
  m_geometryPart.reset();
  m_geometries.reset();
  m_meshGroupOfMesh.reset();
  m_meshRender.clear();
  ReleaseRenderBuffers();
  ReleasePhysicsTemplates();
  if (m_binData) g_Kernel->m_fnFree(m_binData, kSource, __LINE__);
  m_binData = nullptr;
  m_binSize = 0;
  m_boneMeshes.clear();
  // With the counts at zero, the range checks in GetMesh and GetGeometry refuse every index, so
  // the released arrays are not reached.
  m_meshCount = 0;
  m_geometryCount = 0;
  m_fileAnimationCount = 0;
  m_meshGeometries.clear();
  m_sounds.clear();
  m_effects.clear();
  m_upgrades.clear();
  m_animationTracks.clear();
  m_meshGroups.clear();
  m_furMeshes.clear();
  m_themes.clear();
  m_massiveMeshes.clear();
  m_materialGeometries.clear();
  m_skeleton.Release();
}

void cGameModel::ReleaseRenderBuffers() {
  IRenderer* r = CurrentRenderer();
  for (ModelSharedBuffer& b : m_renderBuffers) {
    // Without a renderer there is nothing to hand the buffers back to, and only the descriptors
    // are dropped.
    if (!r) break;
    r->ReleaseVertexBuffer(&b.vertex);
    r->ReleaseIndexBuffer(&b.index);
  }
  m_renderBuffers.clear();
}

// The argument is the byte position of a header field, not an area: field 32 leads to the
// skeleton, 36 to the meshes, 40 to the geometries and 52 to the animation records. Usable only
// while an image is loaded.
size_t cGameModel::Offset(size_t field) const { return static_cast<size_t>(GetI32(m_binData, field)); }

// Expects a new or cleared object, since the image pointer is overwritten and the fur and mass
// lists are appended to.
bool cGameModel::LoadFromXml(CStr path, bool quiet) {
  // 1. The folder: the path up to its last slash.
  std::string folder(path.c_str());
  // Unifying the slashes first lets one search find the folder in either style: "a\b/model.xml"
  // gives "a/b".
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  const size_t slash = folder.rfind('/');
  if (slash != std::string::npos) folder.resize(slash);

  // 2. and 3. The description.
  ref_ptr<cmn::XmlFile> xml;
  CStr why;
  switch (model_xml::ReadDocument(path, xml, &why)) {
    case model_xml::Read::kCannotOpen:
      if (!quiet) Say("[Model error] LoadFromXml cannot open file " + std::string(path.c_str()));
      return false;
    case model_xml::Read::kCannotParse:
      if (!quiet) Say("[Model error] LoadFromXml cannot parse file " + std::string(path.c_str()) + ": " + why.c_str());
      return false;
    case model_xml::Read::kOk:
      break;
  }
  // Set before the content is examined, because Fail and the messages below quote it.
  m_name = path;
  if (quiet) return false;

  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  if (!root) return false;
  // A description without a single element describes nothing: most likely a file cut short.
  if (!model_xml::FirstRoot(xml.get(), root.get(), nullptr)) {
    Say("[Model error] LoadFromXml: the file holds no element: " + std::string(path.c_str()));
    return false;
  }
  // Without a "Model" root the load continues from the image alone; the flag keeps later steps
  // from searching below a node that was never positioned.
  const bool hasRoot = model_xml::FirstRoot(xml.get(), root.get(), "Model");

  // 4. and 5. The binary image; none is no error.
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<fs::FileStream> stream(files ? files->CreateStream() : nullptr);
  if (stream && stream->Open(CStr((folder + "/model.bin").c_str()), fs::IFileStream::kModeRead)) {
    const unsigned size = stream->GetSize();
    // The size is kept in an int32_t, so the largest accepted file has 2147483647 - 12 =
    // 2147483635 bytes.
    if (size > static_cast<unsigned>(INT_MAX) - 12u) {
      Fail("model.bin is too large");
      Clear();
      return false;
    }
    // Must come from the kernel's allocator, as Clear returns it through the kernel's free
    // function. An empty file still asks for one byte, so null means only that memory ran out.
    m_binData = static_cast<uint8_t*>(g_Kernel->m_fnAlloc(size ? size : 1, kSource, __LINE__));
    if (!m_binData) {
      Fail("out of memory for model.bin");
      return false;
    }
    m_binSize = static_cast<int32_t>(size);
    if (stream->Read(m_binData, size) != size) {
      Fail("model.bin cannot be read whole");
      Clear();
      return false;
    }
    stream->Close();
    stream.reset();

    // 6. and 7. Version, conversion and the header's areas.
    ModelImage image{m_binData, static_cast<size_t>(m_binSize)};
    const ModelImageCheck check = CheckModelImage(image, m_name);
    // The check may hand back a converted image, so pointer and size are taken over before the
    // result is examined; the Clear calls below then free the block that is current.
    m_binData = image.data;
    m_binSize = static_cast<int32_t>(image.size);
    if (check.result == ModelImageResult::kUnknownVersion) {
      Say("[Model error] " + std::string(m_name.c_str()) + ": model.bin has version " +
          std::to_string(GetI32(image.data, 0)) + ", which this engine does not read");
      Clear();
      return false;
    }
    if (check.result != ModelImageResult::kOk) {
      Fail(check.reason);
      Clear();
      return false;
    }
    m_fileAnimationCount = GetI32(m_binData, 12);

    // 8. The skeleton, when the image has one.
    const int32_t skeletonSize = GetI32(m_binData, 20);
    // A skeleton that does not load is not fatal here. m_boneMeshes then stays empty, which
    // LoadMeshes takes as having no bones to list meshes under.
    if (skeletonSize > 0 &&
        m_skeleton.Load(m_name, m_binData + Offset(32), static_cast<size_t>(skeletonSize))) {
      ref_ptr<cmn::XmlNode> element(xml->CreateNode(0, nullptr));
      if (hasRoot && element && model_xml::FirstElement(root.get(), element.get(), "Skeleton")) {
        m_skeleton.CheckAnimationList(m_name, xml.get(), element.get());
      }
      m_boneMeshes.resize(static_cast<size_t>(m_skeleton.GetBoneCount()));
    }

    // 9. to 11.
    if (!LoadMeshes(xml.get(), root.get(), hasRoot) || !LoadGeometries(xml.get(), root.get(), hasRoot)) {
      Fail("out of memory");
      Clear();
      return false;
    }
    ShareMasses();
  }
  stream.reset();

  // 12.
  BuildRenderBuffers();
  return true;
}

// Covers the mesh's own bone, its remap list and the list of each drawn group. With 30 bones the
// lists may hold 0 to 29; -1, for no bone, is accepted only as the own bone of a type 2 mesh.
bool cGameModel::MeshBonesFit(const Mesh& mesh) const {
  const int bones = GetBoneCount();
  if (mesh.GetType() == 2 && mesh.GetBoneIndex() != -1 && (mesh.GetBoneIndex() < 0 || mesh.GetBoneIndex() >= bones))
    return false;
  if (!ListFits(mesh.GetBoneRemap(), mesh.GetBoneCount(), 0, bones)) return false;
  for (int g = 0; g < mesh.GetDrawnGroupCount(); ++g) {
    const Mesh::BoneGroup group = mesh.GetBoneGroup(g);
    // The count is tested first so that no pointer is formed for a group without bones.
    if (group.boneCount > 0 && !ListFits(mesh.GetGroupBoneList() + group.firstBone, group.boneCount, 0, bones))
      return false;
  }
  return true;
}

// Here -1 is valid both for the geometry's own bone and for an attachment; with no bones at all it
// is the only value that passes.
bool cGameModel::GeometryBonesFit(const Geometry& geometry) const {
  const int bones = GetBoneCount();
  const int bone = geometry.GetBoneIndex();
  if (bone != -1 && (bone < 0 || bone >= bones)) return false;
  for (int i = 0; i < geometry.GetAttachmentCount(); ++i) {
    const int b = geometry.GetAttachmentBone(i);
    if (b < -1 || b >= bones) return false;
  }
  return true;
}

// Works in three passes: attach the blocks of the image, apply the XML elements, then prepare the
// software vertices.
bool cGameModel::LoadMeshes(cmn::XmlFile* file, cmn::XmlNode* root, bool hasRoot) {
  m_meshCount = GetI32(m_binData, 4);
  m_meshPart = MakeArray<int32_t>(m_meshCount, -1);
  m_meshMass = MakeArray<float>(m_meshCount, 0.0f);
  m_meshGroupOfMesh = MakeArray<int16_t>(m_meshCount, -1);
  m_meshes.reset(new (std::nothrow) Mesh[m_meshCount > 0 ? static_cast<size_t>(m_meshCount) : 1]);
  if (!m_meshPart || !m_meshMass || !m_meshGroupOfMesh || !m_meshes) return false;

  // The area is a chain of entries, each a 4-byte size followed by that many bytes, so an entry is
  // reached only by walking the ones before it. An entry at 100 with size 60 has its block at 104
  // and its successor at 164. Size 0 leaves the mesh unattached but keeps its index.
  size_t at = Offset(36);
  for (int32_t i = 0; i < m_meshCount; ++i) {
    const size_t size = static_cast<size_t>(GetI32(m_binData, at));
    Mesh& mesh = m_meshes[static_cast<size_t>(i)];
    if (size > 0) {
      mesh.Attach(m_binData + at + 4, size);
      if (mesh.IsAttached() && !MeshBonesFit(mesh)) {
        Say("[Model error] " + std::string(m_name.c_str()) + ": mesh " + std::to_string(i) +
            " names a bone beyond the skeleton's " + std::to_string(GetBoneCount()));
        // Rebuilt in place, so the other meshes keep their indices and this one becomes an empty
        // mesh.
        mesh.~Mesh();
        new (&mesh) Mesh();
      }
      if (!m_boneMeshes.empty() && mesh.GetType() == 2 && mesh.GetBoneIndex() != -1) {
        // MeshBonesFit has already bounded the bone index of an attached mesh, so it can index the
        // list directly.
        m_boneMeshes[static_cast<size_t>(mesh.GetBoneIndex())].insert(i);
      }
    }
    at += 4 + size;
  }

  ref_ptr<cmn::XmlNode> meshes(file->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> element(file->CreateNode(0, nullptr));
  if (hasRoot && meshes && element && model_xml::FirstElement(root, meshes.get(), "Meshes")) {
    MaterialManager* materials = MaterialManager::Get();
    for (bool more = model_xml::FirstElement(meshes.get(), element.get(), "Mesh"); more;
         more = model_xml::NextElement(element.get(), "Mesh")) {
      // Elements find their mesh by this attribute and not by their order; one without a usable
      // index is skipped.
      const int index = ReadIntAttribute(element.get(), "index", -1);
      if (index < 0 || index >= m_meshCount) continue;
      Mesh& mesh = m_meshes[static_cast<size_t>(index)];
      CStr name, own;
      ReadXmlString(&name, element.get(), "name");
      mesh.GetName(own);
      // The element is applied only if its name agrees with the one in the image, so a description
      // that is out of step does not configure the wrong mesh. The mass further down goes by index
      // alone.
      if (std::strcmp(name.c_str(), own.c_str()) == 0) {
        mesh.LoadFromXml(file, element.get());
        bool fur = false;
        // One skin with fur parameters is enough to list the mesh, so the loop stops there;
        // without a material manager no mesh is listed.
        for (int s = 0; s < mesh.GetSkinCount() && materials && !fur; ++s) {
          fur = materials->GetFurParams(mesh.GetSkinMaterial(s)) != nullptr;
        }
        if (fur) m_furMeshes.push_back(index);
      }
      float mass = 0.0f;
      ReadXmlFloat(&mass, element.get(), "mass");
      m_meshMass[static_cast<size_t>(index)] = mass;
      // Meshes without a positive mass stay off the list, and ShareMasses then leaves their
      // geometries at 0.
      if (mass > 0.0f) m_massiveMeshes.push_back(index);
    }
  }
  // Covers attached meshes without an XML element too, and comes after the elements have been
  // applied.
  for (int32_t i = 0; i < m_meshCount; ++i) {
    Mesh& mesh = m_meshes[static_cast<size_t>(i)];
    if (mesh.IsAttached()) mesh.InitSoftwareVertices();
  }
  return true;
}

bool cGameModel::LoadGeometries(cmn::XmlFile* file, cmn::XmlNode* root, bool hasRoot) {
  m_geometryCount = GetI32(m_binData, 8);
  // Leaves the geometry arrays null and skips the "Physics" element altogether, so
  // LoadPhysicsFromXml is not called.
  if (m_geometryCount == 0) return true;
  m_geometryBone = MakeArray<int32_t>(m_geometryCount, -1);
  m_geometryPart = MakeArray<int32_t>(m_geometryCount, -1);
  m_geometryMass = MakeArray<float>(m_geometryCount, 0.0f);
  m_geometries.reset(new (std::nothrow) Geometry[static_cast<size_t>(m_geometryCount)]);
  if (!m_geometryBone || !m_geometryPart || !m_geometryMass || !m_geometries) return false;

  // Same chain of size and block as in the mesh area.
  size_t at = Offset(40);
  const CStr fallback("Default");
  for (int32_t i = 0; i < m_geometryCount; ++i) {
    const size_t size = static_cast<size_t>(GetI32(m_binData, at));
    Geometry& geometry = m_geometries[static_cast<size_t>(i)];
    if (size > 0 && geometry.LoadBlock(m_name, m_binData + at + 4, size) && !GeometryBonesFit(geometry)) {
      Say("[Model error] " + std::string(m_name.c_str()) + ": geometry " + std::to_string(i) +
          " names a bone beyond the skeleton's " + std::to_string(GetBoneCount()));
      geometry.~Geometry();
      new (&geometry) Geometry();
    }
    // Follows the possible rebuild, so empty and replaced geometries get a material name as well.
    geometry.SetMaterialName(fallback);
    at += 4 + size;
  }

  ref_ptr<cmn::XmlNode> physics(file->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> geometries(file->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> element(file->CreateNode(0, nullptr));
  if (!hasRoot || !physics || !geometries || !element || !model_xml::FirstElement(root, physics.get(), "Physics"))
    return true;
  if (model_xml::FirstElement(physics.get(), geometries.get(), "Geometries")) {
    for (bool more = model_xml::FirstElement(geometries.get(), element.get(), "Geometry"); more;
         more = model_xml::NextElement(element.get(), "Geometry")) {
      const int index = ReadIntAttribute(element.get(), "index", -1);
      if (index < 0 || index >= m_geometryCount) continue;
      Geometry& geometry = m_geometries[static_cast<size_t>(index)];
      geometry.ReadXml(file, element.get());
      // This link decides both the material, taken here, and the mass, given out in ShareMasses.
      // Without a valid mesh index the geometry keeps the name it has and receives no share.
      const int mesh = ReadIntAttribute(element.get(), "materialFromMeshIndex", -1);
      if (mesh < 0 || mesh >= m_meshCount) continue;
      CStr material;
      GetMeshPhysicsMaterial(material, mesh);
      geometry.SetMaterialName(material);
      geometry.SetMaterialMeshIndex(mesh);
      m_materialGeometries.push_back(index);
    }
  }
  // The geometries have their materials by now, but their masses are still 0, because LoadFromXml
  // calls ShareMasses afterwards.
  LoadPhysicsFromXml(file, physics.get());
  return true;
}

// Turns the geometry-to-mesh links round into one list per mesh, then splits each mesh's mass
// evenly: mass 12 over 3 geometries gives 4 each. The lists are built even without geometries, so
// GetMeshGeometries returns an empty list for a valid mesh instead of null.
void cGameModel::ShareMasses() {
  m_meshGeometries.assign(static_cast<size_t>(m_meshCount), {});
  for (int32_t mesh = 0; mesh < m_meshCount; ++mesh) {
    for (int g : m_materialGeometries) {
      if (m_geometries[static_cast<size_t>(g)].GetMaterialMeshIndex() == mesh)
        m_meshGeometries[static_cast<size_t>(mesh)].push_back(g);
    }
  }
  if (m_geometryCount == 0) return;
  for (int mesh : m_massiveMeshes) {
    const std::vector<int>& owned = m_meshGeometries[static_cast<size_t>(mesh)];
    // Avoids a division by zero; the mass of such a mesh goes to no geometry.
    if (owned.empty()) continue;
    const float share = m_meshMass[static_cast<size_t>(mesh)] / static_cast<float>(owned.size());
    for (int g : owned) m_geometryMass[static_cast<size_t>(g)] = share;
  }
}

// Compares case-sensitively from index 0 up, so the lowest index wins among equal names.
int cGameModel::FindMeshByName(const CStr& name) const {
  CStr own;
  for (int32_t i = 0; i < m_meshCount; ++i) {
    m_meshes[static_cast<size_t>(i)].GetName(own);
    if (std::strcmp(own.c_str(), name.c_str()) == 0) return i;
  }
  return -1;
}

int cGameModel::FindGeometryByName(const CStr& name) const {
  CStr own;
  for (int32_t i = 0; i < m_geometryCount; ++i) {
    m_geometries[static_cast<size_t>(i)].GetName(own);
    if (std::strcmp(own.c_str(), name.c_str()) == 0) return i;
  }
  return -1;
}

// Gives "Default" for an index out of range, a mesh without a default material, or when there is
// no material manager.
void cGameModel::GetMeshPhysicsMaterial(CStr& out, int mesh) const {
  const Mesh* m = GetMesh(mesh);
  MaterialManager* materials = MaterialManager::Get();
  const int material = m ? m->GetDefaultMaterial() : -1;
  if (material == -1 || !materials) {
    out = "Default";
    return;
  }
  out = materials->GetAiMaterialName(material);
}

// The kind sits above the 24 index bits: mesh 5 is simply 5, geometry 5 is 5 + 16777216 =
// 16777221. Anything that does not exist in this model gives -1.
int cGameModel::MakePartId(int kind, int index) const {
  // An index of 16777216 or more would spill into the bits of the kind.
  if (index < 0 || index >= (1 << 24)) return -1;
  if (kind == kPartMesh && index < m_meshCount) return index;
  if (kind == kPartGeometry && index < m_geometryCount) return index | (kPartGeometry << 24);
  return -1;
}

int cGameModel::GetMeshIndexFromPartId(int part) const {
  const int index = part & 0xFFFFFF;
  // GetPartKind maps -1 to 255, so the invalid id is refused although its low bits look like index
  // 16777215.
  return GetPartKind(part) == kPartMesh && index < m_meshCount ? index : -1;
}

int cGameModel::GetGeometryIndexFromPartId(int part) const {
  const int index = part & 0xFFFFFF;
  return GetPartKind(part) == kPartGeometry && index < m_geometryCount ? index : -1;
}

// Records have a fixed size, so record 2 starts 152 bytes into the area. The count is 0 without an
// image, which keeps a null m_binData from being used.
const uint8_t* cGameModel::FileAnimationRecord(int i) const {
  if (i < 0 || i >= GetFileAnimationCount()) return nullptr;
  return m_binData + Offset(52) + kAnimationRecordSize * static_cast<size_t>(i);
}

float cGameModel::GetFileAnimationLength(int i) const {
  const uint8_t* record = FileAnimationRecord(i);
  // The length directly follows the 72 bytes reserved for the name.
  return record ? GetF32(record, kAnimationNameSize) : 0.0f;
}

int cGameModel::FindFileAnimation(const CStr& name) const {
  // An empty name finds nothing, even if a record's own name is empty.
  if (name.IsEmpty()) return -1;
  for (int i = 0; i < GetFileAnimationCount(); ++i) {
    if (std::strcmp(reinterpret_cast<const char*>(FileAnimationRecord(i)), name.c_str()) == 0) return i;
  }
  return -1;
}

// Takes a combined index: with 10 skeleton animations, 12 means file record 2. A negative index
// stays negative after the subtraction and gives 0.
float cGameModel::GetAnimationLength(int animation) const {
  const int skeletal = m_skeleton.GetAnimationCount();
  if (animation >= 0 && animation < skeletal) return m_skeleton.GetAnimationLength(animation);
  return GetFileAnimationLength(animation - skeletal);
}

int cGameModel::GetAnimationFrameCount(int animation) const { return m_skeleton.GetAnimationFrameCount(animation); }

void cGameModel::GetAnimationName(CStr& out, int animation) const {
  const int skeletal = m_skeleton.GetAnimationCount();
  if (animation >= 0 && animation < skeletal) {
    m_skeleton.GetAnimationName(out, animation);
    return;
  }
  const uint8_t* record = FileAnimationRecord(animation - skeletal);
  // A record begins with its NUL-terminated name, so its address serves as the string.
  out = record ? reinterpret_cast<const char*>(record) : "";
}

// A skeleton animation hides a file animation of the same name. A file index is moved up into the
// combined space: record 2 behind 10 skeleton animations gives 12.
int cGameModel::FindAnimation(const CStr& name) const {
  if (name.IsEmpty()) return -1;
  const int skeletal = m_skeleton.FindAnimation(name);
  if (skeletal >= 0) return skeletal;
  const int file = FindFileAnimation(name);
  return file >= 0 ? m_skeleton.GetAnimationCount() + file : -1;
}

}  // namespace tln
