#pragma once
// A small binary container of chunks identified by 32-bit ids: engine code that saves bulky
// binary data builds such files (adds chunks, appends their bytes in pieces, saves) and
// loaders take pointers straight into the loaded file.
//
// File layout, little-endian: "ecbnt,t", one byte (0 when written, not checked), the chunk
// count n, n directory entries of 16 bytes (id, length, offset from the file's start,
// CRC-32 or 0), then the chunks' bytes in directory order. Every save appends two reserved
// chunks after the caller's: the name record (30 bytes, at most 29 characters, zero-padded)
// and the stored 32-bit value.
//
// Every operation returns a result code and logs nothing:
//   0 success; 1 not open, or wrong mode for the operation; 2 the file cannot be opened or
//   mapped (modes 1, 3); 3 the file is shorter than 12 bytes, its signature is wrong, or its
//   name or value chunk is missing (a value chunk under 4 bytes counts as missing); 4 the
//   directory, or an entry's bytes, do not fit in the file; 5 a chunk's bytes do not match
//   its non-zero CRC-32; 6 no chunk with that id; 7 a chunk with that id exists already;
//   100 unknown mode, or a write error while saving; 200 no data (modes 0, 2: the file could
//   not be read; 1, 3: the view could not be mapped; 4, 5: the file could not be created).
//
// Modes: 0, 2 read the whole file through a file-server stream (so it may live in a
// package); 1, 3 map the disk file read-only; 4 write with a CRC-32 per chunk; 5 write
// without CRCs. A save writes "<name>.tmp" and renames it over the target only when every
// byte is on the disk, so a failed save leaves an existing file as it was.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/stringtln.h"

namespace tln::fs {

class FileServer;

// The standard reflected CRC-32 (zlib's, ISO-HDLC) continued over data: the result over all
// pieces, from an initial 0, equals the CRC-32 of their concatenation.
unsigned Crc32Update(unsigned crc, const void* data, std::size_t length);

// A chunk as GetChunkInfo reports it. In the file the data field is the chunk's offset.
struct ChunkEntry {
  int id = 0;
  unsigned length = 0;
  const void* data = nullptr;
  unsigned crc = 0;
};

class ChunkFile {
 public:
  enum : int {
    kNameChunk = 0xF001,
    kValueChunk = 0xF002,
  };
  enum : int {
    kOk = 0,
    kNotOpen = 1,
    kCannotOpen = 2,
    kBadFile = 3,
    kBadDirectory = 4,
    kBadCrc = 5,
    kNoChunk = 6,
    kChunkExists = 7,
    kBadMode = 100,
    kNoData = 200,
  };
  static constexpr int kNameLength = 29;

  // server: the file server that names files; null means the kernel's.
  explicit ChunkFile(FileServer* server = nullptr);
  ChunkFile(const ChunkFile&) = delete;
  ChunkFile& operator=(const ChunkFile&) = delete;
  // Close: a file still open for writing is saved.
  ~ChunkFile();

  // A failing open leaves the object closed, holding no memory and no handle. Opening an
  // open object gives 1 and changes nothing.
  int Open(const char* file, int mode);

  // Read modes (else 1). A chunk with a non-zero CRC is checked the first time it is handed
  // out (5 on a mismatch). Pointers stay valid until the file is saved or closed.
  int GetChunk(int id, void** data);
  int ReadChunk(int id, void* destination);
  int GetChunkInfo(int id, ChunkEntry* out);
  int GetName(const char** out);
  int GetValue(int* out);

  // Write modes (else 1). WriteChunk keeps a reference (the caller keeps the bytes alive
  // until the save); WriteChunkCopy keeps its own copy. A negative length, or bytes missing
  // for a positive one, give 1; a chunk growing past 4 GiB gives 100.
  int AddChunk(int id);
  int WriteChunk(int id, int length, const void* data);
  int WriteChunkCopy(int id, int length, const void* data);
  int SetName(const char* name);
  int SetValue(int value);

  // Finishes the file (in write modes writes it) and releases its memory; the chunk list
  // stays until Close.
  int Save();
  // Save when open, then empty the chunk list.
  void Close();
  // Index of the first chunk with the id; the chunk count when there is none.
  int FindChunk(int id) const;

  bool IsOpen() const { return m_open; }
  int GetMode() const { return m_mode; }

 private:
  struct Piece {
    bool owned;
    unsigned length;
    const void* data;
  };
  struct Chunk {
    int id = 0;
    unsigned length = 0;
    const std::uint8_t* data = nullptr;
    unsigned crc = 0;
    std::vector<Piece> pieces;
    // Read modes: the CRC has been compared (or is 0) and the bytes can be handed out.
    bool checked = false;
  };

  FileServer* Server() const;
  int OpenRead(const char* file, int mode);
  int OpenMapped(const char* file, int mode);
  int OpenWrite(const char* file, int mode);
  // Builds the chunk list from the file's bytes (m_data, m_size).
  int ParseLoaded();
  // The chunk with the id, its CRC verified; sets result to 6 or 5 when there is none.
  Chunk* HandOut(int id, int& result);
  int Append(int id, int length, const void* data, bool copy);
  int WriteOut();
  void ReleaseData();
  void FreeOwnedPieces();
  bool IsReadMode() const { return m_open && m_mode >= 0 && m_mode <= 3; }
  bool IsWriteMode() const { return m_open && (m_mode == 4 || m_mode == 5); }

  std::vector<Chunk> m_chunks;
  bool m_open = false;
  int m_mode = 0;
  // Write modes: the descriptor of "<name>.tmp" and the paths of the save.
  int m_file = -1;
  CStr m_tempPath;
  CStr m_targetPath;
  // Read modes: the whole file, in a kernel-allocator buffer (modes 0, 2) or mapped (1, 3).
  std::uint8_t* m_data = nullptr;
  std::size_t m_size = 0;
  bool m_mapped = false;
  // Read modes: the stored name; write modes: the 30-byte name record.
  CStr m_name;
  char m_nameRecord[kNameLength + 1] = {};
  int m_value = 0;
  // The value's 4 bytes as the save writes them, kept alive until the pieces are written.
  std::uint8_t m_valueBytes[4] = {};
  FileServer* m_server;
};

}  // namespace tln::fs
