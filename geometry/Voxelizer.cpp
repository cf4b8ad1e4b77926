/*
 * Turns a triangle mesh into a grid of solid cells by drawing it in six orthographic views, one
 * from each side of the bounds, and comparing their depth images. Init must succeed first: it sets
 * up the grid, the images and an off-screen OpenGL context. Voxelize then draws the views and
 * marks a cell solid when, on all three axes, it lies between the first surfaces seen from the two
 * opposite sides, so closed hollows are filled. A cell is 0 when empty, 2 when solid and 1 once
 * used. ExtractBox and MarkVoxelUsed turn 2 into 1, so repeated ExtractBox calls split the solid
 * into boxes that do not overlap.
 */
#include "geometry/Voxelizer.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint64_t kLargestBlock = 0xFFFFFFFFull;

// A block of count elements, or null when its bytes do not fit 32 bits or memory runs out.
template <class T>
T* Allocate(uint64_t count) {
  // The limit is divided rather than the count multiplied, so the test itself cannot overflow. A
  // count of 0 is refused too, which makes Init fail when one resolution is 0. The elements are
  // left uninitialised.
  if (count == 0 || count > kLargestBlock / sizeof(T)) return nullptr;
  return new (std::nothrow) T[static_cast<size_t>(count)];
}

// Row-major 4 x 4 helpers for the fixed pipeline's matrices.
struct M4 {
  double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

// With row-major matrices and column vectors the right factor acts first, so the projection goes
// left and the view right.
M4 Mul(const M4& a, const M4& b) {
  M4 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      r.m[i][j] = 0;
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    }
  }
  return r;
}

void Cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

void Unit(double v[3]) {
  const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector stays zero instead of being divided by its length.
  if (len > 0) {
    for (int i = 0; i < 3; ++i) v[i] /= len;
  }
}

// The look-at view of a camera at eye towards target, as the classic utility library builds it.
M4 LookAt(const double eye[3], const double target[3], const double up[3]) {
  double f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
  Unit(f);
  double s[3], u[3];
  Cross(f, up, s);
  Unit(s);
  Cross(s, f, u);
  M4 r;
  for (int j = 0; j < 3; ++j) {
    r.m[0][j] = s[j];
    r.m[1][j] = u[j];
    // The camera looks down its negative z axis, hence the negated forward row and the positive
    // sign of its translation below.
    r.m[2][j] = -f[j];
  }
  r.m[0][3] = -(s[0] * eye[0] + s[1] * eye[1] + s[2] * eye[2]);
  r.m[1][3] = -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]);
  r.m[2][3] = (f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2]);
  return r;
}

// The volume is centred on the view axis, with its near plane at the eye. A point at distance d
// lands at 2d / farPlane - 1, which the default depth range stores as d / farPlane: 0 at the eye's
// side of the bounds, 1 at the far side. A zero extent falls back to a plain scale, so flat bounds
// do not divide by zero.
M4 Ortho(double width, double height, double farPlane) {
  M4 r;
  r.m[0][0] = width > 0 ? 2.0 / width : 1.0;
  r.m[1][1] = height > 0 ? 2.0 / height : 1.0;
  r.m[2][2] = farPlane > 0 ? -2.0 / farPlane : -1.0;
  r.m[2][3] = farPlane > 0 ? -1.0 : 0.0;
  return r;
}

