/*
 * Reads and writes files made of numbered chunks: a 12-byte header with signature and count, one
 * 16-byte entry per chunk (id, length, offset, checksum), then the chunk data. Open picks a loader
 * by mode; both read paths end in ParseLoaded, and later requests for chunks go through HandOut,
 * which verifies a checksum when the chunk is first asked for. When writing, AddChunk must come
 * before the writes to that chunk, which just collect pieces in memory. Save lays out the
 * directory, writes everything to a temporary file and renames it over the target. Save or Close
 * ends the session and with it the pointers handed out.
 */
#include "engine/file/ChunkFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/Kernel.h"
#include "engine/core/BlockFields.h"
#include "engine/file/DiskFs.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"

namespace tln::fs {

namespace {

constexpr char kSignature[7] = {'e', 'c', 'b', 'n', 't', ',', 't'};
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kNameRecordSize = ChunkFile::kNameLength + 1;
// Offsets and sizes in the directory are 32-bit.
constexpr std::uint64_t kMaxFileSize = UINT32_MAX;

void* KernelAlloc(std::size_t size) { return g_Kernel->m_fnAlloc(size, __FILE__, __LINE__); }
void KernelFree(void* p) { g_Kernel->m_fnFree(p, __FILE__, __LINE__); }

// A write may take just part of the data, so the loop goes on from where it stopped, and an
// interrupted call is repeated. A result of 0 counts as failure, as retrying it could loop
// forever.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Collects small writes into one buffer; large pieces go straight to the file.
class Writer {
 public:
  explicit Writer(int fd) : m_fd(fd), m_buffer(kBufferSize) {}
  // The buffer is drained before a large piece goes out directly, which keeps the bytes in order.
  // With 1,000 bytes held, a piece of 300,000 causes two writes, while one of 100 is just copied.
  bool Put(const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (m_used + length > m_buffer.size()) {
      if (!Drain()) return false;
      if (length >= m_buffer.size()) return WriteAll(m_fd, p, length);
    }
    // An empty piece may come with a null pointer, which memcpy must not be given.
    if (length > 0) std::memcpy(m_buffer.data() + m_used, p, length);
    m_used += length;
    return true;
  }
  // Has to be called after the last Put, since nothing else writes out the rest of the buffer.
  bool Drain() {
    const bool ok = WriteAll(m_fd, m_buffer.data(), m_used);
    m_used = 0;
    return ok;
  }

