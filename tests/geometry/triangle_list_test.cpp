// Triangle measures, bounds, the instance registries with their start-up row, and the
// triangle-list file.
#include <gtest/gtest.h>
#include <libbinio/binstr.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/StaticInit.h"
#include "geometry/MemRegistry.h"
#include "geometry/TriangleList.h"
#include "tests/geometry/geometry_support.h"

namespace {

using geometry_test::ExpectEqual;
using geometry_test::ExpectNear;
using geometry_test::ListOf;
using geometry_test::Triangle;

// The normal is left at its default, because the measures checked below depend on corner
// positions.
Vertex At(float x, float y, float z) { return Vertex{CVector(x, y, z), CVector()}; }

TEST(TriangleMeasures, RightTriangleAndDegenerateOne) {
  aTriangle t;
  t.Set(At(0, 0, 0), At(1, 0, 0), At(0, 1, 0));
  // edgeA joins the second and third corners, here (1,0,0) to (0,1,0), so it is the hypotenuse;
  // the other two are the legs.
  EXPECT_FLOAT_EQ(t.edgeA, std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(t.edgeB, 1.0f);
  EXPECT_FLOAT_EQ(t.edgeC, 1.0f);
  EXPECT_FLOAT_EQ(t.GetArea(), 0.5f);
  // In a right triangle the circumcentre is the midpoint of the hypotenuse, so the radius is half
  // of edgeA.
  ExpectNear(t.GetCircumcenter(), CVector(0.5f, 0.5f, 0.0f));
  EXPECT_FLOAT_EQ(t.GetCircumradius(), std::sqrt(2.0f) / 2.0f);
  // Inradius of a right triangle: (leg + leg - hypotenuse) / 2, about 0.293. The legs lie on the
  // axes, so the incentre is r away from both.
  const float r = (2.0f - std::sqrt(2.0f)) / 2.0f;
  EXPECT_FLOAT_EQ(t.GetInradius(), r);
  ExpectNear(t.GetIncenter(), CVector(r, r, 0.0f));
  ExpectNear(t.GetCentroid(), CVector(1.0f / 3, 1.0f / 3, 0.0f));
  ExpectNear(t.GetBarycentric(t.GetCentroid()), CVector(1.0f / 3, 1.0f / 3, 1.0f / 3));
  // Unsigned areas: outside the triangle the triple is not signed.
  ExpectNear(t.GetBarycentric(CVector(1, 1, 0)), CVector(1, 1, -1));
  // The weights apply to the corners in order: 0.25 * (0,0,0) + 0.5 * (1,0,0) + 0.25 * (0,1,0).
  ExpectNear(t.FromBarycentric(0.25f, 0.5f, 0.25f), CVector(0.5f, 0.25f, 0.0f));

  // All corners coincide, so area and edges are 0 and the usual formulas would divide by zero. The
  // centres must come out as a default CVector, not as NaN and not as the point itself.
  aTriangle point;
  point.Set(At(2, 2, 2), At(2, 2, 2), At(2, 2, 2));
  EXPECT_EQ(point.GetArea(), 0.0f);
  EXPECT_EQ(point.GetCircumradius(), 0.0f);
  EXPECT_EQ(point.GetInradius(), 0.0f);
  ExpectEqual(point.GetCircumcenter(), CVector());
  ExpectEqual(point.GetIncenter(), CVector());
  ExpectEqual(point.GetBarycentric(CVector(2, 2, 2)), CVector());

  // Only Set computes the edges: a triangle built otherwise has none.
  EXPECT_EQ(Triangle(CVector(0, 0, 0), CVector(1, 0, 0), CVector(0, 1, 0)).GetCircumradius(), 0.0f);
}

struct BoundsCase {
  const char* what;
  std::vector<aTriangle> triangles;
  bool pad, roundOut;
  CVector min, max;
};

TEST(TriangleListBounds, PadAndRoundOut) {
  // Limits are x 0.5 to 3, y 2 to 2.5 and z -2.5 to -1, mixing whole and fractional values on both
  // sides of zero. The upper z shows the order of the steps: -1 stays when only rounded, but
  // padded to -0.999999 it rounds up to 0.
  const aTriangle span = Triangle(CVector(0.5f, 2, -2.5f), CVector(3.0f, 2, -1), CVector(1, 2.5f, -2));
  const BoundsCase cases[] = {
      {"empty", {}, false, false, CVector(1e20f, 1e20f, 1e20f), CVector(-1e20f, -1e20f, -1e20f)},
      {"as is", {span}, false, false, CVector(0.5f, 2, -2.5f), CVector(3, 2.5f, -1)},
      // 0.5 goes to -1 and -2.5 to -4 (floor - 1); integers stay.
      {"rounded", {span}, false, true, CVector(-1, 2, -4), CVector(3, 3, -1)},
      // Padding first: 3.000001 rounds up to 4, 1.999999 down to 0.
      {"padded and rounded", {span}, true, true, CVector(-1, 0, -4), CVector(4, 3, 0)},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.what);
    aTriangleList list;
    list.triangles = c.triangles;
    CVector min, max;
    list.GetBounds(min, max, c.pad, c.roundOut);
    ExpectEqual(min, c.min);
    ExpectEqual(max, c.max);
  }
  aTriangleList empty;
  EXPECT_EQ(empty.GetCount(), 0u);
  // The inverted limits are the starting values of a min/max search, so the first corner folded in
  // replaces them.
  ExpectEqual(empty.GetMin(), CVector(1e20f, 1e20f, 1e20f));
  ExpectEqual(empty.GetMax(), CVector(-1e20f, -1e20f, -1e20f));

  CVector min, max;
  {
    aTriangleListList lists;
    lists.GetBounds(min, max, false, false);
    ExpectEqual(min, CVector(1e20f, 1e20f, 1e20f));
    ExpectEqual(max, CVector(-1e20f, -1e20f, -1e20f));
    lists.lists.push_back(ListOf({span}));
    // An empty list among filled ones must leave the union alone. The union is x -7.5 to 3, y 0 to
    // 9 and z -2.5 to 0, and rounding takes -7.5 to -9.
    lists.lists.push_back(aTriangleList());
    lists.lists.push_back(ListOf({Triangle(CVector(-7.5f, 9, 0), CVector(0, 0, 0), CVector(0, 0, 0))}));
    lists.GetBounds(min, max, false, true);
    ExpectEqual(min, CVector(-9, 0, -4));
    ExpectEqual(max, CVector(3, 9, 0));
  }
}

TEST(TriangleListBounds, CubeSideIsLargestSumOfMagnitudes) {
  // The sums of magnitudes are 1, 2 and 3 for x, y and z, so the side is 3. It is laid off from
  // the minimum corner, then 0.01 is added all round.
  const aTriangleList list = ListOf({Triangle(CVector(0, 0, 0), CVector(1, 2, 3), CVector(0, 1, 0))});
  CVector min, max;
  list.GetCubeBounds(min, max);
  ExpectNear(min, CVector(-0.01f, -0.01f, -0.01f));
  ExpectNear(max, CVector(3.01f, 3.01f, 3.01f));
  // |max| + |min|, not max - min: x from -2 to -1 gives a side of 3.
  const aTriangleList negative = ListOf({Triangle(CVector(-2, 0, 0), CVector(-1, 0.5f, 0.5f), CVector(-1, 0, 0.5f))});
  aTriangleListList lists;
  lists.lists.push_back(negative);
  lists.GetCubeBounds(min, max);
  ExpectNear(min, CVector(-2.01f, -0.01f, -0.01f));
  ExpectNear(max, CVector(1.01f, 3.01f, 3.01f));
}

// A snapshot of the registered addresses in registry order, so that comparing two snapshots checks
// order as well as membership.
std::vector<const void*> DefaultMemInstances() {
  std::vector<const void*> out;
  for (size_t i = 0; i < xDefaultMem::GetInstanceCount(); ++i) out.push_back(xDefaultMem::GetInstance(i));
  return out;
}

// The registry holds base-class pointers, and a base subobject need not share the address of the
// whole list, so the cast has to come before the conversion to void.
const void* Registered(const aTriangleList& list) { return static_cast<const xDefaultMem*>(&list); }

TEST(MemRegistries, ListsRegisterWhileTheyLive) {
  const std::vector<const void*> before = DefaultMemInstances();
  {
    aTriangleList a;
    a.tag = 5;
    a.triangles.push_back(Triangle(CVector(1, 2, 3), CVector(), CVector()));
    aTriangleList copy(a);
    EXPECT_EQ(copy.tag, 5);
    EXPECT_EQ(copy.GetCount(), 1u);
    std::vector<const void*> expected = before;
    expected.push_back(Registered(a));
    expected.push_back(Registered(copy));
    EXPECT_EQ(DefaultMemInstances(), expected);
    {
      // The moved-from list is still alive, so its entry stays and the new object adds its own.
      aTriangleList moved(std::move(copy));
      EXPECT_EQ(moved.GetCount(), 1u);
      expected.push_back(Registered(moved));
      EXPECT_EQ(DefaultMemInstances(), expected);
      // Assignment keeps every address where it is.
      moved = a;
      EXPECT_EQ(DefaultMemInstances(), expected);
    }
    expected.pop_back();
    EXPECT_EQ(DefaultMemInstances(), expected);
    {
      aTriangleList* source = new aTriangleList(a);
      aTriangleList survivor(*source);
      // The source is registered ahead of the survivor, so this removes an entry that is not the
      // last one.
      delete source;
      expected.push_back(Registered(survivor));
      EXPECT_EQ(DefaultMemInstances(), expected);
    }
    expected.pop_back();
    // A list of lists holds copies, each registered.
    aTriangleListList lists;
    // Growing the vector relocates its elements. The old addresses must leave the registry as the
    // new ones enter, or the count would exceed 20 more.
    for (int i = 0; i < 20; ++i) lists.lists.push_back(a);
    EXPECT_EQ(xDefaultMem::GetInstanceCount(), expected.size() + 20);
  }
  EXPECT_EQ(DefaultMemInstances(), before);
}

// The overrides are empty because the test needs just construction, copying and destruction.
class Managed : public xManagedMem {
 public:
  void MemOperation1() override {}
  void MemOperation2() override {}
};

TEST(MemRegistries, StartUpRowReportsBothListsEmpty) {
  const tln::static_init::Row* row37 = nullptr;
  for (const tln::static_init::Row& row : tln::static_init::Rows()) {
    if (row.order == 37) row37 = &row;
  }
  ASSERT_NE(row37, nullptr);
  EXPECT_STREQ(row37->owner, "geometry tools");
  // The row holds its initial value while both registries are empty, so no instance may be alive
  // at this point, not even one with static lifetime.
  ASSERT_EQ(xDefaultMem::GetInstanceCount(), 0u);
  ASSERT_EQ(xManagedMem::GetInstanceCount(), 0u);
  EXPECT_TRUE(row37->holdsInitialValue());
  {
    aTriangleList list;
    EXPECT_FALSE(row37->holdsInitialValue());
  }
  {
    // With the other registry still empty, these objects alone must change the row's answer.
    Managed managed;
    Managed copy(managed);
    EXPECT_EQ(xManagedMem::GetInstanceCount(), 2u);
    EXPECT_EQ(xManagedMem::GetInstance(1), static_cast<const xManagedMem*>(&copy));
    EXPECT_EQ(xDefaultMem::GetInstanceCount(), 0u);
    EXPECT_FALSE(row37->holdsInitialValue());
  }
  EXPECT_TRUE(row37->holdsInitialValue());
}

// A triangle whose 21 fields all differ, some of them awkward floats.
aTriangle Awkward(float base) {
  aTriangle t;
  float v = base;
  for (Vertex& c : t.corners) {
    c.position = CVector(v, v + 1, v + 2);
    // Negative zero compares equal to zero as a float, so only a comparison of bits can tell
    // whether its sign survived.
    c.normal = CVector(-v, v * 0.5f, -0.0f);
    v += 10;
  }
  // The edges are written directly instead of through Set, which would compute them from the
  // corners.
  t.edgeA = std::numeric_limits<float>::denorm_min();
  t.edgeB = std::numeric_limits<float>::infinity();
  t.edgeC = base * 3;
  return t;
}

// Lists the fields in file order: position and normal for each corner, then the edges, 3 * 6 + 3 =
// 21 floats.
std::vector<float> Fields(const aTriangle& t) {
  std::vector<float> f;
  for (const Vertex& c : t.corners) {
    for (const CVector& v : {c.position, c.normal}) f.insert(f.end(), {v.x, v.y, v.z});
  }
  f.insert(f.end(), {t.edgeA, t.edgeB, t.edgeC});
  return f;
}

uint32_t Le32(const std::vector<unsigned char>& bytes, size_t at) {
  // The top byte is cast before the shift, because it would otherwise be promoted to int and a
  // value of 0x80 or more would reach the sign bit.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Takes 264 bytes when saved: 4 for the list count, 4 + 3 * 84 for the first list and 4 for the
// empty one.
aTriangleListList TwoLists() {
  aTriangleListList lists;
  lists.lists.push_back(ListOf({Awkward(1), Awkward(2.5f), Awkward(-4)}));
  lists.lists.back().tag = 9;
  lists.lists.push_back(aTriangleList());
  return lists;
}

TEST(TriangleListFile, SavesEveryFieldLittleEndianAndLoadsItBack) {
  const aTriangleListList lists = TwoLists();
  // The buffer is larger than the output, so the stream position shows how much was really
  // written.
  std::vector<unsigned char> bytes(1000, 0xEE);
  binosstream out(bytes.data(), bytes.size());
  ASSERT_TRUE(lists.Save(out));
  ASSERT_EQ(out.pos(), 264);
  bytes.resize(264);
  EXPECT_EQ(Le32(bytes, 0), 2u);
  EXPECT_EQ(Le32(bytes, 4), 3u);
  // The three records fill bytes 8 to 259, so the empty list's triangle count follows at 260.
  EXPECT_EQ(Le32(bytes, 260), 0u);
  // Each record: the 21 floats in field order.
  for (size_t k = 0; k < 3; ++k) {
    const std::vector<float> fields = Fields(lists.lists[0].triangles[k]);
    for (size_t i = 0; i < 21; ++i) EXPECT_EQ(Le32(bytes, 8 + 84 * k + 4 * i), Bits(fields[i])) << k << " " << i;
  }

  aTriangleListList loaded;
  loaded.lists.push_back(ListOf({Awkward(100)}));
  binisstream in(bytes.data(), bytes.size());
  ASSERT_TRUE(loaded.Load(in));
  ASSERT_EQ(loaded.GetCount(), 3u);  // appended behind the list already held
  EXPECT_EQ(loaded.lists[0].GetCount(), 1u);
  ASSERT_EQ(loaded.lists[1].GetCount(), 3u);
  EXPECT_EQ(loaded.lists[2].GetCount(), 0u);
  EXPECT_EQ(loaded.lists[1].tag, 0);  // the tag is not stored
  for (size_t k = 0; k < 3; ++k) {
    const std::vector<float> expected = Fields(lists.lists[0].triangles[k]);
    const std::vector<float> actual = Fields(loaded.lists[1].triangles[k]);
    for (size_t i = 0; i < 21; ++i) EXPECT_EQ(Bits(actual[i]), Bits(expected[i])) << k << " " << i;
  }
}

TEST(TriangleListFile, LoadAppendsNothingAtTheFirstError) {
  std::vector<unsigned char> file(264);
  {
    binosstream out(file.data(), file.size());
    ASSERT_TRUE(TwoLists().Save(out));
  }
  struct Cut {
    const char* what;
    std::vector<unsigned char> bytes;
  };
  std::vector<Cut> cuts;
  // The cuts fall in the list count (0, 3), the first triangle count (4, 7), before, inside and
  // right after the first record (8, 91, 92), one byte short of the third record's end (259) and
  // in the last count (263).
  for (size_t length : {0, 3, 4, 7, 8, 8 + 83, 8 + 84, 259, 263}) {
    cuts.push_back({"cut", std::vector<unsigned char>(file.begin(), file.begin() + static_cast<long>(length))});
  }
  // Counts the bytes do not back: nothing is reserved from them.
  cuts.push_back({"list count", {0xFF, 0xFF, 0xFF, 0xFF}});
  cuts.push_back({"triangle count", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}});
  // 2^31 records of 84 bytes are a multiple of 2^32, so a byte size kept in 32 bits would wrap to
  // 0 and seem to fit.
  cuts.push_back({"triangle count 2^31", {1, 0, 0, 0, 0, 0, 0, 0x80, 1, 2, 3}});
  for (Cut& c : cuts) {
    SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.bytes.size()));
    aTriangleListList loaded;
    loaded.lists.push_back(ListOf({Awkward(7)}));
    c.bytes.push_back(0);  // a stream needs a buffer, even for no bytes
    binisstream in(c.bytes.data(), c.bytes.size() - 1);
    EXPECT_FALSE(loaded.Load(in));
    // At 263 bytes the first list is complete in the file, yet it must not be appended either.
    ASSERT_EQ(loaded.GetCount(), 1u);
    EXPECT_EQ(loaded.lists[0].GetCount(), 1u);
  }
}

TEST(TriangleListFile, SaveReportsAFailedWrite) {
  const aTriangleListList lists = TwoLists();
  // The room runs out in the list count (0, 3), before the first record (8), within the second
  // (100) and at the very last byte (263).
  for (size_t room : {0, 3, 8, 100, 263}) {
    std::vector<unsigned char> bytes(room + 1);
    binosstream out(bytes.data(), room);
    EXPECT_FALSE(lists.Save(out)) << room;
  }
  aTriangleListList none;
  unsigned char four[4];
  binosstream out(four, 4);
  // With no lists the file is just the count, and filling the buffer exactly is not an error.
  EXPECT_TRUE(none.Save(out));
  EXPECT_EQ(out.pos(), 4);
}

}  // namespace
