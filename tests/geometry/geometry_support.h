#pragma once
// Helpers of the geometry tests: triangles from corner positions, vector comparisons and the
// standard output a call writes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/Kernel.h"
#include "core/maths.h"
#include "geometry/TriangleList.h"

namespace geometry_test {

inline aTriangle Triangle(const CVector& p0, const CVector& p1, const CVector& p2) {
  aTriangle t;
  t.corners[0].position = p0;
  t.corners[1].position = p1;
  t.corners[2].position = p2;
  return t;
}

inline aTriangleList ListOf(std::initializer_list<aTriangle> triangles) {
  aTriangleList list;
  list.triangles.assign(triangles.begin(), triangles.end());
  return list;
}

inline void ExpectNear(const CVector& actual, const CVector& expected, float tolerance = 1e-6f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

inline void ExpectEqual(const CVector& actual, const CVector& expected) {
  EXPECT_EQ(actual.x, expected.x);
  EXPECT_EQ(actual.y, expected.y);
  EXPECT_EQ(actual.z, expected.z);
}

// What the call writes to the standard output.
inline std::string StdoutOf(const std::function<void()>& call) {
  testing::internal::CaptureStdout();
  call();
  return testing::internal::GetCapturedStdout();
}

// Counts the blocks the kernel's hooks hand out and take back while it lives (one thread).
class BlockCount {
 public:
  BlockCount() {
    s_live = 0;
    s_allocations = 0;
    s_alloc = g_Kernel->m_fnAlloc;
    s_free = g_Kernel->m_fnFree;
    g_Kernel->m_fnAlloc = &Alloc;
    g_Kernel->m_fnFree = &Free;
  }
  ~BlockCount() {
    g_Kernel->m_fnAlloc = s_alloc;
    g_Kernel->m_fnFree = s_free;
  }
  // Blocks handed out and not taken back, and blocks handed out.
  static long Live() { return s_live; }
  static long Allocations() { return s_allocations; }

 private:
  static void* Alloc(size_t size, const char* file, int line) {
    void* p = s_alloc(size, file, line);
    if (p) ++s_live;
    ++s_allocations;
    return p;
  }
  static void Free(void* p, const char* file, int line) {
    if (p) --s_live;
    s_free(p, file, line);
  }
  static inline long s_live = 0;
  static inline long s_allocations = 0;
  static inline tln::AllocHook s_alloc = nullptr;
  static inline tln::FreeHook s_free = nullptr;
};

}  // namespace geometry_test
