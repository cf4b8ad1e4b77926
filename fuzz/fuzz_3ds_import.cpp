// Any bytes as a 3DS file: imported through a temporary file, then the lists' bounds, a ray
// grid over them and traces through it. Nothing may crash, hang or read outside the file; a
// refused file leaves the lists as they were, and reading the same bytes from memory gives
// the same meshes as reading the file.
//
// The seeds are in tests/data/fuzz/fuzz_3ds_import: the 3DS fixtures of the geometry tests
// (tests/data/geometry/3ds) and "small_mesh.3ds", one mesh beside a light, a key-frame block
// and chunks the reader skips.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/support/temp_input.h"
#include "geometry/Ray.h"
#include "geometry/RayGrid.h"
#include "geometry/Reader3ds.h"
#include "geometry/TriangleList.h"

namespace {

const std::string& TempPath() {
  static const std::string path = [] {
    std::atexit([] { ::unlink(fuzz_support::ScratchPath("fuzz_3ds_import", "input").c_str()); });
    return fuzz_support::ScratchPath("fuzz_3ds_import", "input");
  }();
  return path;
}

// Filing costs up to n^3 cell tests a triangle: a small grid over a bounded number keeps every
// input quick.
constexpr unsigned kResolution = 8;
constexpr size_t kMaxGridTriangles = 2048;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The import reports on the standard output; libFuzzer writes to the standard error.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(TempPath().c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  aTriangleListList lists;
  lists.lists.emplace_back();
  const bool imported = lists.Import3ds(TempPath().c_str());
  L3DS fromMemory;
  const bool read = fromMemory.LoadBuffer(data, size);
  if (imported != read) std::abort();
  if (!imported) {
    if (lists.GetCount() != 1) std::abort();
    return 0;
  }
  uint32_t withFaces = 0;
  for (uint32_t i = 0; i < fromMemory.GetMeshCount(); ++i) withFaces += fromMemory.GetMesh(i).GetFaceCount() > 0;
  if (lists.GetCount() != 1 + withFaces) std::abort();

  CVector min, max;
  lists.GetBounds(min, max, true, true);
  lists.GetCubeBounds(min, max);
  aTriangleList some;
  for (const aTriangleList& l : lists.lists) {
    for (const aTriangle& t : l.triangles) {
      if (some.triangles.size() == kMaxGridTriangles) break;
      some.triangles.push_back(t);
    }
  }
  RayGrid grid;
  grid.Build(kResolution, some);
  some.GetBounds(min, max, false, false);
  const CVector centre = (min + max) * 0.5f;
  const CVector directions[] = {CVector(1, 0, 0), CVector(0, -1, 0), CVector(0, 0, 1), CVector(1, 1, 1),
                                CVector(-0.3f, 0.2f, -1), CVector(0, 0, 0)};
  for (const CVector& d : directions) {
    for (const float length : {1.0f, 6000.0f}) {
      aRay inside(centre, d);
      inside.SetMaxDistance(length);
      grid.Trace(inside);
      aRay outside(centre - d * 1000.0f, d);
      outside.SetMaxDistance(length);
      if (grid.Trace(outside) && !(outside.t < 1e20f)) std::abort();
    }
    grid.MarkCells(aRay(min, d));
  }
  grid.EncodeTextures();
  return 0;
}
