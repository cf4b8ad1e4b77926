// The voxelizer's six views at 128 x 128 x 128 cells of a sphere of 3,968 triangles, beside the
// same draws and depth reads issued as raw GL on a context of the benchmark's own (filled
// triangles, then their edges, six orthographic views, one depth read each). Target: the
// voxelizer within 1.3 times the raw GL time.
#include <benchmark/benchmark.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/Voxelizer.h"

namespace {

constexpr int kCells = 128;

struct Sphere {
  std::vector<float> vertices;
  std::vector<uint16_t> triangles;
  Sphere() {
    const int rings = 32, segments = 64;
    for (int r = 0; r <= rings; ++r) {
      const float t = 3.14159265f * r / rings;
      for (int s = 0; s <= segments; ++s) {
        const float p = 2 * 3.14159265f * s / segments;
        vertices.insert(vertices.end(), {0.5f + 0.4f * std::sin(t) * std::cos(p), 0.5f + 0.4f * std::cos(t),
                                         0.5f + 0.4f * std::sin(t) * std::sin(p)});
      }
    }
    for (int r = 0; r < rings; ++r) {
      for (int s = 0; s < segments; ++s) {
        const auto a = uint16_t(r * (segments + 1) + s), b = uint16_t(a + segments + 1);
        if (r > 0) triangles.insert(triangles.end(), {a, b, uint16_t(a + 1)});
        if (r + 1 < rings) triangles.insert(triangles.end(), {uint16_t(a + 1), b, uint16_t(b + 1)});
      }
    }
  }
  int Count() const { return static_cast<int>(triangles.size() / 3); }
};

const Sphere& Mesh() {
  static const Sphere s;
  return s;
}

void BM_VoxelizerSixViews(benchmark::State& state) {
  Voxelizer v;
  if (!v.Init(0, 1, 0, 1, 0, 1, kCells, kCells, kCells)) {
    state.SkipWithError("no off-screen GL context");
    return;
  }
  const Sphere& m = Mesh();
  for (auto _ : state) {
    v.Voxelize(reinterpret_cast<const uint8_t*>(m.vertices.data()), 12, m.triangles.data(), m.Count());
    benchmark::DoNotOptimize(v.GetSolidCount());
  }
  state.counters["triangles"] = m.Count();
}
BENCHMARK(BM_VoxelizerSixViews)->Unit(benchmark::kMillisecond);

// The same work on a bare context: an FBO of 128 x 128, six views whose projections are set
// with glOrtho and a rotation, the draws and the depth reads.
void BM_RawGlSixViews(benchmark::State& state) {
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) {
    state.SkipWithError("no EGL display");
    return;
  }
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    state.SkipWithError("no GL context");
    return;
  }
  GLuint fbo = 0, colour = 0, depth = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glGenRenderbuffers(1, &colour);
  glBindRenderbuffer(GL_RENDERBUFFER, colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kCells, kCells);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
  glGenRenderbuffers(1, &depth);
  glBindRenderbuffer(GL_RENDERBUFFER, depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32, kCells, kCells);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
  glEnable(GL_DEPTH_TEST);
  const Sphere& m = Mesh();
  std::vector<float> image(size_t(kCells) * kCells);
  // Looking along +z, -z, +x, -x, +y, -y from the box's faces.
  const float turns[6][4] = {{180, 0, 1, 0}, {0, 0, 1, 0}, {90, 0, 1, 0}, {-90, 0, 1, 0}, {-90, 1, 0, 0}, {90, 1, 0, 0}};
  for (auto _ : state) {
    for (const auto& turn : turns) {
      glViewport(0, 0, kCells, kCells);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
      glMatrixMode(GL_PROJECTION);
      glLoadIdentity();
      glOrtho(-0.5, 0.5, -0.5, 0.5, 0, 1);
      glMatrixMode(GL_MODELVIEW);
      glLoadIdentity();
      glTranslatef(0, 0, -0.5f);
      glRotatef(turn[0], turn[1], turn[2], turn[3]);
      glTranslatef(-0.5f, -0.5f, -0.5f);
      glBegin(GL_TRIANGLES);
      for (uint16_t i : m.triangles) glVertex3fv(&m.vertices[size_t(i) * 3]);
      glEnd();
      glBegin(GL_LINES);
      for (size_t t = 0; t < m.triangles.size(); t += 3) {
        for (int k = 0; k < 3; ++k) {
          glVertex3fv(&m.vertices[size_t(m.triangles[t + k]) * 3]);
          glVertex3fv(&m.vertices[size_t(m.triangles[t + (k + 1) % 3]) * 3]);
        }
      }
      glEnd();
      glFlush();
      glReadPixels(0, 0, kCells, kCells, GL_DEPTH_COMPONENT, GL_FLOAT, image.data());
    }
    benchmark::DoNotOptimize(image.data());
  }
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &colour);
  glDeleteRenderbuffers(1, &depth);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
}
BENCHMARK(BM_RawGlSixViews)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
