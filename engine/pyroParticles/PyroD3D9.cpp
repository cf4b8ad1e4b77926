/*
 * Implements the PyroParticles graphics and file interfaces on top of the engine's renderer and
 * file server. The device creates textures and vertex buffers, remembers the blend code and draws
 * particles as quads. For a draw, Lock gets room in the renderer's dynamic vertices and notes the
 * base vertex, the vertices are written, Unlock ends that, and RenderQuads uses the noted base
 * with the last blend code. Code that needs the renderer asks for it anew at each call and does
 * nothing, or reports failure, when there is none.
 */
#include "engine/pyroParticles/PyroD3D9.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "engine/core/RendererReach.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr const char kDeviceSource[] = ".\\include\\pyroParticles\\PyroD3D9";
constexpr const char kFileSource[] = ".\\pyroParticles\\PyroD3D9";

// A function rather than a macro, so callers pass their own __LINE__ for the log to name the right
// place.
void Say(const char* source, unsigned line, const CStr& text) {
  KernelLog(source, line, text.c_str(), kLogInfo);
}

using PyroParticles::PyroGraphics::CBitmap;
using PyroParticles::PyroGraphics::ITexture;
using PyroParticles::PyroGraphics::IVertexBuffer;

}  // namespace

// Translates both factors through the table and packs them into one number. Source 1 and
// destination 8 become 1 and 10, giving 3 + 12 + 10 = 25. The table's values stay below 12, so no
// two pairs share a code. Factors outside 0 to 8 give -1.
int PyroBlendCode(int source, int destination) {
  static constexpr int kFactor[9] = {0, 1, 8, 9, 4, 5, 6, 7, 10};
  if (source < 0 || source > 8 || destination < 0 || destination > 8) return -1;
  return 3 + 12 * kFactor[source] + kFactor[destination];
}

// ---- the device ----

CGraphics_Corvex::CGraphics_Corvex() { Say(kDeviceSource, __LINE__, CStr("Pyro: CGraphics_Corvex() Constructor")); }

CGraphics_Corvex::~CGraphics_Corvex() { Say(kDeviceSource, __LINE__, CStr("Pyro: CGraphics_Corvex() Destructor")); }

// Nothing reaches the renderer yet; RenderQuads applies the code. An unknown pair keeps the
// previous one.
int CGraphics_Corvex::SetBlendFunc(int source, int destination) {
  const int code = PyroBlendCode(source, destination);
  if (code >= 0) m_blendCode = code;
  return 0;
}

// The return value is 0 even for a refused buffer, so the caller has to look at *out, which is
// null then.
int CGraphics_Corvex::CreateVertexBuffer(IVertexBuffer** out, int count, int stride, int /*ignored*/, int format) {
  if (!out) return 0;
  *out = CVertexBuffer_Corvex::Create(count, stride, format);
  if (!*out) {
    Say(kDeviceSource, __LINE__, CStr("Pyro: CreateVertexBuffer() refused ") + CStr(count) + CStr(" quads of ") +
                                     CStr(stride) + CStr(" bytes"));
  }
  return 0;
}

// Hands out no index buffer and returns 1. The vertex buffers bring their own indices, made in
// CVertexBuffer_Corvex::Create.
int CGraphics_Corvex::CreateIndexBuffer(void** out, int /*count*/) {
  if (out) *out = nullptr;
  Say(kDeviceSource, __LINE__, CStr("Pyro: CreateIndexBuffer()"));
  return 1;
}

// A texture object is created even if its upload fails, so a non-null *out does not prove that the
// renderer holds an image.
int CGraphics_Corvex::CreateTexture(ITexture** out, CBitmap* bitmap, unsigned /*flags*/) {
  if (out) *out = new (std::nothrow) CTexture_Corvex(bitmap);
  return 0;
}

int CGraphics_Corvex::CreateBitmap(CBitmap** out, const void* pixels, int width, int height, int fourth) {
  if (out) *out = new (std::nothrow) CBitmap(pixels, width, height, fourth);
  return 0;
}