bool WriteTga(const char* path, int width, int height, const std::vector<uint8_t>& bgr) {
  // The header stores each dimension in 16 bits, which sets the limit of 65535. bgr must hold
  // width * height * 3 bytes.
  if (!path || width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  FILE* f = std::fopen(path, "wb+");
  if (!f) return false;
  uint8_t header[18] = {};
  // Type 2 is uncompressed true colour. Dimensions go low byte first: 300 is written as 44, 1. The
  // zero origin bits mean the bottom row comes first, the order in which glReadPixels delivers
  // rows.
  header[2] = 2;
  header[12] = static_cast<uint8_t>(width & 0xFF);
  header[13] = static_cast<uint8_t>(width >> 8);
  header[14] = static_cast<uint8_t>(height & 0xFF);
  header[15] = static_cast<uint8_t>(height >> 8);
  header[16] = 24;
  bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
  ok = ok && std::fwrite(bgr.data(), 1, bgr.size(), f) == bgr.size();
  // fclose stands first so that the file is closed even after a failed write; its own failure also
  // counts, since buffered bytes may only be written then.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// The off-screen context and the framebuffer the views draw into.
struct Voxelizer::Context {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  GLuint framebuffer = 0;
  GLuint colour = 0;
  GLuint depth = 0;
  int side = 0;

  // Returns false at the first step that fails and leaves what exists so far in the members, for
  // Close to take down. On success the context is current and the framebuffer bound, which Init
  // relies on for its state calls.
  bool Open(int size) {
    side = size;
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (client && std::strstr(client, "EGL_MESA_platform_surfaceless")) {
      display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    }
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) return false;
    if (!eglBindAPI(EGL_OPENGL_API)) return false;
    const EGLint want[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    // Surfaceless Mesa offers no configs: a context without one draws into framebuffer objects.
    if (!eglChooseConfig(display, want, &config, 1, &found) || found < 1) config = EGL_NO_CONFIG_KHR;
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) return false;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return false;
    GLint largest = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
    // One square target serves all the views, so its side, the largest resolution, has to fit the
    // driver's limit.
    if (size > largest) return false;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32, size, size);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }

  void Close() {
    if (context != EGL_NO_CONTEXT) {
      // GL deletes act on the current context, so this one is made current first. It is then
      // detached, because a context that is still current is not destroyed until it is released.
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
      if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
      if (colour) glDeleteRenderbuffers(1, &colour);
      if (depth) glDeleteRenderbuffers(1, &depth);
      eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(display, context);
    }
    // The display stays initialised: other contexts of the process may share it.
    context = EGL_NO_CONTEXT;
    framebuffer = colour = depth = 0;
  }
};

Voxelizer::Voxelizer() = default;

Voxelizer::~Voxelizer() { Release(); }

bool Voxelizer::Init(float minX, float maxX, float minY, float maxY, float minZ, float maxZ, unsigned nx,
                     unsigned ny, unsigned nz) {
  // Dropping the old grid first lets Init be called again with other bounds or resolutions.
  Release();
  m_bounds[0] = minX;
  m_bounds[1] = maxX;
  m_bounds[2] = minY;
  m_bounds[3] = maxY;
  m_bounds[4] = minZ;
  m_bounds[5] = maxZ;
  m_res[0] = nx;
  m_res[1] = ny;
  m_res[2] = nz;
  const unsigned side = std::max({nx, ny, nz});
  if (side == 0) {
    Release();
    return false;
  }
  // Sized in 64 bits: a block whose bytes do not fit 32 bits is refused, not cut short.
  const uint64_t x = nx, y = ny, z = nz;
  // One image per view in DrawView's order, width times height: two along Z, two along X, two
  // along Y.
  const uint64_t sizes[6] = {x * y, x * y, z * y, z * y, x * z, x * z};
  for (int i = 0; i < 6; ++i) {
    m_depth[i] = Allocate<float>(sizes[i]);
    if (!m_depth[i]) {
      Release();
      return false;
    }
  }
  // The product cannot wrap: the float images accepted above keep each pair of resolutions below
  // 2^30 cells, so all three together stay below 2^45.
  m_cells = Allocate<uint8_t>(x * y * z);
  if (!m_cells) {
    Release();
    return false;
  }
  std::memset(m_cells, 0, static_cast<size_t>(x * y * z));
  m_context = new (std::nothrow) Context;
  // The clamp keeps the conversion to int positive; a side that large is then left to the
  // renderbuffer limit to judge.
  if (!m_context || !m_context->Open(static_cast<int>(std::min<unsigned>(side, 1u << 30)))) {
    Release();
    return false;
  }
  // Untouched pixels read back as depth 1. Seen from both sides this gives front 1 and back 1 - 1
  // = 0, an inverted interval that ClassifyCells takes as empty.
  glClearDepth(1.0);
  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glEnable(GL_DEPTH_TEST);
  // Triangles count with either winding, so the mesh need not be oriented consistently.
  glDisable(GL_CULL_FACE);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  return true;
}

void Voxelizer::Release() {
  if (m_context) {
    m_context->Close();
    delete m_context;
    m_context = nullptr;
  }
  for (float*& image : m_depth) {
    delete[] image;
    image = nullptr;
  }
  delete[] m_cells;
  m_cells = nullptr;
  std::fill(std::begin(m_bounds), std::end(m_bounds), 0.0f);
  std::fill(std::begin(m_res), std::end(m_res), 0u);
  m_solidCount = 0;
  m_boxCount = 0;
  // First 0 and last -1 is an empty range, which a loop over it passes without a step.
  for (int a = 0; a < 3; ++a) {
    m_range[2 * a] = 0;
    m_range[2 * a + 1] = -1;
  }
}

