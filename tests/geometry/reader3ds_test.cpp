// The 3DS import: real files (written by assimp from the OBJ sources beside them, and by
// lib3ds) read as lib3ds reads them, the import's messages and lists, and refused files.
#include <gtest/gtest.h>
#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/random.h"
#include "geometry/Reader3ds.h"
#include "geometry/TriangleList.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/file_read.h"
#include "tests/support/temp_folder.h"

namespace {

using geometry_test::StdoutOf;

std::string Fixture(const std::string& name) {
  return tln_test::DataPath("geometry/3ds/" + name);
}

// Our reader against lib3ds: the same meshes (lib3ds sorts them, and the materials, by name),
// vertices, faces, first-face materials and diffuse colours.
void ExpectAsLib3ds(const std::string& path, bool compareShininess) {
  SCOPED_TRACE(path);
  L3DS ours;
  // ASSERT_ leaves only this function when it fails, so the calling test still goes on to its next
  // file.
  ASSERT_TRUE(ours.LoadFile(path.c_str())) << ours.GetError();
  Lib3dsFile* theirs = lib3ds_file_load(path.c_str());
  ASSERT_NE(theirs, nullptr);
  int theirMeshes = 0;
  // lib3ds keeps meshes and materials as linked lists, so the counts come from walking them.
  for (Lib3dsMesh* m = theirs->meshes; m; m = m->next) ++theirMeshes;
  int theirMaterials = 0;
  for (Lib3dsMaterial* m = theirs->materials; m; m = m->next) ++theirMaterials;
  EXPECT_EQ(ours.GetMeshCount(), static_cast<uint32_t>(theirMeshes));
  EXPECT_EQ(ours.GetMaterialCount(), static_cast<uint32_t>(theirMaterials));
  for (uint32_t i = 0; i < ours.GetMaterialCount(); ++i) {
    const LMaterial& m = ours.GetMaterial(i);
    // Looked up by name, not by index: lib3ds holds its lists sorted by name, while index i here
    // follows our reader's own order.
    Lib3dsMaterial* t = lib3ds_file_material_by_name(theirs, m.name.c_str());
    ASSERT_NE(t, nullptr) << m.name;
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(m.diffuse[k], t->diffuse[k]) << m.name;
    if (compareShininess) {
      EXPECT_FLOAT_EQ(m.shininess, t->shininess) << m.name;
    }
  }
  for (uint32_t i = 0; i < ours.GetMeshCount(); ++i) {
    const LMesh& m = ours.GetMesh(i);
    SCOPED_TRACE(m.GetName());
    Lib3dsMesh* t = lib3ds_file_mesh_by_name(theirs, m.GetName().c_str());
    ASSERT_NE(t, nullptr);
    // Both counts must agree before the loops below, which index both readers' arrays up to the
    // lib3ds count.
    ASSERT_EQ(m.GetVertexCount(), t->points);
    ASSERT_EQ(m.GetFaceCount(), t->faces);
    for (uint32_t v = 0; v < t->points; ++v) {
      // Compared exactly, without a tolerance: both readers should hand over the same floats as
      // stored in the file.
      EXPECT_EQ(m.GetVertex(v).x, t->pointL[v].pos[0]);
      EXPECT_EQ(m.GetVertex(v).y, t->pointL[v].pos[1]);
      EXPECT_EQ(m.GetVertex(v).z, t->pointL[v].pos[2]);
    }
    for (uint32_t f = 0; f < t->faces; ++f) {
      EXPECT_EQ(m.GetFace(f).a, t->faceL[f].points[0]);
      EXPECT_EQ(m.GetFace(f).b, t->faceL[f].points[1]);
      EXPECT_EQ(m.GetFace(f).c, t->faceL[f].points[2]);
    }
    // faceL[0] exists only in a mesh with faces. lib3ds marks a face without material by an empty
    // name, our reader by kNoMaterial, so the two cases are checked apart. The index is held
    // against the material count before it is used to fetch the name.
    if (t->faces > 0) {
      const std::string theirs0 = t->faceL[0].material;
      if (theirs0.empty()) {
        EXPECT_EQ(m.GetFirstFaceMaterial(), LMesh::kNoMaterial);
      } else {
        ASSERT_LT(m.GetFirstFaceMaterial(), ours.GetMaterialCount());
        EXPECT_EQ(ours.GetMaterial(m.GetFirstFaceMaterial()).name, theirs0);
      }
    }
  }
  lib3ds_file_free(theirs);
}

// Shininess is compared only for the two files that tln_make_3ds_fixtures writes; in
// no_materials.3ds there is no material, so the flag has no effect there.
TEST(Reader3ds, ReadsRealFilesAsLib3dsDoes) {
  ExpectAsLib3ds(Fixture("two_objects.3ds"), false);
  ExpectAsLib3ds(Fixture("one_object.3ds"), false);
  ExpectAsLib3ds(Fixture("materials.3ds"), true);
  ExpectAsLib3ds(Fixture("no_materials.3ds"), true);
}

// The OBJ source's objects, each as the corner positions of its faces in order.
std::vector<std::vector<CVector>> ObjTriangles(const std::string& path) {
  std::ifstream in(path);
  // One vertex table for the whole file: OBJ indices count on across objects and do not restart at
  // each "o" line.
  std::vector<CVector> vertices;
  std::vector<std::vector<CVector>> objects;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind == "o") {
      objects.emplace_back();
    } else if (kind == "v") {
      CVector v;
      s >> v.x >> v.y >> v.z;
      vertices.push_back(v);
    } else if (kind == "f") {
      // Reads three plain indices, as in "f 1 2 3". A form with slashes would make the next
      // extraction fail and leave index at 0, and at() would then throw. An "o" line has to come
      // before the first face, because back() needs an object to add to.
      for (int k = 0; k < 3; ++k) {
        size_t index = 0;
        s >> index;
        // OBJ indices start at 1, the vector at 0.
        objects.back().push_back(vertices.at(index - 1));
      }
    }
  }
  return objects;
}

