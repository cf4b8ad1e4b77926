/*
 * Keeps a list of triangles, builds a grid over it and answers occlusion queries by testing a ray
 * against the list's bounds before walking the grid. AddTriangles only appends, so BuildGrid has
 * to follow the last append for a query to see the new triangles; before the first build a query
 * answers 0. The benchmark takes another path: RunBenchmark stores the caller's grid and lists,
 * fills the pixel records and has TraceImage time them. Both paths write min and max, which hold
 * the bounds of whichever ran last.
 */
#include "geometry/RayTraceWorld.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>

#include "engine/core/Log.h"
#include "geometry/Ray.h"

namespace {

const char kSource[] = ".\\geometry\\RayTraceWorld";

constexpr int kGridResolution = 32;

void LogInfo(unsigned line, const std::string& text) { tln::KernelLog(kSource, line, text.c_str(), tln::kLogInfo); }

// The fallback covers zero, infinite and NaN lengths; a NaN fails the first comparison.
CVector Unit(const CVector& v, const CVector& fallback) {
  const float length = v.Length();
  return length > 0.0f && std::isfinite(length) ? v / length : fallback;
}

}  // namespace

// Only grid and the pixels are owned; benchmarkGrid, lists and eye point at objects that outlive
// this one or go on without it.
RayTraceWorld::~RayTraceWorld() {
  delete grid;
  FreePixels();
}

void RayTraceWorld::FreePixels() {
  delete[] pixels;
  pixels = nullptr;
  pixelWidth = pixelHeight = 0;
}

void RayTraceWorld::AddTriangles(const float* records, int count) {
  if (!records || count <= 0) return;
  for (int i = 0; i < count; ++i) {
    // Widened before the product is added, so a large count does not overflow int; triangle 2
    // starts at float 18.
    const float* r = records + 9 * static_cast<size_t>(i);
    aTriangle t;
    t.corners[0].position = CVector(r[0], r[1], r[2]);
    t.corners[1].position = CVector(r[3], r[4], r[5]);
    t.corners[2].position = CVector(r[6], r[7], r[8]);
    triangles.triangles.push_back(t);
  }
}

int RayTraceWorld::BuildGrid() {
  gridResolution = kGridResolution;
  // The old grid dies here, so no query may be running during a build.
  delete grid;
  grid = new RayGrid;
  if (grid) grid->Build(kGridResolution, triangles);
  lists = &meshLists;
  triangles.GetBounds(min, max, true, true);
  return 1;
}

int RayTraceWorld::IsOccluded(const CVector& origin, const CVector& direction, float maxDistance) const {
  if (!grid) return 0;
  aRay ray(origin, direction);
  ray.SetMaxDistance(maxDistance);
  if (!ray.IntersectBox(min, max)) return 0;
  if (!grid->Trace(ray)) return 0;
  // The walk goes cell by cell, so it can record a hit past the limit: with maxDistance 10, a cell
  // starting at 9.5 may give a hit at 11, which is no occlusion.
  return ray.t <= maxDistance ? 1 : 0;
}

bool RayTraceWorld::RunBenchmark(int width, int height, bool flag0, bool flag1, int iterations,
                                 aTriangleListList* benchLists, RayGrid* benchGrid, const CVector* eyeObject,
                                 bool flag2, bool flag3) {
  // The image is 256 x 256 whatever the size asked for, so a smaller one cannot hold it.
  if (width < kImageSide || height < kImageSide) {
    LogInfo(__LINE__, "RayTraceWorld::RunBenchmark -- image " + std::to_string(width) + " x " +
                          std::to_string(height) + " is smaller than 256 x 256");
    return false;
  }
  if (!benchLists || !benchGrid || !eyeObject) {
    LogInfo(__LINE__, "RayTraceWorld::RunBenchmark -- no triangle lists, grid or eye");
    return false;
  }
  flags[0] = flag0;
  flags[1] = flag1;
  flags[2] = flag2;
  flags[3] = flag3;
  benchmarkGrid = benchGrid;
  lists = benchLists;
  eye = eyeObject;

  FreePixels();
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  pixels = new (std::nothrow) Pixel[count];
  if (!pixels) {
    LogInfo(__LINE__, "RayTraceWorld::RunBenchmark -- no memory for " + std::to_string(count) + " pixels");
    return false;
  }
  pixelWidth = width;
  pixelHeight = height;
  lists->GetBounds(min, max, true, true);

  std::cout << "world size: " << lists->GetCount() << std::endl;
  std::cout << "Number of Iterations: " << iterations << std::endl;

  // The view looks from the eye at the box centre, a quarter turn wide.
  eyePosition = *eye;
  const CVector centre = (min + max) * 0.5f;
  viewForward = Unit(centre - eyePosition, CVector(0.0f, 0.0f, 1.0f));
  CVector up(0.0f, 1.0f, 0.0f);
  // The cross product vanishes when the view runs straight up or down, so another axis takes over.
  if (CrossProduct(up, viewForward).Length() == 0.0f) up = CVector(1.0f, 0.0f, 0.0f);
  viewRight = Unit(CrossProduct(up, viewForward), CVector(1.0f, 0.0f, 0.0f));
  viewUp = CrossProduct(viewForward, viewRight);
  imageWidth = kImageSide;
  imageHeight = kImageSide;
  for (int y = 0; y < imageHeight; ++y) {
    for (int x = 0; x < imageWidth; ++x) {
      // Samples pixel centres: x = 0 gives -0.99609375 and x = 255 gives 0.99609375. The sign is
      // turned for y, so row 0 is the top.
      const float sx = 2.0f * (static_cast<float>(x) + 0.5f) / static_cast<float>(imageWidth) - 1.0f;
      const float sy = 1.0f - 2.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(imageHeight);
      // Rows are width records apart, not 256, and TraceImage must index the same way.
      Pixel& p = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      const aRay fresh(eyePosition, viewForward + viewRight * sx + viewUp * sy);
      p.origin = fresh.origin;
      p.direction = fresh.direction;
    }
  }
  TraceImage(iterations);
  FreePixels();
  return true;
}

void RayTraceWorld::TraceImage(int iterations) {
  if (!pixels || !benchmarkGrid) return;
  long long rays = 0;
  int hits = 0;
  const auto start = std::chrono::steady_clock::now();
  for (iteration = 0; iteration < iterations; ++iteration) {
    for (int y = 0; y < imageHeight; ++y) {
      for (int x = 0; x < imageWidth; ++x) {
        const Pixel& p = pixels[static_cast<size_t>(y) * static_cast<size_t>(pixelWidth) + static_cast<size_t>(x)];
        if (!p.active) continue;
        // A new ray for every trace, because Trace records its hit in the ray and a kept t would
        // limit the next walk.
        aRay ray(p.origin, p.direction);
        // Far above 5000, so the distance does not end the walk early.
        ray.SetMaxDistance(1e20f);
        ++rays;
        if (ray.IntersectBox(min, max) && benchmarkGrid->TraceForPixel(ray, x, y)) ++hits;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "\nFinished Ray Tracing.\n";
  std::cout << "Time to ray Trace:" << seconds << " Seconds." << std::endl;
  // A run too short for the clock has no rate.
  const double rate = seconds > 0.0 ? static_cast<double>(rays) / seconds : 0.0;
  for (int i = 0; i < 300; ++i) std::printf("%f %d\n", rate - static_cast<double>(i), hits);
  std::fflush(stdout);
}
