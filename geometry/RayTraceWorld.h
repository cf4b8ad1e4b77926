#pragma once
// The static triangles of a level for light-map and ambient-occlusion baking, and the
// occlusion queries against them. The baker adds the triangles and builds the grid on the main
// thread, then its workers ask IsOccluded at the same time: the query only reads the world.
#include <cstdint>

#include "core/maths.h"
#include "geometry/RayGrid.h"
#include "geometry/TriangleList.h"

class RayTraceWorld {
 public:
  RayTraceWorld() = default;
  RayTraceWorld(const RayTraceWorld&) = delete;
  RayTraceWorld& operator=(const RayTraceWorld&) = delete;
  ~RayTraceWorld();

  // Appends count triangles, each nine floats (the x, y, z of its three corners), records
  // without gaps. The grid is not rebuilt.
  void AddTriangles(const float* records, int count);
  // Builds (or rebuilds) the 32-cell grid over the triangles; returns 1.
  int BuildGrid();
  // 1 when a triangle lies on the segment from origin along direction (not normalised: the
  // distance is in units of its length) up to maxDistance, ends included; else 0.
  int IsOccluded(const CVector& origin, const CVector& direction, float maxDistance) const;

  // The timing benchmark: traces a 256 x 256 image of rays from the eye towards the centre of
  // the lists' box through the grid, the given number of times, and prints rays per second.
  // Refused (false, with a log line) when the width or the height is below 256 or an input is
  // missing. The flags are stored and not read.
  bool RunBenchmark(int width, int height, bool flag0, bool flag1, int iterations, aTriangleListList* benchLists,
                    RayGrid* benchGrid, const CVector* eye, bool flag2, bool flag3);
  // Traces the prepared image; needs RunBenchmark's set-up.
  void TraceImage(int iterations);

  // One pixel of the benchmark's image.
  struct Pixel {
    CVector origin;
    CVector direction;
    int32_t ids[3] = {-1, -1, -1};
    uint8_t active = 1;
    float weight = 1.0f;
  };

  static constexpr int kImageSide = 256;

  // The benchmark's view and image.
  CVector eyePosition;
  CVector viewForward;
  CVector viewRight;
  CVector viewUp;
  int imageWidth = 0;
  int imageHeight = 0;
  int iteration = 0;

  CVector min;
  CVector max;
  uint8_t flags[4] = {0, 0, 0, 0};
  RayGrid* grid = nullptr;  // owned
  aTriangleListList* lists = nullptr;

  // The benchmark's inputs (not owned) and its pixel records.
  RayGrid* benchmarkGrid = nullptr;
  const CVector* eye = nullptr;
  Pixel* pixels = nullptr;
  int pixelWidth = 0;
  int pixelHeight = 0;

  int32_t gridResolution = 0;
  aTriangleListList meshLists;
  aTriangleList triangles;

 private:
  void FreePixels();
};
