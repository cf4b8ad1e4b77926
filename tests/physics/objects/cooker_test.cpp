// The cooker over the Bullet layer: convex, triangle and cloth meshes cooked from model data
// (scaled, checked, refused with a line), meshes made from the cooked bytes or a caller's, and
// the held bytes that keep caller's bytes out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "physics/objects/CookerNovodex.h"
#include "tests/physics/engine/physics_fixture.h"

namespace {

using tln::cCookerNovodex;

// Two triangles over a unit square in y = 0.
const CVector kSquare[4] = {CVector(0, 0, 0), CVector(1, 0, 0), CVector(1, 0, 1), CVector(0, 0, 1)};
const int32_t kSquareTriangles[6] = {0, 1, 2, 0, 2, 3};

class Cooker : public tln_test::PhysicsTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.InitEngine(0, 0));
    ASSERT_TRUE(engine.CreateScene(false));
    engine.StartOutput(0);
    cooker = static_cast<cCookerNovodex*>(engine.GetCooker());
    ASSERT_NE(cooker, nullptr);
  }
  std::vector<uint8_t> Cooked() {
    const auto* bytes = static_cast<const uint8_t*>(cooker->GetCookedData());
    return bytes ? std::vector<uint8_t>(bytes, bytes + cooker->GetCookedSize()) : std::vector<uint8_t>();
  }
  cCookerNovodex* cooker = nullptr;
};

TEST_F(Cooker, CooksEachKindIntoBytesItsMeshesAreMadeFrom) {
  cooker->CookConvexMeshPacked(CVector(1, 1, 1), 4, kSquare, 0.0f);
  ASSERT_GT(cooker->GetCookedSize(), 0);
  NxConvexMesh* convex = cooker->CreateConvexMesh();
  ASSERT_NE(convex, nullptr);
  EXPECT_EQ(convex->getNbVertices(), 4u);
  // Made again from the same held bytes: the reader starts at their first byte each time.
  EXPECT_NE(cooker->CreateConvexMesh(), nullptr);
  cooker->ReleaseCookedData();
  EXPECT_EQ(cooker->GetCookedSize(), 0);
  EXPECT_EQ(cooker->CreateConvexMesh(), nullptr);

  cooker->CookTriangleMesh(CVector(1, 1, 1), 4, 12, kSquare, 2, 12, kSquareTriangles, 0.0f);
  NxTriangleMesh* triangles = cooker->CreateTriangleMesh();
  ASSERT_NE(triangles, nullptr);
  EXPECT_EQ(triangles->getNbVertices(), 4u);
  EXPECT_EQ(triangles->getNbTriangles(), 2u);
  EXPECT_EQ(cooker->CreateClothMesh(), nullptr) << "triangle bytes are no cloth mesh";

  const float masses[4] = {1, 2, 3, 4};
  cooker->CookClothMeshPacked(CVector(1, 1, 1), 4, kSquare, masses, nullptr, 0, 0.0f, 2, kSquareTriangles, 1);
  NxClothMesh* cloth = cooker->CreateClothMesh();
  ASSERT_NE(cloth, nullptr);
  EXPECT_EQ(cloth->getNbVertices(), 4u);
  EXPECT_EQ(cloth->getNbTriangles(), 2u);
  cooker->ReleaseCookedData();
}

TEST_F(Cooker, ScalesThePointsAndReadsThemAtTheirStride) {
  // Points 16 bytes apart, the fourth float of each a stray value.
  const float strided[8] = {1, 2, 3, 99, -1, 0, 4, 99};
  const int32_t triangle[3] = {0, 1, 0};
  cooker->CookTriangleMesh(CVector(2, 3, 4), 2, 16, strided, 1, 12, triangle, 0.0f);
  const std::vector<uint8_t> scaled = Cooked();
  const float expected[6] = {2, 6, -12, -2, 0, -16};  // physics space negates z
  cooker->CookTriangleMesh(CVector(1, 1, 1), 2, 12, expected, 1, 12, triangle, 0.0f);
  // Physics-space values cooked again at scale 1 would negate z once more: compare the points.
  ASSERT_EQ(scaled.size(), Cooked().size());
  float points[6];
  std::memcpy(points, scaled.data() + 16, sizeof points);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(points[i], expected[i]) << i;
}