TEST(Import3ds, AssimpFilesGiveTheObjSourcesTriangles) {
  for (const char* name : {"two_objects", "one_object"}) {
    SCOPED_TRACE(name);
    const std::vector<std::vector<CVector>> obj = ObjTriangles(Fixture(std::string(name) + ".obj"));
    aTriangleListList lists;
    // The capture only keeps the import's messages out of the test output. A failed ASSERT_ in the
    // lambda leaves the lambda, not the test; the count check after it then stops the test if the
    // lists do not match.
    StdoutOf([&] { ASSERT_TRUE(lists.Import3ds(Fixture(std::string(name) + ".3ds").c_str())); });
    ASSERT_EQ(lists.GetCount(), obj.size());
    for (size_t i = 0; i < obj.size(); ++i) {
      // obj[i] is flat, with three positions a face, so position j belongs to triangle j / 3,
      // corner j % 3: j = 4 is corner 1 of triangle 1.
      ASSERT_EQ(lists.lists[i].GetCount() * 3, obj[i].size());
      for (size_t j = 0; j < obj[i].size(); ++j) {
        const aTriangle& t = lists.lists[i].triangles[j / 3];
        geometry_test::ExpectEqual(t.corners[j % 3].position, obj[i][j]);
        geometry_test::ExpectEqual(t.corners[j % 3].normal, CVector());
      }
      EXPECT_EQ(lists.lists[i].tag, 0);
    }
  }
}

