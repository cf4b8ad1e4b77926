#pragma once
// The Pyro particle library ("pyro.dll") as the engine calls it: the host supplies a graphics
// device, vertex buffers, textures and file reading; the library reads effect files, makes
// emitters and draws them through the device.
//
// This stand-in reads an effect file of its own small text form, one record a line:
//   PYRO 1
//   texture <width> <height> <ARGB in hex>     a texture of one colour (at most 256 x 256)
//   emitter <name> <quads> <source factor> <destination factor> <texture index>
// Blank lines and lines starting with '#' are skipped; anything else fails the load. Up to 16
// textures and 64 emitters of at most 16384 quads each. An emitter's Render sets the blend
// function and the texture, fills its quads (a unit square per quad, at the emitter's offset
// plus the position its last move gave, through its transform) and draws them through the
// device. Nothing is simulated: a move keeps the position only.
#include <cstdint>

namespace PyroParticles {

// The library version the engine is built against.
constexpr unsigned kPyroVersion = 65802;

class IPyroFileIO {
 public:
  virtual ~IPyroFileIO() = default;
  // Bytes read; 0 at the end.
  virtual unsigned Read(void* buffer, unsigned size) = 0;
  virtual unsigned Write(const void* buffer, unsigned size) = 0;
  // origin 0 start, 1 current, 2 end.
  virtual int Seek(long offset, int origin) = 0;
  virtual long Tell() = 0;
};

namespace PyroGraphics {

// Every device object's two leading operations.
class IDeviceObject {
 public:
  virtual int OnDeviceLost() { return 0; }
  virtual int OnDeviceRestored() { return 0; }
  virtual ~IDeviceObject() = default;
};

class IVertexBuffer : public IDeviceObject {
 public:
  virtual int Lock() = 0;
  virtual int Unlock() = 0;
  virtual void* GetData() = 0;
};

class ITexture : public IDeviceObject {};

// The library's bitmap record: the four values as passed.
class CBitmap {
 public:
  CBitmap(const void* pixels, int width, int height, int fourth)
      : m_pixels(pixels), m_width(width), m_height(height), m_fourth(fourth) {}
  const void* GetPixels() const { return m_pixels; }
  int GetWidth() const { return m_width; }
  int GetHeight() const { return m_height; }
  int GetFourth() const { return m_fourth; }

 private:
  const void* m_pixels;
  int m_width;
  int m_height;
  int m_fourth;
};

// The second form of vertex buffer: a wrapper of one of the first.
class CVertexBuffer2Adaptor : public IVertexBuffer {
 public:
  explicit CVertexBuffer2Adaptor(IVertexBuffer* inner) : m_inner(inner) {}
  ~CVertexBuffer2Adaptor() override { delete m_inner; }
  int Lock() override { return m_inner ? m_inner->Lock() : 1; }
  int Unlock() override { return m_inner ? m_inner->Unlock() : 1; }
  void* GetData() override { return m_inner ? m_inner->GetData() : nullptr; }
  IVertexBuffer* GetInner() const { return m_inner; }

 private:
  IVertexBuffer* m_inner;
};

// The host's device, in the library's order; results are 0 for success.
class IDevice {
 public:
  virtual int Reserved1(int a, int b) = 0;
  virtual int SetBlendFunc(int source, int destination) = 0;
  virtual int CreateVertexBuffer(IVertexBuffer** out, int count, int stride, int ignored, int format) = 0;
  virtual int CreateVertexBuffer2(IVertexBuffer** out, int count, int stride, int ignored, int format) {
    IVertexBuffer* inner = nullptr;
    const int result = CreateVertexBuffer(&inner, count, stride, ignored, format);
    *out = inner ? new CVertexBuffer2Adaptor(inner) : nullptr;
    return result;
  }
  virtual int CreateIndexBuffer(void** out, int count) = 0;
  virtual int CreateTexture(ITexture** out, CBitmap* bitmap, unsigned flags) = 0;
  virtual int CreateBitmap(CBitmap** out, const void* pixels, int width, int height, int fourth) = 0;
  virtual int Reserved8(int a) = 0;
  virtual int SetTexture(int stage, ITexture* texture) = 0;
  virtual int RenderQuads(IVertexBuffer* buffer, int first, int count) = 0;
  virtual int RenderQuads2(IVertexBuffer* buffer, int first, int count) {
    auto* adaptor = static_cast<CVertexBuffer2Adaptor*>(buffer);
    return RenderQuads(adaptor ? adaptor->GetInner() : nullptr, first, count);
  }
  virtual int Reserved12() = 0;
  virtual ~IDevice() = default;
};

}  // namespace PyroGraphics

class IPyroParticleEmitter {
 public:
  virtual ~IPyroParticleEmitter() = default;
  virtual const char* GetName() const = 0;
  // Moves the emitter's quads.
  virtual void SetOffset(float x, float y) = 0;
  // Where the emitter stands at the elapsed time (seconds; frame: the frame's length) and
  // whether it emits there.
  virtual void Move(float elapsed, float frame, float x, float y, float z, bool emitting) = 0;
  // Brings the emitter's particles to the elapsed time.
  virtual void Prepare(float elapsed, float frame) = 0;
  // The transform of the drawn quads: three rows of four, each row giving one coordinate of
  // (x, y, z, 1).
  virtual void SetTransform(const float rows[3][4]) = 0;
  virtual void Render() = 0;
};

class IPyroFile {
 public:
  virtual ~IPyroFile() = default;
  virtual int CreateTextures() = 0;
  virtual int DestroyTextures() = 0;
  virtual int GetNumEmitters() const = 0;
  // Null outside the emitters.
  virtual const char* GetEmitterName(int index) const = 0;
  // A new emitter of that name (the caller deletes it), or null.
  virtual IPyroParticleEmitter* CreateEmitter(const char* name) = 0;
};

class IPyroParticleLibrary {
 public:
  virtual ~IPyroParticleLibrary() = default;
  virtual int Init(PyroGraphics::IDevice* device) = 0;
  // The file read whole through reader, or null when it is no effect file.
  virtual IPyroFile* LoadPyroFile(IPyroFileIO* reader) = 0;
  virtual int Done() = 0;
};

}  // namespace PyroParticles

// Null for another version.
PyroParticles::IPyroParticleLibrary* CreateParticleLibrary(unsigned version);
void DestroyParticleLibrary(PyroParticles::IPyroParticleLibrary* library);