TEST_F(Cooker, RefusesModelDataThatDoesNotFitWithALine) {
  const int32_t past[6] = {0, 1, 2, 0, 2, 4};
  const int32_t negative[3] = {0, -1, 2};
  const float masses[4] = {1, 1, 1, 1};
  struct Case {
    const char* name;
    int32_t vertices, pointStride, triangles, triangleStride, massStride;
    const int32_t* indices;
    const char* line;
  };
  const Case cases[] = {
      {"fits", 4, 12, 2, 12, 4, kSquareTriangles, nullptr},
      {"index past the vertices", 4, 12, 2, 12, 4, past, "a triangle index past the vertices"},
      {"negative index", 4, 12, 1, 12, 4, negative, "a triangle index past the vertices"},
      {"point stride 8", 4, 8, 2, 12, 4, kSquareTriangles, "a point stride below 12 bytes"},
      {"triangle stride 8", 4, 12, 2, 8, 4, kSquareTriangles, "a triangle stride below 12 bytes"},
      {"mass stride 2", 4, 12, 2, 12, 2, kSquareTriangles, "a mass stride below 4 bytes"},
      {"no vertices", 0, 12, 2, 12, 4, kSquareTriangles, "no points"},
      {"negative vertex count", -5, 12, 2, 12, 4, kSquareTriangles, "no points"},
      {"no triangles", 4, 12, 0, 12, 4, kSquareTriangles, "no triangles"},
      {"vertex count past 16-bit indices", 0x10000, 12, 2, 12, 4, kSquareTriangles, "too many points"},
      {"triangle count that overflows", 4, 12, 0x7FFFFFFF, 12, 4, kSquareTriangles, "too many triangles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cooker->CookClothMesh(CVector(1, 1, 1), c.vertices, c.pointStride, kSquare, c.massStride, masses, 4, nullptr, 0,
                          0.0f, c.triangles, c.triangleStride, c.indices, 0);
    EXPECT_EQ(cooker->GetCookedSize() > 0, c.line == nullptr);
    if (c.line) {
      EXPECT_TRUE(LogHas(std::string("cooker: cloth mesh not cooked: ") + c.line));
    }
    cooker->ReleaseCookedData();
  }
  // The triangle mesh's checks are the same ones.
  cooker->CookTriangleMesh(CVector(1, 1, 1), 4, 12, kSquare, 2, 12, past, 0.0f);
  EXPECT_EQ(cooker->GetCookedSize(), 0);
  EXPECT_TRUE(LogHas("cooker: triangle mesh not cooked: a triangle index past the vertices"));
  cooker->CookConvexMesh(CVector(1, 1, 1), 4, 4, kSquare, 0.0f);
  EXPECT_EQ(cooker->GetCookedSize(), 0);
  EXPECT_TRUE(LogHas("cooker: convex mesh not cooked: a point stride below 12 bytes"));
}

TEST_F(Cooker, MakesMeshesFromCallersBytesOnlyWhileItHoldsNone) {
  cooker->CookTriangleMesh(CVector(1, 1, 1), 4, 12, kSquare, 2, 12, kSquareTriangles, 0.0f);
  const std::vector<uint8_t> triangles = Cooked();
  cooker->CookClothMeshPacked(CVector(1, 1, 1), 4, kSquare, nullptr, nullptr, 0, 0.0f, 2, kSquareTriangles, 0);
  const std::vector<uint8_t> cloth = Cooked();
  // Held bytes keep the caller's out.
  EXPECT_EQ(cooker->CreateTriangleMeshFromData(triangles.data(), static_cast<int32_t>(triangles.size())), nullptr);
  EXPECT_EQ(cooker->CreateClothMeshFromData(cloth.data(), static_cast<int32_t>(cloth.size())), nullptr);
  cooker->ReleaseCookedData();
  const std::vector<uint8_t> before = triangles;
  NxTriangleMesh* mesh = cooker->CreateTriangleMeshFromData(triangles.data(), static_cast<int32_t>(triangles.size()));
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->getNbTriangles(), 2u);
  EXPECT_EQ(cooker->GetCookedSize(), 0);
  EXPECT_EQ(triangles, before);
  EXPECT_NE(cooker->CreateClothMeshFromData(cloth.data(), static_cast<int32_t>(cloth.size())), nullptr);
  // Cut bytes and bytes of another kind are refused.
  EXPECT_EQ(cooker->CreateClothMeshFromData(cloth.data(), static_cast<int32_t>(cloth.size()) - 4), nullptr);
  EXPECT_EQ(cooker->CreateClothMeshFromData(triangles.data(), static_cast<int32_t>(triangles.size())), nullptr);
  EXPECT_EQ(cooker->CreateConvexMeshFromData(nullptr, 8), nullptr);
  // The fuzz seed of a cooked cloth (behind its selector byte) is one the SDK reads.
  const std::string seed = tln_test::ReadFile(tln_test::DataPath("fuzz/fuzz_physics_records/cooked_cloth.bin"));
  ASSERT_GT(seed.size(), 1u);
  NxClothMesh* seeded = cooker->CreateClothMeshFromData(seed.data() + 1, static_cast<int32_t>(seed.size() - 1));
  ASSERT_NE(seeded, nullptr);
  EXPECT_EQ(seeded->getNbTriangles(), 1u);
}

}  // namespace