void Voxelizer::DrawView(int view, const uint8_t* vertices, int stride, const uint16_t* triangles,
                         int triangleCount) {
  const double c[3] = {(m_bounds[0] + m_bounds[1]) * 0.5, (m_bounds[2] + m_bounds[3]) * 0.5,
                       (m_bounds[4] + m_bounds[5]) * 0.5};
  const double ext[3] = {double(m_bounds[1]) - m_bounds[0], double(m_bounds[3]) - m_bounds[2],
                         double(m_bounds[5]) - m_bounds[4]};
  // Per view: the axis looked along, from its minimum (even views) or maximum, the image's
  // width and height axes and the up vector.
  const int axis = view < 2 ? 2 : (view < 4 ? 0 : 1);
  // Even views measure depth from the minimum side and odd views from the maximum side, so
  // ClassifyCells turns an odd depth round with 1 - depth.
  const bool fromMin = view % 2 == 0;
  const int wAxis = axis == 2 ? 0 : (axis == 0 ? 2 : 0);
  const int hAxis = axis == 1 ? 2 : 1;
  double eye[3] = {c[0], c[1], c[2]}, target[3] = {c[0], c[1], c[2]};
  eye[axis] = fromMin ? m_bounds[2 * axis] : m_bounds[2 * axis + 1];
  target[axis] = fromMin ? m_bounds[2 * axis + 1] : m_bounds[2 * axis];
  // The up vector must not be parallel to the line of sight, or the cross product in LookAt would
  // vanish; views along Y therefore use Z.
  const double up[3] = {0, axis == 1 ? 0.0 : 1.0, axis == 1 ? 1.0 : 0.0};
  const M4 p = Mul(Ortho(ext[wAxis], ext[hAxis], ext[axis]), LookAt(eye, target, up));
  float columnMajor[16];
  for (int i = 0; i < 4; ++i) {
    // glLoadMatrixf expects columns one after another, so the row-major product is transposed
    // here.
    for (int j = 0; j < 4; ++j) columnMajor[j * 4 + i] = static_cast<float>(p.m[i][j]);
  }
  const int w = static_cast<int>(m_res[wAxis]), h = static_cast<int>(m_res[hAxis]);
  // The view fills only the lower left w by h pixels of the square target, one pixel per column of
  // cells.
  glViewport(0, 0, w, h);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(columnMajor);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  auto vertex = [&](uint16_t i) {
    float v[3];
    // The position is the first 12 bytes of a vertex, copied out so that the stride need not keep
    // floats aligned. No vertex count is passed, so the caller must make sure that every index
    // falls within its buffer.
    std::memcpy(v, vertices + static_cast<size_t>(i) * static_cast<size_t>(stride), sizeof v);
    glVertex3fv(v);
  };
  glColor3f(1, 1, 1);
  glBegin(GL_TRIANGLES);
  for (int t = 0; t < triangleCount; ++t) {
    for (int k = 0; k < 3; ++k) vertex(triangles[3 * t + k]);
  }
  glEnd();
  // The edges are drawn as lines too, because a filled triangle seen edge-on covers no pixels and
  // a thin one can miss the pixel centres.
  glBegin(GL_LINES);
  for (int t = 0; t < triangleCount; ++t) {
    for (int k = 0; k < 3; ++k) {
      vertex(triangles[3 * t + k]);
      vertex(triangles[3 * t + (k + 1) % 3]);
    }
  }
  glEnd();
  glFlush();
  glReadPixels(0, 0, w, h, GL_DEPTH_COMPONENT, GL_FLOAT, m_depth[view]);
}

void Voxelizer::Voxelize(const uint8_t* vertices, int stride, const uint16_t* triangles, int triangleCount) {
  if (!m_context || !m_cells) return;
  if (triangleCount > 0 && (!vertices || !triangles || stride < static_cast<int>(3 * sizeof(float)))) return;
  // Another context may have become current since Init, so ours and its framebuffer are bound
  // again before drawing.
  eglMakeCurrent(m_context->display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context->context);
  glBindFramebuffer(GL_FRAMEBUFFER, m_context->framebuffer);
  for (int view = 0; view < 6; ++view) DrawView(view, vertices, stride, triangles, std::max(triangleCount, 0));
  ClassifyCells();
}

