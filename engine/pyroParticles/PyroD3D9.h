#pragma once
// The engine's side of the Pyro particle library: its graphics device over the renderer
// plug-in, its vertex buffers over the renderer's transient vertices and a quad index buffer,
// its textures over renderer textures, and its file reading over a file-server stream.
#include <memory>

#include "core/stringtln.h"
#include "platform/pyro/Pyro.h"

namespace tln {

namespace fs {
class FileStream;
}

// The renderer blend code of a pair of the library's blend factors (0 .. 8), or -1 for others.
int PyroBlendCode(int source, int destination);

class CGraphics_Corvex : public PyroParticles::PyroGraphics::IDevice {
 public:
  // At most this many quads per vertex buffer: the indices are 16-bit.
  static constexpr int kMaxQuads = 16384;

  CGraphics_Corvex();
  ~CGraphics_Corvex() override;
  int Reserved1(int, int) override { return 0; }
  int SetBlendFunc(int source, int destination) override;
  // A buffer of count quads; null (logged) for a count out of range or a size that overflows.
  int CreateVertexBuffer(PyroParticles::PyroGraphics::IVertexBuffer** out, int count, int stride, int ignored,
                         int format) override;
  // Not supported: the vertex buffers bring their own quad indices. Logged; 1.
  int CreateIndexBuffer(void** out, int count) override;
  int CreateTexture(PyroParticles::PyroGraphics::ITexture** out, PyroParticles::PyroGraphics::CBitmap* bitmap,
                    unsigned flags) override;
  int CreateBitmap(PyroParticles::PyroGraphics::CBitmap** out, const void* pixels, int width, int height,
                   int fourth) override;
  int Reserved8(int) override { return 0; }
  int SetTexture(int stage, PyroParticles::PyroGraphics::ITexture* texture) override;
  int RenderQuads(PyroParticles::PyroGraphics::IVertexBuffer* buffer, int first, int count) override;
  int Reserved12() override { return 0; }

  int GetBlendCode() const { return m_blendCode; }

 private:
  int m_blendCode = 0;
};

class CVertexBuffer_Corvex : public PyroParticles::PyroGraphics::IVertexBuffer {
 public:
  // Null when count or stride is out of range or the blocks cannot be had.
  static CVertexBuffer_Corvex* Create(int count, int stride, int format);
  ~CVertexBuffer_Corvex() override;
  int Lock() override;
  int Unlock() override;
  void* GetData() override { return m_write; }

  int GetIndexBuffer() const { return m_indexBuffer; }
  int GetDeclaration() const { return m_declaration; }
  int GetBaseVertex() const { return m_baseVertex; }
  int GetCount() const { return m_count; }

 private:
  CVertexBuffer_Corvex() = default;

  void* m_write = nullptr;
  std::unique_ptr<unsigned char[]> m_own;
  int m_indexBuffer = -1;
  int m_declaration = -1;
  int m_format = 0;
  int m_stride = 0;
  int m_count = 0;
  int m_baseVertex = 0;
};

class CTexture_Corvex : public PyroParticles::PyroGraphics::ITexture {
 public:
  // A texture of the bitmap's 32-bit pixels, rows at the lock's pitch; none (-1) when the
  // bitmap has no pixels or no size, or the renderer gives nothing to write to.
  explicit CTexture_Corvex(const PyroParticles::PyroGraphics::CBitmap* bitmap);
  ~CTexture_Corvex() override;
  int GetHandle() const { return m_handle; }

 private:
  int m_handle = -1;
};

class CPyroFileIO_Corvex : public PyroParticles::IPyroFileIO {
 public:
  // Opens the file for reading; without it every read, seek and tell gives 0.
  explicit CPyroFileIO_Corvex(const CStr& file);
  ~CPyroFileIO_Corvex() override;
  unsigned Read(void* buffer, unsigned size) override;
  // Refused, logged; 0.
  unsigned Write(const void* buffer, unsigned size) override;
  int Seek(long offset, int origin) override;
  long Tell() override;
  bool IsOpen() const { return m_stream != nullptr; }

 private:
  fs::FileStream* m_stream = nullptr;
};

}  // namespace tln