int CGraphics_Corvex::SetTexture(int stage, ITexture* texture) {
  IRenderer* renderer = CurrentRenderer();
  // No texture is passed on as handle -1. The cast relies on the texture having come from this
  // device's CreateTexture.
  const int handle = texture ? static_cast<CTexture_Corvex*>(texture)->GetHandle() : -1;
  if (renderer) renderer->SetTexture(stage, &handle, -1.0);
  return 0;
}

int CGraphics_Corvex::RenderQuads(IVertexBuffer* buffer, int first, int count) {
  IRenderer* renderer = CurrentRenderer();
  auto* b = static_cast<CVertexBuffer_Corvex*>(buffer);
  // The range is checked by subtraction, as first + count could overflow. In a buffer of 100
  // quads, 20 quads from quad 90 are refused because only 10 are left.
  if (!renderer || !b || count <= 0 || first < 0 || first > b->GetCount() || count > b->GetCount() - first) return 0;
  // Pushed and popped around the draw, so the particles' blend mode does not leak into what is
  // drawn next.
  renderer->PushBlendMode(m_blendCode);
  renderer->SetStreamSource(b->GetDeclaration());
  renderer->SetIndices(b->GetIndexBuffer(), b->GetBaseVertex());
  // A quad is 4 vertices and 2 triangles, so 5 quads pass 20 vertices and 10 triangles.
  renderer->DrawIndexedPrimitive(IRenderer::kTriangleList, 0, count * 4, first * 4, count * 2);
  renderer->PopBlendMode();
  return 0;
}

// ---- vertex buffers ----

CVertexBuffer_Corvex* CVertexBuffer_Corvex::Create(int count, int stride, int format) {
  if (count <= 0 || count > CGraphics_Corvex::kMaxQuads || stride <= 0) return nullptr;
  // count x 4 vertices of stride bytes must fit the renderer's int sizes.
  if (static_cast<int64_t>(count) * 4 * stride > std::numeric_limits<int>::max()) return nullptr;
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return nullptr;
  auto* b = new (std::nothrow) CVertexBuffer_Corvex();
  if (!b) return nullptr;
  b->m_own.reset(new (std::nothrow) unsigned char[static_cast<size_t>(count) * static_cast<size_t>(stride)]);
  b->m_write = b->m_own.get();
  b->m_format = format;
  b->m_stride = stride;
  b->m_count = count;
  b->m_indexBuffer = renderer->CreateIndexBuffer(count * 6, 0);
  auto* indices = b->m_indexBuffer >= 0 ? static_cast<uint8_t*>(renderer->LockIndexBuffer(b->m_indexBuffer, 0, count * 6, 0))
                                        : nullptr;
  // Deleting the half-built buffer lets its destructor release the index buffer if one was
  // created.
  if (!b->m_own || !indices) {
    delete b;
    return nullptr;
  }
  for (int q = 0; q < count; ++q) {
    // Indices are 16 bits wide and reach 65535, the last corner of quad 16383, so kMaxQuads must
    // not exceed 16384.
    const uint16_t v = static_cast<uint16_t>(4 * q);
    // Two triangles that share the diagonal between the first and third corners. Quad 2 gets 8, 9,
    // 10 and 10, 11, 8, stored from byte 24, as six indices take 12 bytes.
    const uint16_t quad[6] = {v, static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 2),
                              static_cast<uint16_t>(v + 2), static_cast<uint16_t>(v + 3), v};
    std::memcpy(indices + 12 * static_cast<size_t>(q), quad, sizeof quad);
  }
  renderer->UnlockIndexBuffer(b->m_indexBuffer);
  b->m_declaration = renderer->GetDynamicVertexBuffer(tln::IRenderer::kVertexScreen);
  return b;
}

CVertexBuffer_Corvex::~CVertexBuffer_Corvex() {
  if (IRenderer* renderer = CurrentRenderer()) {
    if (m_declaration >= 0) renderer->ReleaseVertexBuffer(m_declaration);
    if (m_indexBuffer >= 0) renderer->ReleaseIndexBuffer(m_indexBuffer);
  }
}