void Voxelizer::ClassifyCells() {
  if (!m_cells) return;
  const int nx = static_cast<int>(m_res[0]), ny = static_cast<int>(m_res[1]), nz = static_cast<int>(m_res[2]);
  m_solidCount = 0;
  int lo[3] = {nx, ny, nz}, hi[3] = {-1, -1, -1};
  // Each cell's normalised interval along each axis.
  std::vector<float> edges[3];
  for (int a = 0; a < 3; ++a) {
    const int n = static_cast<int>(m_res[a]);
    edges[a].resize(static_cast<size_t>(n) + 1);
    // With 4 cells the edges are 0, 0.25, 0.5, 0.75 and 1; cell i spans entries i and i + 1.
    for (int i = 0; i <= n; ++i) edges[a][static_cast<size_t>(i)] = static_cast<float>(i) / static_cast<float>(n);
  }
  auto image = [this](int view, int width, int column, int row) {
    return m_depth[view][static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(column)];
  };
  auto overlaps = [](const std::vector<float>& e, int i, float front, float back) {
    // Touching counts as overlap: with 4 cells, front 0.25 and back 0.5 take in cells 0, 1 and 2.
    // An inverted interval takes in none.
    return back >= front && e[static_cast<size_t>(i)] <= back && front <= e[static_cast<size_t>(i) + 1];
  };
  for (int z = 0; z < nz; ++z) {
    for (int y = 0; y < ny; ++y) {
      // Along X the depths depend only on the row and the layer.
      const float xFront = image(2, nz, z, y), xBack = 1.0f - image(3, nz, nz - 1 - z, y);
      if (!(xBack >= xFront)) continue;
      uint8_t* row = m_cells + Index(0, y, z);
      for (int x = 0; x < nx; ++x) {
        // Cells already solid or used keep their state, so a second Voxelize on the same grid adds
        // to it, and the count and range then cover only the newly marked cells.
        if (row[x] != 0 || !overlaps(edges[0], x, xFront, xBack)) continue;
        const float zFront = image(0, nx, nx - 1 - x, y), zBack = 1.0f - image(1, nx, x, y);
        if (!overlaps(edges[2], z, zFront, zBack)) continue;
        const float yFront = image(4, nx, x, z), yBack = 1.0f - image(5, nx, nx - 1 - x, z);
        if (!overlaps(edges[1], y, yFront, yBack)) continue;
        row[x] = 2;
        ++m_solidCount;
        const int at[3] = {x, y, z};
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], at[a]);
          hi[a] = std::max(hi[a], at[a]);
        }
      }
    }
  }
  const int n[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a) {
    // Without a newly solid cell the range is the whole grid, unlike the empty range that Release
    // sets.
    m_range[2 * a] = m_solidCount ? lo[a] : 0;
    m_range[2 * a + 1] = m_solidCount ? hi[a] : n[a] - 1;
  }
}

bool Voxelizer::Inside(int x, int y, int z) const {
  return m_cells && x >= 0 && y >= 0 && z >= 0 && x < static_cast<int>(m_res[0]) && y < static_cast<int>(m_res[1]) &&
         z < static_cast<int>(m_res[2]);
}

size_t Voxelizer::Index(int x, int y, int z) const {
  // x runs fastest, then y, then z: in a 4 x 3 x 2 grid the cell (1, 2, 1) is at 1 + (2 + 1 * 3) *
  // 4 = 21. Nothing is checked here, so the coordinates must be inside the grid.
  return static_cast<size_t>(x) +
         (static_cast<size_t>(y) + static_cast<size_t>(z) * m_res[1]) * static_cast<size_t>(m_res[0]);
}

// Cells outside the grid read as empty, so the solid tests below need no bounds of their own.
uint8_t Voxelizer::GetCell(int x, int y, int z) const { return Inside(x, y, z) ? m_cells[Index(x, y, z)] : 0; }

// Both ends are included. A used cell breaks the run just as an empty one does, which keeps boxes
// from overlapping.
bool Voxelizer::IsRunSolid(int x0, int x1, int y, int z) const {
  for (int x = x0; x <= x1; ++x) {
    if (GetCell(x, y, z) != 2) return false;
  }
  return true;
}

