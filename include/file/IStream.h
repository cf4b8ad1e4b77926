#pragma once
// The engine's byte-stream interface. Loaders read through it; the slot order is shared
// with everything that implements or calls it (file streams, the XML facade, test fakes).
// Positions and sizes are unsigned 32-bit.

namespace tln::fs {

class IStream {
 public:
  IStream() = default;
  IStream(const IStream&) = delete;
  IStream& operator=(const IStream&) = delete;

  virtual ~IStream() = default;                                    // 0
  // Bytes in the stream (for a file: its size now).
  virtual unsigned GetSize() = 0;                                  // 1
  // Kept free: always 0.
  virtual int Reserved2() = 0;                                     // 2
  // Bytes read from the current position, which moves past them.
  virtual unsigned Read(void* buffer, unsigned count) = 0;         // 3
  // As Read, the position unchanged.
  virtual unsigned Peek(void* buffer, unsigned count) = 0;         // 4
  // Bytes written at the current position, which moves past them.
  virtual unsigned Write(const void* data, unsigned count) = 0;    // 5
  virtual bool IsEof() = 0;                                        // 6
  // Kept free: always 0.
  virtual int Reserved7() = 0;                                     // 7
  // Pushes written bytes to the storage; false when closed or when the storage refuses.
  virtual bool Flush() = 0;                                        // 8
};

}  // namespace tln::fs