// Compares the whole output, so wording, order and number format all count. The kr value is half
// the material's shininess: "red" has 0.5 and prints 0.25, "sea" has 0.2 and prints 0.1. The mesh
// number counts the file's meshes, not the lists: in materials.3ds mesh 3 ends up as list 2, since
// mesh 1 adds none.
TEST(Import3ds, MessagesNameCountsAndFirstFaceMaterials) {
  struct Case {
    const char* file;
    const char* out;
    std::vector<unsigned> listSizes;
  } cases[] = {
      // assimp's file holds its default material first, then one per OBJ material.
      {"two_objects.3ds",
       "**3DS: Anzahl Meshes: 2\n**3DS: Anzahl Materialien: 3\nMesh: 0 Matnum = 1 kr= 0.25\nr=1, g=0, b=0, a=1\n"
       "Mesh: 1 Matnum = 2 kr= 0.05\nr=0, g=0, b=1, a=1\n",
       {2, 1}},
      {"one_object.3ds", "**3DS: Anzahl Meshes: 1\n**3DS: Anzahl Materialien: 1\nMesh: 0 Matnum = 0 kr= 0\n"
                         "r=0.6, g=0.6, b=0.6, a=1\n",
       {4}},
      // The faceless mesh (1) adds no list; mesh 2's first face has no material.
      {"materials.3ds",
       "**3DS: Anzahl Meshes: 4\n**3DS: Anzahl Materialien: 2\nMesh: 0 Matnum = 0 kr= 0.25\nr=1, g=0, b=0, a=1\n"
       "Mesh: 3 Matnum = 1 kr= 0.1\nr=0, g=1, b=0.2, a=1\n",
       {2, 1, 1}},
      {"no_materials.3ds", "**3DS: Anzahl Meshes: 1\n**3DS: Anzahl Materialien: 0\n", {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    aTriangleListList lists;
    EXPECT_EQ(StdoutOf([&] { EXPECT_TRUE(lists.Import3ds(Fixture(c.file).c_str())); }), c.out);
    std::vector<unsigned> sizes;
    for (const aTriangleList& l : lists.lists) sizes.push_back(l.GetCount());
    EXPECT_EQ(sizes, c.listSizes);
  }
  aTriangleListList plain;
  StdoutOf([&] { plain.Import3ds(Fixture("no_materials.3ds").c_str()); });
  // Face 3 of the fixture is {5, 6, 7}, and its point 7 is (2, 3, 2): this shows that both the
  // face order and the corner order survive the import.
  const aTriangle& t = plain.lists[0].triangles[3];
  geometry_test::ExpectEqual(t.corners[2].position, CVector(2, 3, 2));
  EXPECT_EQ(t.edgeA + t.edgeB + t.edgeC, 0.0f);
}

// The expected number is the 21st after seeding with 99999: materials.3ds has four meshes, and
// five draws for each make 20. The mesh without faces draws too, although it adds no list. Code
// that draws from the generator after an import depends on this count.
TEST(Import3ds, SeedsTheGeneratorAndDrawsFiveAMesh) {
  tln::SRand(99999);
  for (int i = 0; i < 20; ++i) tln::Rand();
  const int expected = tln::Rand();
  // Puts the generator in a different state first, so that the match below shows the import
  // seeding it itself.
  tln::SRand(1);
  aTriangleListList lists;
  StdoutOf([&] { lists.Import3ds(Fixture("materials.3ds").c_str()); });
  EXPECT_EQ(tln::Rand(), expected);
}

// A 3DS chunk: id, body bytes, children; `length` replaces the computed length when set.
struct Chunk {
  // The defaults let a chunk be written as a short brace list, such as {0x0030, U16(40)}, and
  // nested chunks as a list of such lists.
  Chunk(uint16_t i, std::string b = {}, std::vector<Chunk> c = {}, long n = -1)
      : id(i), body(std::move(b)), children(std::move(c)), length(n) {}

  uint16_t id;
  std::string body;
  std::vector<Chunk> children;
  // -1 means computed. Any value from 0 up goes into the header as it is, even one that is wrong.
  long length;

  // Serialises depth first: header, own body, then children. The length counts the 6 header bytes
  // as well, and id and length are little-endian. {0x0030, U16(40)} becomes 30 00, 08 00 00 00, 28
  // 00. A replaced length changes only this chunk's header; the bytes written stay the same, and
  // the parents still compute their lengths from them.
  std::string Bytes() const {
    std::string inner = body;
    for (const Chunk& c : children) inner += c.Bytes();
    const uint32_t n = length >= 0 ? static_cast<uint32_t>(length) : static_cast<uint32_t>(inner.size() + 6);
    std::string out;
    out += static_cast<char>(id & 0xFF);
    out += static_cast<char>(id >> 8);
    for (int k = 0; k < 4; ++k) out += static_cast<char>((n >> (8 * k)) & 0xFF);
    return out + inner;
  }
};

std::string U16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Copies the float's bytes in the host's order, which matches the file format on a little-endian
// machine.
std::string F32(float f) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &f, 4);
  return s;
}

// Adds the zero explicitly, because a std::string made from a literal leaves it out.
std::string Name(const char* text) { return std::string(text) + '\0'; }

// One material "m" and one object "obj" of three vertices and one face in material "m".
struct Good {
  // 12 body bytes and the 6 of the header make a length of 18.
  Chunk colour{0x0010, F32(1) + F32(0.5f) + F32(0)};
  Chunk percent{0x0030, U16(40)};
  Chunk materialName{0xA000, Name("m")};
  Chunk points{0x4110, U16(3) + F32(0) + F32(0) + F32(0) + F32(1) + F32(0) + F32(0) + F32(0) + F32(1) + F32(0)};
  // The material's name, the number of faces it covers, then their indices.
  Chunk group{0x4130, Name("m") + U16(1) + U16(0)};
  // The count, then three vertex indices and a flags word for the face, two bytes each: the third
  // index is at byte 6. Kept as a body only, since Bytes() adds the group as the chunk's child.
  std::string faces = U16(1) + U16(0) + U16(1) + U16(2) + U16(0);
  std::vector<Chunk> extraInMesh, extraInEditor;
  // Number of additional 0x4D4D chunks put around the editor chunk, besides the outermost one.
  int nesting = 0;