bool Voxelizer::IsRectSolid(int x0, int x1, int y0, int y1, int z) const {
  for (int y = y0; y <= y1; ++y) {
    if (!IsRunSolid(x0, x1, y, z)) return false;
  }
  return true;
}

bool Voxelizer::MarkVoxelUsed(int x, int y, int z) {
  // Only a solid cell can be used, and only once. m_solidCount stays as classified; it is not the
  // number of cells left.
  if (!Inside(x, y, z) || m_cells[Index(x, y, z)] != 2) return false;
  m_cells[Index(x, y, z)] = 1;
  return true;
}

int Voxelizer::CountUsedVoxels() const {
  if (!m_cells) return 0;
  const size_t count = static_cast<size_t>(m_res[0]) * m_res[1] * m_res[2];
  return static_cast<int>(std::count(m_cells, m_cells + count, uint8_t(1)));
}

// Takes the first solid cell in scan order and grows it along x, then by whole runs along y, then
// by whole rectangles along z. If row 0 is solid for x 0 to 2 and row 1 for x 0 to 1, the first
// box is row 0 and the second is row 1. The limits returned are inclusive; on false they are left
// untouched.
bool Voxelizer::ExtractBox(int& x0, int& x1, int& y0, int& y1, int& z0, int& z1) {
  if (m_solidCount == 0 || !m_cells) return false;
  const int* r = m_range;
  for (int z = r[4]; z <= r[5]; ++z) {
    for (int y = r[2]; y <= r[3]; ++y) {
      for (int x = r[0]; x <= r[1]; ++x) {
        if (GetCell(x, y, z) != 2) continue;
        // Growing upwards is enough: the cells scanned before this one are not solid any more.
        int ex = x, ey = y, ez = z;
        while (ex + 1 <= r[1] && GetCell(ex + 1, y, z) == 2) ++ex;
        while (ey + 1 <= r[3] && IsRunSolid(x, ex, ey + 1, z)) ++ey;
        while (ez + 1 <= r[5] && IsRectSolid(x, ex, y, ey, ez + 1)) ++ez;
        for (int c = z; c <= ez; ++c) {
          for (int b = y; b <= ey; ++b) {
            for (int a = x; a <= ex; ++a) m_cells[Index(a, b, c)] = 1;
          }
        }
        x0 = x;
        x1 = ex;
        y0 = y;
        y1 = ey;
        z0 = z;
        z1 = ez;
        ++m_boxCount;
        return true;
      }
    }
  }
  return false;
}

bool Voxelizer::SaveColorTga(const char* path, int width, int height) const {
  // Reads whatever framebuffer is bound in the current context. After Voxelize that is the last
  // view, the one from the maximum of Y.
  if (!m_context || width <= 0 || height <= 0 || width > m_context->side || height > m_context->side) return false;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  // By default rows are padded to multiples of 4 bytes: a width of 5 would take 16 bytes instead
  // of 15 and overrun the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
  return WriteTga(path, width, height, rgb);
}

bool Voxelizer::SaveDepthTga(const char* path, int width, int height) const {
  if (!m_context || width <= 0 || height <= 0 || width > m_context->side || height > m_context->side) return false;
  std::vector<float> depth(static_cast<size_t>(width) * static_cast<size_t>(height));
  glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, depth.data());
  std::vector<uint8_t> grey(depth.size() * 3);
  for (size_t i = 0; i < depth.size(); ++i) {
    // Near surfaces come out dark and the background white: depth 0.5 gives 127 and depth 1 gives
    // 255.
    const uint8_t b = static_cast<uint8_t>(std::clamp(depth[i], 0.0f, 1.0f) * 255.0f);
    grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = b;
  }
  return WriteTga(path, width, height, grey);
}

void Voxelizer::GetSolidRange(int& x0, int& x1, int& y0, int& y1, int& z0, int& z1) const {
  x0 = m_range[0];
  x1 = m_range[1];
  y0 = m_range[2];
  y1 = m_range[3];
  z0 = m_range[4];
  z1 = m_range[5];
}

void Voxelizer::GetResolution(unsigned& nx, unsigned& ny, unsigned& nz) const {
  nx = m_res[0];
  ny = m_res[1];
  nz = m_res[2];
}

void Voxelizer::GetBounds(float out[6]) const { std::copy(std::begin(m_bounds), std::end(m_bounds), out); }