 private:
  static constexpr std::size_t kBufferSize = 256 * 1024;
  int m_fd;
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_used = 0;
};

// The rename made durable: the folder's entry. Failure here loses nothing.
void SyncFolderOf(const char* path) {
  // A path without a slash syncs the current folder, and "/name" leaves an empty folder text,
  // which stands for the root.
  const char* slash = std::strrchr(path, '/');
  const std::string folder = slash ? std::string(path, static_cast<std::size_t>(slash - path)) : std::string(".");
  const int fd = ::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// zlib takes the length as an unsigned int, so longer data is fed in steps. Passing the last
// result back in continues the sum: a chunk written in two pieces gets the same value as in one.
unsigned Crc32Update(unsigned crc, const void* data, std::size_t length) {
  const auto* p = static_cast<const Bytef*>(data);
  uLong value = crc;
  while (length > 0) {
    const uInt step = length > UINT_MAX ? UINT_MAX : static_cast<uInt>(length);
    value = crc32(value, p, step);
    p += step;
    length -= step;
  }
  return static_cast<unsigned>(value);
}

ChunkFile::ChunkFile(FileServer* server) : m_server(server) {}

ChunkFile::~ChunkFile() { Close(); }

// Without a server of its own the object asks the kernel at each use, so the kernel must exist by
// then.
FileServer* ChunkFile::Server() const { return m_server ? m_server : g_Kernel->GetFileServer(); }

// Modes 0 and 2 load the file into memory, 1 and 3 map it, and 4 and 5 write it, 4 with checksums
// and 5 without. An object that is already open is refused and keeps its state.
int ChunkFile::Open(const char* file, int mode) {
  if (m_open) return kNotOpen;
  // Records left by a Save without Close.
  FreeOwnedPieces();
  m_chunks.clear();
  if (!file) file = "";
  int result = kBadMode;
  switch (mode) {
    case 0:
    case 2:
      result = OpenRead(file, mode);
      break;
    case 1:
    case 3:
      result = OpenMapped(file, mode);
      break;
    case 4:
    case 5:
      result = OpenWrite(file, mode);
      break;
    default:
      break;
  }
  // A loader can fail after it has taken a buffer or a mapping, so the release here covers all of
  // them and leaves the object closed and reusable.
  if (result != kOk) {
    ReleaseData();
    m_chunks.clear();
    m_name = CStr();
    m_open = false;
    return result;
  }
  m_open = true;
  m_mode = mode;
  return kOk;
}

int ChunkFile::OpenRead(const char* file, int) {
  FileServer* server = Server();
  FileStream* stream = server ? server->CreateStream() : nullptr;
  if (!stream) return kNoData;
  if (!*file || !stream->Open(CStr(file), FileStream::kModeRead)) {
    delete stream;
    return kNoData;
  }
  const unsigned size = stream->GetSize();
  // One byte at least, so that an empty file still gets a buffer and fails on its length.
  auto* buffer = static_cast<std::uint8_t*>(KernelAlloc(size ? size : 1));
  unsigned done = 0;
  while (buffer && done < size) {
    // A read may return fewer bytes than asked for; 0 ends the loop, and the size check below then
    // turns a short file into kNoData.
    const unsigned n = stream->Read(buffer + done, size - done);
    if (n == 0) break;
    done += n;
  }
  stream->Close();
  delete stream;
  if (!buffer) return kNoData;
  // The buffer is handed to the object before the checks that can still fail, so that Open's
  // cleanup frees it.
  m_data = buffer;
  m_size = done;
  m_mapped = false;
  if (done != size) return kNoData;
  return ParseLoaded();
}

int ChunkFile::OpenMapped(const char* file, int) {
  FileServer* server = Server();
  if (!server || !*file) return kCannotOpen;
  CStr real;
  server->GetDiskPath(CStr(file), real);
  // Non-blocking so that a FIFO cannot hold the open; only regular files pass below.
  const int fd = disk::OpenExisting(std::string(real.c_str()), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kCannotOpen;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kCannotOpen;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Checked before mapping, because a mapping of length 0 fails and would be reported as kNoData
  // instead of a bad file.
  if (size < kHeaderSize) {
    ::close(fd);
    return kBadFile;
  }
  if (size > SIZE_MAX) {
    ::close(fd);
    return kNoData;
  }
  void* view = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping keeps the file.
  ::close(fd);
  if (view == MAP_FAILED) return kNoData;
  m_data = static_cast<std::uint8_t*>(view);
  m_size = static_cast<std::size_t>(size);
  m_mapped = true;
  return ParseLoaded();
}

int ChunkFile::OpenWrite(const char* file, int) {
  FileServer* server = Server();
  if (!server || !*file) return kNoData;
  const CStr name(file);
  // The data goes to a ".tmp" name next to the target, which WriteOut renames at the end; until
  // then the old target stays untouched.
  server->GetDiskPath(name + CStr(".tmp"), m_tempPath);
  server->GetDiskPath(name, m_targetPath);
  const int fd = disk::OpenForWrite(std::string(m_tempPath.c_str()), true, false);
  if (fd < 0) return kNoData;
  m_file = fd;
  std::memset(m_nameRecord, 0, sizeof m_nameRecord);
  m_value = 0;
  return kOk;
}

int ChunkFile::ParseLoaded() {
  if (m_size < kHeaderSize || std::memcmp(m_data, kSignature, sizeof kSignature) != 0) return kBadFile;
  const unsigned count = block::GetU32(m_data, 8);
  // The sum is done in 64 bits: a count of 268,435,456 times 16 is 4,294,967,296, which would wrap
  // to 0 in 32 bits and pass.
  if (kHeaderSize + kEntrySize * static_cast<std::uint64_t>(count) > m_size) return kBadDirectory;
  m_chunks.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* e = m_data + kHeaderSize + kEntrySize * i;
    Chunk& c = m_chunks[i];
    c.id = static_cast<int>(block::GetU32(e));
    c.length = block::GetU32(e, 4);
    const unsigned offset = block::GetU32(e, 8);
    c.crc = block::GetU32(e, 12);
    // Subtracting after the offset test avoids an overflowing sum. In a file of 100 bytes, offset
    // 90 with length 20 fails because just 10 bytes are left.
    if (offset > m_size || c.length > m_size - offset) return kBadDirectory;
    c.data = m_data + offset;
  }
  int result = kOk;
  // The name and value chunks are required and verified while opening, so damage to them fails the
  // open, whereas damage to another chunk shows when it is requested.
  const Chunk* name = HandOut(kNameChunk, result);
  if (!name) return result == kNoChunk ? kBadFile : result;
  // The stored text ends at its first zero byte within the chunk.
  const std::size_t nameLength = strnlen(reinterpret_cast<const char*>(name->data), name->length);
  m_name = CStr(reinterpret_cast<const char*>(name->data), static_cast<int>(std::min<std::size_t>(nameLength, INT_MAX - 1)));
  const int valueIndex = FindChunk(kValueChunk);
  // The missing case is tested first, as the index would then lie past the end; the length test
  // covers the four bytes read below.
  if (valueIndex == static_cast<int>(m_chunks.size()) || m_chunks[valueIndex].length < 4) return kBadFile;
  const Chunk* value = HandOut(kValueChunk, result);
  if (!value) return result;
  m_value = static_cast<int>(block::GetU32(value->data));
  return kOk;
}

// Finds a chunk and verifies it once; a chunk that fails stays unchecked and is tested again at
// the next request. A stored checksum of 0 means there is none to compare, which is what mode 5
// writes.
ChunkFile::Chunk* ChunkFile::HandOut(int id, int& result) {
  const int index = FindChunk(id);
  if (index == static_cast<int>(m_chunks.size())) {
    result = kNoChunk;
    return nullptr;
  }
  Chunk& c = m_chunks[index];
  if (!c.checked) {
    if (c.crc != 0 && Crc32Update(0, c.data, c.length) != c.crc) {
      result = kBadCrc;
      return nullptr;
    }
    c.checked = true;
  }
  result = kOk;
  return &c;
}

// Gives a pointer into the loaded data, not a copy. It ends with Save or Close, and in the mapped
// modes the pages are read-only, so writing through it would fault.
int ChunkFile::GetChunk(int id, void** data) {
  if (!IsReadMode()) return kNotOpen;
  int result = kOk;
  Chunk* c = HandOut(id, result);
  if (c && data) *data = const_cast<std::uint8_t*>(c->data);
  return result;
}

// The destination must have room for the chunk's full length, which GetChunkInfo reports.
int ChunkFile::ReadChunk(int id, void* destination) {
  if (!IsReadMode()) return kNotOpen;
  const int index = FindChunk(id);
  // A null destination is accepted for an empty chunk; a missing id passes on to HandOut, which
  // answers kNoChunk.
  if (index < static_cast<int>(m_chunks.size()) && m_chunks[index].length > 0 && !destination) return kNotOpen;
  int result = kOk;
  Chunk* c = HandOut(id, result);
  if (c && c->length > 0) std::memcpy(destination, c->data, c->length);
  return result;
}

int ChunkFile::GetChunkInfo(int id, ChunkEntry* out) {
  if (!IsReadMode()) return kNotOpen;
  int result = kOk;
  Chunk* c = HandOut(id, result);
  if (c && out) {
    out->id = c->id;
    out->length = c->length;
    out->data = c->data;
    out->crc = c->crc;
  }
  return result;
}

// The text belongs to this object and is replaced when it is saved, closed or reopened.
int ChunkFile::GetName(const char** out) {
  if (!IsReadMode()) return kNotOpen;
  if (out) *out = m_name.c_str();
  return kOk;
}

int ChunkFile::GetValue(int* out) {
  if (!IsReadMode()) return kNotOpen;
  if (out) *out = m_value;
  return kOk;
}

int ChunkFile::AddChunk(int id) {
  if (!IsWriteMode()) return kNotOpen;
  if (FindChunk(id) != static_cast<int>(m_chunks.size())) return kChunkExists;
  Chunk c;
  c.id = id;
  m_chunks.push_back(std::move(c));
  return kOk;
}

// Keeps just the pointer: the caller's data must stay alive and unchanged until Save or Close.
// WriteChunkCopy lifts that duty by taking a copy at once.
int ChunkFile::WriteChunk(int id, int length, const void* data) { return Append(id, length, data, false); }

int ChunkFile::WriteChunkCopy(int id, int length, const void* data) { return Append(id, length, data, true); }

int ChunkFile::Append(int id, int length, const void* data, bool copy) {
  if (!IsWriteMode() || length < 0 || (length > 0 && !data)) return kNotOpen;
  const int index = FindChunk(id);
  if (index == static_cast<int>(m_chunks.size())) return kNoChunk;
  Chunk& c = m_chunks[index];
  const auto bytes = static_cast<unsigned>(length);
  // Lengths are 32-bit in the directory, so a chunk growing past that is refused before anything
  // about it changes.
  if (static_cast<std::uint64_t>(c.length) + bytes > kMaxFileSize) return kBadMode;
  Piece piece{false, bytes, data};
  if (copy && bytes > 0) {
    void* block = KernelAlloc(bytes);
    if (!block) return kNoData;
    std::memcpy(block, data, bytes);
    piece = Piece{true, bytes, block};
  }
  c.pieces.push_back(piece);
  c.length += bytes;
  // The sum runs on over the pieces in the order they are added, the same order in which WriteOut
  // writes them.
  if (m_mode == 4 && bytes > 0) c.crc = Crc32Update(c.crc, data, bytes);
  return kOk;
}

int ChunkFile::SetName(const char* name) {
  if (!IsWriteMode()) return kNotOpen;
  std::memset(m_nameRecord, 0, sizeof m_nameRecord);
  // Longer names are cut at kNameLength, and the zeroed rest of the record ends the text. A null
  // name leaves it empty.
  if (name) std::memcpy(m_nameRecord, name, strnlen(name, kNameLength));
  return kOk;
}

int ChunkFile::SetValue(int value) {
  if (!IsWriteMode()) return kNotOpen;
  m_value = value;
  return kOk;
}

// A missing id gives the number of chunks, which callers compare with before indexing. If a loaded
// file repeats an id, the first entry is the one found.
int ChunkFile::FindChunk(int id) const {
  const int count = static_cast<int>(m_chunks.size());
  for (int i = 0; i < count; ++i) {
    if (m_chunks[i].id == id) return i;
  }
  return count;
}

// Ends the session even when writing fails, so a failed save cannot be repeated without opening
// and adding the chunks again.
int ChunkFile::Save() {
  if (!m_open) return kNotOpen;
  int result = kOk;
  if (IsWriteMode()) {
    result = WriteOut();
  } else {
    ReleaseData();
  }
  FreeOwnedPieces();
  for (Chunk& c : m_chunks) c.pieces.clear();
  m_name = CStr();
  m_open = false;
  return result;
}

int ChunkFile::WriteOut() {
  // The reserved chunks always follow the caller's, so even a file without any caller
  // chunk is a valid one.
  m_nameRecord[kNameLength] = 0;
  block::PutU32(m_valueBytes, 0, static_cast<std::uint32_t>(m_value));
  bool ok = true;
  AddChunk(kNameChunk);
  ok = ok && WriteChunk(kNameChunk, static_cast<int>(kNameRecordSize), m_nameRecord) == kOk;
  AddChunk(kValueChunk);
  ok = ok && WriteChunk(kValueChunk, 4, m_valueBytes) == kOk;

  const std::uint64_t count = m_chunks.size();
  // Data starts right after the directory. With three chunks that is 12 + 48 = 60, and if the
  // first is 100 bytes long, the second starts at 160.
  std::uint64_t offset = kHeaderSize + kEntrySize * count;
  std::vector<std::uint8_t> head;
  if (ok && offset <= kMaxFileSize) {
    head.resize(static_cast<std::size_t>(offset));
    std::memcpy(head.data(), kSignature, sizeof kSignature);
    head[7] = 0;
    block::PutU32(head.data(), 8, static_cast<std::uint32_t>(count));
    std::uint8_t* e = head.data() + kHeaderSize;
    for (const Chunk& c : m_chunks) {
      block::PutU32(e, 0, static_cast<std::uint32_t>(c.id));
      block::PutU32(e, 4, c.length);
      block::PutU32(e, 8, static_cast<std::uint32_t>(offset));
      block::PutU32(e, 12, m_mode == 4 ? c.crc : 0);
      e += kEntrySize;
      offset += c.length;
    }
  }
  // The 64-bit offset is now the full file size; a file too large for the 32-bit fields is given
  // up here, before a byte is written.
  ok = ok && offset <= kMaxFileSize;

  if (ok) {
    Writer out(m_file);
    ok = out.Put(head.data(), head.size());
    // The loop runs to its end even after a failed Put, so that owned pieces are still freed;
    // clearing each one keeps FreeOwnedPieces from freeing it twice.
    for (Chunk& c : m_chunks) {
      for (Piece& p : c.pieces) {
        ok = ok && out.Put(p.data, p.length);
        // Written pieces are released at once, so a large file is not held twice.
        if (p.owned) {
          KernelFree(const_cast<void*>(p.data));
          p = Piece{false, 0, nullptr};
        }
      }
    }
    ok = ok && out.Drain();
  }
  // The new bytes must be on the disk before they can replace the old file.
  ok = ok && ::fsync(m_file) == 0;
  // The close stands first so that it happens whatever ok says, and the descriptor is then
  // forgotten so that ReleaseData does not close it again.
  ok = ::close(m_file) == 0 && ok;
  m_file = -1;
  // The rename swaps the files in one step: whoever opens the target gets either the old file or
  // the complete new one.
  ok = ok && ::rename(m_tempPath.c_str(), m_targetPath.c_str()) == 0;
  if (!ok) {
    ::unlink(m_tempPath.c_str());
    return kBadMode;
  }
  SyncFolderOf(m_targetPath.c_str());
  return kOk;
}

// The flag decides between unmapping and the kernel's free, which must not be mixed up. The fields
// are reset, so a second call does nothing.
void ChunkFile::ReleaseData() {
  if (m_data) {
    if (m_mapped) {
      ::munmap(m_data, m_size);
    } else {
      KernelFree(m_data);
    }
  }
  m_data = nullptr;
  m_size = 0;
  m_mapped = false;
  if (m_file >= 0) {
    // An open for writing that is given up: the target stays as it was.
    ::close(m_file);
    ::unlink(m_tempPath.c_str());
    m_file = -1;
  }
}

// Borrowed pieces are just forgotten; copies go back to the kernel allocator they came from.
void ChunkFile::FreeOwnedPieces() {
  for (Chunk& c : m_chunks) {
    for (Piece& p : c.pieces) {
      if (p.owned) KernelFree(const_cast<void*>(p.data));
      p = Piece{false, 0, nullptr};
    }
  }
}

// Closing an open writer also saves it, and the destructor comes through here too. The result is
// dropped, so a caller who needs it calls Save first.
void ChunkFile::Close() {
  if (m_open) Save();
  FreeOwnedPieces();
  m_chunks.clear();
}

}  // namespace tln::fs