  // Puts the tree together from the fields at each call, so a test changes a field first and then
  // asks for the bytes. The material precedes the object whose group names it, and the extra
  // chunks come after the regular ones of their level.
  std::string Bytes() const {
    Chunk material{0xAFFF, "", {materialName, {0xA020, "", {colour}}, {0xA040, "", {percent}}}};
    Chunk mesh{0x4100, "", {points, {0x4120, faces, {group}}}};
    mesh.children.insert(mesh.children.end(), extraInMesh.begin(), extraInMesh.end());
    Chunk editor{0x3D3D, "", {material, {0x4000, Name("obj"), {mesh}}}};
    editor.children.insert(editor.children.end(), extraInEditor.begin(), extraInEditor.end());
    for (int i = 0; i < nesting; ++i) editor = Chunk{0x4D4D, "", {editor}};
    return Chunk{0x4D4D, "", {editor}}.Bytes();
  }
};

TEST(Reader3ds, ReadsTheChunksItNeedsAndSkipsTheRest) {
  Good good;
  // Unknown chunks at each level, one of them holding bytes that are no chunks at all.
  good.extraInMesh.push_back({0x4160, std::string(48, '\x7f')});
  // Three bytes are too few for a chunk header, so a reader that looked for children in this
  // unknown chunk would refuse the file.
  good.extraInEditor.push_back({0x1234, "\xff\xff\xff"});
  good.nesting = 3;
  const std::string bytes = good.Bytes();
  L3DS file;
  ASSERT_TRUE(file.LoadBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) << file.GetError();
  ASSERT_EQ(file.GetMeshCount(), 1u);
  ASSERT_EQ(file.GetMaterialCount(), 1u);
  EXPECT_EQ(file.GetMesh(0).GetName(), "obj");
  EXPECT_EQ(file.GetMesh(0).GetFaceCount(), 1u);
  EXPECT_EQ(file.GetMesh(0).GetFace(0).c, 2u);
  EXPECT_EQ(file.GetMesh(0).GetVertex(2).y, 1.0f);
  EXPECT_EQ(file.GetMesh(0).GetFirstFaceMaterial(), 0u);
  EXPECT_FLOAT_EQ(file.GetMaterial(0).diffuse[1], 0.5f);
  // The percentage 40 is read as the fraction 0.4.
  EXPECT_FLOAT_EQ(file.GetMaterial(0).shininess, 0.4f);
}

// One way to break a Good file: spoil changes a fresh copy, and reason is a part of the error text
// the reader must then give.
struct BadCase {
  const char* what;
  std::function<void(Good&)> spoil;
  const char* reason;
};