// Returns 0 on success and 1 on failure. It asks for the whole buffer's vertices each time and
// stores where they begin, so RenderQuads draws what was written since the latest Lock.
int CVertexBuffer_Corvex::Lock() {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer) return 1;
  int base = 0;
  void* p = renderer->LockDynamicVertices(m_declaration, m_count * 4, 0, &base);
  m_write = p;
  m_baseVertex = base;
  return p ? 0 : 1;
}

int CVertexBuffer_Corvex::Unlock() {
  if (IRenderer* renderer = CurrentRenderer()) renderer->UnlockDynamicVertices(m_declaration);
  return 0;
}

// ---- textures ----

CTexture_Corvex::CTexture_Corvex(const CBitmap* bitmap) {
  IRenderer* renderer = CurrentRenderer();
  if (!renderer || !bitmap || !bitmap->GetPixels() || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0) return;
  const int width = bitmap->GetWidth();
  const int height = bitmap->GetHeight();
  int handle = -1;
  // Every early return leaves m_handle unset, as it is assigned only after the whole image has
  // been copied.
  if (!renderer->CreateTexture(&handle, CStr("PyroTexture"), width, height, 5, 0) || handle < 0) return;
  int pitch = 0;
  auto* bits = static_cast<uint8_t*>(renderer->LockTexture(&handle, 5, &pitch));
  const size_t row = static_cast<size_t>(width) * 4;
  // A pitch shorter than a row would make the rows overlap, so the texture is given up, unlocked
  // first if the lock had succeeded.
  if (!bits || pitch < 0 || static_cast<size_t>(pitch) < row) {
    if (bits) renderer->UnlockTexture(&handle);
    renderer->ReleaseTexture(&handle);
    return;
  }
  const auto* from = static_cast<const uint8_t*>(bitmap->GetPixels());
  // Copies row by row because the pitch may exceed the row: at 100 pixels of 4 bytes and a pitch
  // of 512, row 1 is read at byte 400 and written at byte 512.
  for (int y = 0; y < height; ++y) std::memcpy(bits + static_cast<size_t>(y) * static_cast<size_t>(pitch), from + y * row, row);
  renderer->UnlockTexture(&handle);
  m_handle = handle;
}

CTexture_Corvex::~CTexture_Corvex() {
  if (m_handle < 0) return;
  if (IRenderer* renderer = CurrentRenderer()) renderer->ReleaseTexture(&m_handle);
}

// ---- file reading ----

CPyroFileIO_Corvex::CPyroFileIO_Corvex(const CStr& file) {
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  fs::FileStream* stream = files ? files->CreateStream() : nullptr;
  // The stream is kept only once it is open, so a non-null m_stream means a readable file.
  // Otherwise it is deleted here, which does nothing for null.
  if (stream && stream->Open(file, fs::IFileStream::kModeRead)) {
    m_stream = stream;
  } else {
    delete stream;
  }
}

CPyroFileIO_Corvex::~CPyroFileIO_Corvex() {
  if (!m_stream) return;
  m_stream->Close();
  delete m_stream;
}

unsigned CPyroFileIO_Corvex::Read(void* buffer, unsigned size) { return m_stream && buffer ? m_stream->Read(buffer, size) : 0; }

// Reading is all that is offered: a write is logged and reports 0 bytes written.
unsigned CPyroFileIO_Corvex::Write(const void* /*buffer*/, unsigned /*size*/) {
  Say(kFileSource, __LINE__, CStr("Pyro: Writing to file. NOT SUPPORTED!!"));
  return 0;
}

int CPyroFileIO_Corvex::Seek(long offset, int origin) {
  if (!m_stream || origin < 0 || origin > 2) return 0;
  // Where long has 64 bits, an offset such as 3000000000 is refused with 0 instead of being cut
  // down to a wrong int.
  if (offset < std::numeric_limits<int>::min() || offset > std::numeric_limits<int>::max()) return 0;
  return m_stream->SeekFrom(static_cast<int>(offset), origin);
}

// Without an open file the position reads as 0, the same as at the start of one.
long CPyroFileIO_Corvex::Tell() { return m_stream ? static_cast<long>(m_stream->TellPos()) : 0; }

}  // namespace tln