// Each case breaks one thing, and the reader must name it and keep nothing. The material is
// complete before the mesh is reached, so the mesh cases also show that what was already read is
// dropped.
TEST(Reader3ds, RefusesBrokenFilesWhole) {
  // The numbers are chosen to just miss. The colour chunk is 18 bytes long, so 19 passes the end
  // of its parent. Four vertices need 50 bytes where the chunk body has 38. The face count has to
  // be 3, not 2: the face body is 10 bytes and the group chunk behind it 12, so two faces (18
  // bytes) would still fit in the 22, while three need 26.
  const BadCase cases[] = {
      {"chunk length below 6", [](Good& g) { g.percent.length = 5; }, "chunk length below 6"},
      {"chunk past its parent", [](Good& g) { g.colour.length = 19; }, "chunk runs past its parent"},
      {"chunk cut in its header", [](Good& g) { g.extraInEditor.push_back({0x4000, Name("x") + "ab"}); },
       "chunk header cut off by its parent"},
      {"vertex count past its chunk", [](Good& g) { g.points.body.replace(0, 2, U16(4)); },
       "vertex count past its chunk"},
      {"vertex chunk without count", [](Good& g) { g.points.body = "\x01"; }, "vertex chunk without its count"},
      {"face count past its chunk", [](Good& g) { g.faces.replace(0, 2, U16(3)); }, "face count past its chunk"},
      {"group count past its chunk", [](Good& g) { g.group.body = Name("m") + U16(2) + U16(0); },
       "material group count past its chunk"},
      {"face index at the vertex count", [](Good& g) { g.faces.replace(6, 2, U16(3)); },
       "a face names a vertex past the vertex count"},
      {"group names a face past the faces", [](Good& g) { g.group.body = Name("m") + U16(1) + U16(1); },
       "material group names a face past the face count"},
      {"object name unterminated", [](Good& g) { g.extraInEditor.push_back({0x4000, "obj"}); },
       "name without its terminating zero"},
      {"material name unterminated", [](Good& g) { g.materialName.body = "m"; }, "name without its terminating zero"},
      {"group name unterminated", [](Good& g) { g.group.body = "mmm"; }, "name without its terminating zero"},
      {"colour too short", [](Good& g) { g.colour.body = F32(1); }, "colour chunk shorter than its values"},
      {"percentage too short", [](Good& g) { g.percent.body = "\x01"; }, "percentage chunk shorter than its value"},
      {"scene chunks nested too deep", [](Good& g) { g.nesting = L3DS::kMaxDepth; }, "scene chunks nested too deep"},
  };
  tln_test::TempFolder folder("Tln3ds_");
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Good g;
    c.spoil(g);
    const std::string bytes = g.Bytes();
    L3DS file;
    EXPECT_FALSE(file.LoadBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_NE(file.GetError().find(c.reason), std::string::npos) << file.GetError();
    EXPECT_EQ(file.GetMeshCount() + file.GetMaterialCount(), 0u);

    const std::string path = folder / "bad.3ds";
    folder.Put("bad.3ds", bytes);
    // The same bytes again through the import: whatever the reason, it prints one general message
    // and leaves the list that was there, with its triangle, untouched.
    aTriangleListList lists;
    lists.lists.push_back(geometry_test::ListOf({aTriangle()}));
    EXPECT_EQ(StdoutOf([&] { EXPECT_FALSE(lists.Import3ds(path.c_str())); }), "Error opening 3d model file!\n");
    ASSERT_EQ(lists.GetCount(), 1u);
    EXPECT_EQ(lists.lists[0].GetCount(), 1u);
  }
  // One level less than the limit still reads.
  Good deep;
  // Together with the outermost one this gives kMaxDepth - 1 chunks of 0x4D4D around the editor
  // chunk, two fewer than in the refused case above.
  deep.nesting = L3DS::kMaxDepth - 2;
  const std::string bytes = deep.Bytes();
  L3DS file;
  EXPECT_TRUE(file.LoadBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) << file.GetError();
}

TEST(Import3ds, UnreadableFilesKeepTheLists) {
  tln_test::TempFolder folder("Tln3ds_");
  const std::string good = Good().Bytes();
  // With its last byte gone, the file is shorter than the length in its outermost header.
  folder.Put("short.3ds", good.substr(0, good.size() - 1));
  folder.Put("tiny.3ds", "MM\x06");
  folder.Put("empty.3ds", "");
  folder.Put("other.3ds", "\x3d\x3d\x06\x00\x00\x00");
  // Bytes after the end of the outermost chunk do not matter: this file is imported further down.
  folder.Put("long.3ds", good + std::string("trailing bytes"));
  for (const std::string& path : {folder / "missing.3ds", folder.path(), folder / "short.3ds", folder / "tiny.3ds",
                                  folder / "empty.3ds", folder / "other.3ds"}) {
    SCOPED_TRACE(path);
    aTriangleListList lists;
    // An empty list put in beforehand shows that a failed import neither clears nor adds to the
    // lists.
    lists.lists.emplace_back();
    EXPECT_EQ(StdoutOf([&] { EXPECT_FALSE(lists.Import3ds(path.c_str())); }), "Error opening 3d model file!\n");
    EXPECT_EQ(lists.GetCount(), 1u);
  }
  // A FIFO in the file's place is refused at once, not read until a writer comes.
  const std::string fifo = folder / "fifo.3ds";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  L3DS piped;
  EXPECT_FALSE(piped.LoadFile(fifo.c_str()));
  EXPECT_NE(piped.GetError().find("not a regular file"), std::string::npos) << piped.GetError();
  // Used for two imports: the refused FIFO leaves it empty, then long.3ds adds its one mesh.
  aTriangleListList lists;
  EXPECT_EQ(StdoutOf([&] { EXPECT_FALSE(lists.Import3ds(fifo.c_str())); }), "Error opening 3d model file!\n");
  StdoutOf([&] { EXPECT_TRUE(lists.Import3ds((folder / "long.3ds").c_str())); });
  EXPECT_EQ(lists.GetCount(), 1u);
  L3DS file;
  // A null path or a null buffer, even with a size above 0, is answered with false.
  EXPECT_FALSE(file.LoadFile(nullptr));
  EXPECT_FALSE(file.LoadBuffer(nullptr, 10));
}

}  // namespace
