/*
 * Moves bytes and parses text through one 32-bit position, over either a disk descriptor or a
 * package entry. Open has the server or the given package attach one of the two; a disk file
 * opened just for reading may also get an image, mapped at once or copied whole. Byte reads meet
 * in ReadRaw, which tries entry, image and descriptor in that order, while the text readers take a
 * word from NextToken and convert it. A non-zero m_mode marks the stream as open, so it has to be
 * set before sizes or bytes are asked for, and Close clears it.
 */
#include "engine/file/FileStream.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"

namespace tln::fs {
namespace {

const char kSource[] = ".\\file\\fileStream";

// Positions are unsigned 32-bit, so a larger disk file reports this as its size and cannot be
// reached beyond it.
constexpr unsigned kMaxPosition = 0xFFFFFFFFu;
// Longest token kept; the rest of a longer word is skipped. Strings count in int.
constexpr unsigned kMaxToken = 0x3FFFFFFFu;
// Bytes per read when a token is gathered without an in-memory image.
constexpr unsigned kChunk = 100;

struct DelimiterTable {
  bool is[256];
  explicit DelimiterTable(const char* delimiters) {
    std::memset(is, 0, sizeof is);
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed; a null
    // list leaves just the zero byte as a delimiter.
    for (const char* p = delimiters ? delimiters : ""; *p; ++p) is[static_cast<unsigned char>(*p)] = true;
    is[0] = true;  // a zero byte ends a token like a delimiter
  }
};

const DelimiterTable& WordDelimiters() {
  static const DelimiterTable table("\r\n\t ");
  return table;
}

// The room left before the 32-bit position would wrap.
unsigned Room(unsigned position, unsigned count) {
  // At position 4294967290 a count of 10 is cut to 5, so adding the result to the position cannot
  // wrap.
  const unsigned left = kMaxPosition - position;
  return count < left ? count : left;
}

// A zero-terminated copy of a token: on the stack when short, in spill when long.
class Word {
 public:
  // A token inside the image has no zero after it, so up to 127 bytes are copied to m_local and
  // longer ones to spill. A token that already lies in spill is used in place. Either way spill
  // must outlive the Word.
  Word(const char* text, unsigned length, CStr& spill) {
    if (text == spill.c_str()) {
      m_text = text;
    } else if (length < sizeof m_local) {
      std::memcpy(m_local, text, length);
      m_local[length] = 0;
      m_text = m_local;
    } else {
      spill = CStr(text, static_cast<int>(length));
      m_text = spill.c_str();
    }
  }
  const char* c_str() const { return m_text; }

 private:
  char m_local[128];
  const char* m_text;
};

int ParseInt(const char* s) {
  char* end = nullptr;
  // The fixed locale keeps the result independent of the user's settings. Where long is wider than
  // int, "3000000000" arrives whole and is clamped to 2147483647; text without digits gives 0.
  const long v = strtol_l(s, &end, 10, tln::str_detail::CLocale());
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// As a scan of "%u" reads it (blanks, a sign, digits): a negative value wraps ("-1" gives
// 4294967295, the data files' usual "none"); a magnitude above the range gives the largest
// value.
unsigned ParseUInt(const char* s) {
  while (IsSpace(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  if (*s < '0' || *s > '9') return 0;
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + static_cast<unsigned>(*s - '0');
    // Pinning the value one above the range keeps 64 bits from overflowing however many digits
    // follow. The excess is sticky: 4294967296 times ten is again too large and is pinned again.
    if (v > UINT_MAX) v = uint64_t(UINT_MAX) + 1;
  }
  if (v > UINT_MAX) return UINT_MAX;
  const unsigned u = static_cast<unsigned>(v);
  return negative ? 0u - u : u;
}

// As a scan of "%f" reads it; a value beyond the float range gives the largest float.
float ParseFloat(const char* s) {
  char* end = nullptr;
  errno = 0;
  const float v = strtof_l(s, &end, tln::str_detail::CLocale());
  if (end == s) return 0.0f;
  // ERANGE is also reported for values too small for a float, so the test for infinity singles out
  // overflow; a tiny value is returned as strtof gave it.
  if (errno == ERANGE && std::isinf(v)) return v > 0 ? FLT_MAX : -FLT_MAX;
  return v;
}

}  // namespace

FileStream::FileStream(FileServer* server) : m_server(server) {}

FileStream::~FileStream() { Close(); }

void FileStream::LogError(unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kLogInfo);
}

// The entry pointer is a plain one into the package's tree, so the counted reference is taken with
// it to keep the package object alive while the stream uses the entry.
void FileStream::AttachEntry(Package* package, Package::PackFile* entry) {
  m_package = package;
  m_packFile = entry;
}

unsigned FileStream::GetSize() {
  if (!m_mode) return 0;
  if (m_packFile) return m_packFile->GetSize();
  if (m_file >= 0) {
    struct stat st;
    if (::fstat(m_file, &st) != 0 || st.st_size < 0) return 0;
    return st.st_size > off_t(kMaxPosition) ? kMaxPosition : static_cast<unsigned>(st.st_size);
  }
  return 0;
}

// Works at an explicit position and leaves m_position alone, which lets Peek, LoadWhole and the
// token reader share it. Each count is cut by subtracting from the size after position has been
// checked against it, so no sum can wrap.
unsigned FileStream::ReadRaw(void* buffer, unsigned position, unsigned count) {
  if (!m_mode || !buffer || !count) return 0;
  count = Room(position, count);
  if (m_packFile) {
    const unsigned size = m_packFile->GetSize();
    if (position >= size) return 0;
    if (count > size - position) count = size - position;
    return m_packFile->ReadAt(m_package.get(), buffer, position, count);
  }
  if (m_data) {
    if (position >= m_dataSize) return 0;
    if (count > m_dataSize - position) count = m_dataSize - position;
    std::memcpy(buffer, m_data + position, count);
    return count;
  }
  if (m_file < 0) return 0;
  unsigned done = 0;
  while (done < count) {
    const ssize_t n = ::pread(m_file, static_cast<char*>(buffer) + done, count - done, off_t(position) + done);
    // A signal may interrupt the call before any byte arrives; that is retried, while end of file
    // or a real error ends the loop with the bytes gathered so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<unsigned>(n);
  }
  return done;
}

unsigned FileStream::Read(void* buffer, unsigned count) {
  const unsigned n = ReadRaw(buffer, m_position, count);
  m_position += n;
  return n;
}

unsigned FileStream::Peek(void* buffer, unsigned count) { return ReadRaw(buffer, m_position, count); }

unsigned FileStream::Write(const void* data, unsigned count) {
  if (!(m_mode & kModeWrite)) {
    LogError(151, CStr("Error: Trying to write to stream opened not for writting."));
    return 0;
  }
  if (!data) return 0;
  count = Room(m_position, count);
  if (m_packFile) {
    // A refused write (a read-only package) is not reported as done.
    const unsigned n = m_packFile->WriteAt(m_package.get(), data, m_position, count);
    m_position += n;
    return n;
  }
  if (m_file < 0) return 0;
  unsigned done = 0;
  while (done < count) {
    const ssize_t n =
        ::pwrite(m_file, static_cast<const char*>(data) + done, count - done, off_t(m_position) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<unsigned>(n);
  }
  // Bytes written before a failure still count, so the position matches what reached the file.
  m_position += done;
  return done;
}

bool FileStream::IsEof() {
  if (!m_mode) return true;
  if (m_packFile) return m_position >= m_packFile->GetSize();
  if (m_file >= 0) {
    struct stat st;
    if (::fstat(m_file, &st) != 0) return true;
    // With a 10-byte file, position 10 gives false and 11 gives true. Reads stop at 10, so a
    // reading loop has to go by the count that Read returns.
    return off_t(m_position) > st.st_size;
  }
  return true;
}

bool FileStream::Flush() {
  if (!m_mode) return false;
  if (m_packFile) return m_packFile->Flush(m_package.get());
  if (m_file >= 0) return ::fsync(m_file) == 0;
  return true;
}

unsigned FileStream::SetSize(unsigned size) {
  if (!m_mode || m_file < 0) return 0;
  const unsigned current = GetSize();
  unsigned result = current;
  if (size < current && ::ftruncate(m_file, off_t(size)) == 0) result = size;
  // Applies even when nothing was cut. With a 100-byte file and position 70, SetSize(40) leaves
  // the position at 40.
  if (m_position > result) m_position = result;
  return result;
}

unsigned FileStream::Tell() { return m_position; }

unsigned FileStream::TellPos() { return Tell(); }

unsigned FileStream::Seek(unsigned position) {
  if (!m_mode) return 0;
  if (m_packFile) {
    const unsigned size = m_packFile->GetSize();
    m_position = position < size ? position : size;
    return m_position;
  }
  if (m_file >= 0) {
    m_position = position;
    return m_position;
  }
  return 0;
}

int FileStream::SeekFrom(int offset, int origin) {
  if (!m_mode) return -1;
  // Signed 64-bit arithmetic lets the sum go below zero or above the range before it is clamped:
  // position 10 with offset -30 gives -20, which becomes 0.
  int64_t base;
  switch (origin) {
    case 0:
      base = 0;
      break;
    case 1:
      base = m_position;
      break;
    case 2:
      base = GetSize();
      break;
    default:
      return -1;
  }
  int64_t target = base + offset;
  if (target < 0) target = 0;
  if (target > int64_t(kMaxPosition)) target = kMaxPosition;
  Seek(static_cast<unsigned>(target));
  return 0;
}

bool FileStream::Open(const CStr& name, unsigned mode, Package* package) {
  if (!m_server) return false;
  if (m_mode) {
    LogError(59, CStr("Error: Open file \"") + name + CStr("\" on opened FileStream"));
    Close();
  }
  m_mapped = false;
  CStr normal(name);
  NormalizePath(normal);
  // Set before anything is attached: the server takes the mode from the stream, and GetSize and
  // ReadRaw return 0 while it is zero.
  m_mode = mode;
  m_position = 0;

  if (package) {
    // The name goes in as given, because the package splits it at both kinds of slash and
    // lower-cases each part itself.
    Package::PackFile* entry =
        (mode & 3) ? package->FindFile(name.c_str(), nullptr, (mode & kModeWrite) != 0) : nullptr;
    if (!entry) {
      m_mode = 0;
      return false;
    }
    AttachEntry(package, entry);
    return true;
  }

  if (!m_server->OpenFile(normal, *this)) {
    Close();
    return false;
  }
  // Just pure reading gets a mapping, since the image's size is fixed here and would not follow
  // writes that extend the file. If mmap fails the open still succeeds and reads use the
  // descriptor.
  if (m_file >= 0 && m_server->GetEnableMapping() && (m_mode & 3) == kModeRead && !(m_mode & kModeNoMapping)) {
    // Mapped at its size now; an empty file has nothing to map.
    const unsigned size = GetSize();
    if (size > 0) {
      void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, m_file, 0);
      if (view != MAP_FAILED) {
        m_data = static_cast<const unsigned char*>(view);
        m_dataSize = size;
        m_mapped = true;
      }
    }
  }
  if (m_mode & kModeLoadWhole) LoadWhole();
  m_position = 0;
  return true;
}

bool FileStream::IsOpen() { return m_mode != 0; }

// The image has three possible owners: a mapping is unmapped, a copy is freed through the kernel,
// and an entry's data is left to the entry. Close therefore clears m_data together with m_packFile
// before calling this, or the entry's block would be freed as if it were a copy.
void FileStream::FreeImage() {
  if (m_data) {
    if (m_mapped) {
      ::munmap(const_cast<unsigned char*>(m_data), m_dataSize);
    } else if (!m_packFile) {
      g_Kernel->m_fnFree(const_cast<unsigned char*>(m_data), __FILE__, __LINE__);
    }
  }
  m_data = nullptr;
  m_dataSize = 0;
  m_copySize = 0;
  m_mapped = false;
}

void FileStream::LoadWhole() {
  if (!m_mode) return;
  if (m_packFile) {
    m_data = static_cast<const unsigned char*>(m_packFile->GetData(m_package.get()));
    m_dataSize = m_data ? m_packFile->GetSize() : 0;
    return;
  }
  if (m_file < 0 || (m_mode & 3) != kModeRead || m_mapped) return;
  FreeImage();
  const unsigned size = GetSize();
  if (size == 0) return;
  void* block = g_Kernel->m_fnAlloc(size, __FILE__, __LINE__);
  if (!block) return;  // reads go through the handle
  // m_data is still null here, so ReadRaw goes to the descriptor. The image takes the count really
  // read, which may be less than the size asked for.
  const unsigned got = ReadRaw(block, 0, size);
  m_data = static_cast<const unsigned char*>(block);
  m_copySize = got;
  m_dataSize = got;
}

bool FileStream::NextToken(const bool* delimiter, const char** text, unsigned* length, CStr& spill) {
  // An entry's data is fetched anew for each token, because joining appended bytes can move it to
  // another block.
  if (!m_data || m_packFile) LoadWhole();
  if (m_data) {
    unsigned pos = m_position;
    const unsigned end = m_dataSize;
    if (pos >= end) return false;
    while (pos < end && delimiter[m_data[pos]]) ++pos;
    const unsigned start = pos;
    while (pos < end && !delimiter[m_data[pos]]) ++pos;
    // The position moves even when nothing but delimiters was left. In "12 34" the first call
    // stops at 2, on the space, and the next one skips it and returns "34".
    m_position = pos;
    if (pos == start) return false;
    *text = reinterpret_cast<const char*>(m_data) + start;
    const unsigned n = pos - start;
    *length = n < kMaxToken ? n : kMaxToken;
    return true;
  }

  // No image (a stream open for writing, say): gather the token chunk by chunk.
  spill = CStr("");
  unsigned kept = 0;
  unsigned pos = m_position;
  bool inToken = false;
  char chunk[kChunk];
  for (;;) {
    const unsigned n = ReadRaw(chunk, pos, kChunk);
    if (n == 0) break;
    unsigned i = 0;
    // Delimiters are skipped just until the token starts; in later chunks a leading delimiter ends
    // the token instead.
    if (!inToken) {
      while (i < n && delimiter[static_cast<unsigned char>(chunk[i])]) ++i;
      inToken = i < n;
    }
    const unsigned start = i;
    while (i < n && !delimiter[static_cast<unsigned char>(chunk[i])]) ++i;
    if (i > start && kept < kMaxToken) {
      const unsigned take = (i - start) < (kMaxToken - kept) ? (i - start) : (kMaxToken - kept);
      spill += CStr(chunk + start, static_cast<int>(take));
      kept += take;
    }
    pos += i;
    // A delimiter inside the chunk or a short read ends the token. A 150-byte word takes 100 bytes
    // from the first chunk and 50 from the second.
    if (i < n || n < kChunk) break;
  }
  m_position = pos;
  if (!inToken) return false;
  *text = spill.c_str();
  *length = kept;
  return true;
}

CStr& FileStream::ReadToken(CStr& out, const char* delimiters) {
  out = CStr("");
  const DelimiterTable table(delimiters);
  const char* text = nullptr;
  unsigned length = 0;
  CStr spill;
  if (NextToken(table.is, &text, &length, spill)) {
    if (text == spill.c_str()) {
      out = spill;
    } else {
      out = CStr(text, static_cast<int>(length));
    }
  }
  return out;
}

FileStream& FileStream::ReadWord(CStr& out) {
  if (!m_mode) {
    out = CStr("");
    return *this;
  }
  ReadToken(out, "\r\n\t ");
  return *this;
}

FileStream& FileStream::ReadInt(int& out) {
  out = 0;
  if (!m_mode) return *this;
  const char* text = nullptr;
  unsigned length = 0;
  CStr spill;
  // The temporary Word lives to the end of this full expression, so its pointer stays valid during
  // the parse. A word that is not a number is consumed all the same.
  if (NextToken(WordDelimiters().is, &text, &length, spill)) out = ParseInt(Word(text, length, spill).c_str());
  return *this;
}

FileStream& FileStream::ReadUInt(unsigned& out) {
  out = 0;
  if (!m_mode) return *this;
  const char* text = nullptr;
  unsigned length = 0;
  CStr spill;
  if (NextToken(WordDelimiters().is, &text, &length, spill)) out = ParseUInt(Word(text, length, spill).c_str());
  return *this;
}

FileStream& FileStream::ReadFloat(float& out) {
  out = 0.0f;
  if (!m_mode) return *this;
  const char* text = nullptr;
  unsigned length = 0;
  CStr spill;
  if (NextToken(WordDelimiters().is, &text, &length, spill)) out = ParseFloat(Word(text, length, spill).c_str());
  return *this;
}

FileStream& FileStream::WriteFloat(float value) {
  const CStr text(value);
  Write(text.c_str(), static_cast<unsigned>(text.Length()));
  return *this;
}

FileStream& FileStream::WriteUInt(unsigned value) {
  const CStr text(value);
  Write(text.c_str(), static_cast<unsigned>(text.Length()));
  return *this;
}

FileStream& FileStream::WriteInt(int value) {
  const CStr text(value);
  Write(text.c_str(), static_cast<unsigned>(text.Length()));
  return *this;
}

FileStream& FileStream::WriteString(const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  Write(text ? text : "", n > kMaxPosition ? kMaxPosition : static_cast<unsigned>(n));
  return *this;
}

// Runs of CR and LF count as one break, so "a\r\n\r\nb" gives "a" and then "b". A result of 0 thus
// means that no line is left.
int FileStream::ReadLine(CStr& out) {
  ReadToken(out, "\r\n");
  return out.Length();
}

unsigned FileStream::ReadItems(void* buffer, unsigned itemSize, unsigned count) {
  if (itemSize == 0) return 0;
  uint64_t total = uint64_t(itemSize) * count;
  // Rounds down to whole items: 2000000 items of 4096 bytes become 1048575 items, or 4294963200
  // bytes.
  if (total > kMaxPosition) total = (kMaxPosition / itemSize) * uint64_t(itemSize);
  return Read(buffer, static_cast<unsigned>(total)) / itemSize;
}

// The entry is flushed before its data is released, and the package reference is dropped after
// both. A second call finds nothing attached and returns true, so the destructor can call this on
// a stream already closed.
bool FileStream::Close() {
  bool ok = true;
  if (m_packFile) {
    ok = m_packFile->Flush(m_package.get());
    // Bytes that could not be written back stay with the entry (marked changed) for a later
    // flush; the package has logged why.
    if (ok) m_packFile->ReleaseData();
    m_packFile = nullptr;
    m_data = nullptr;
    m_dataSize = 0;
  }
  m_package = nullptr;
  FreeImage();
  if (m_file >= 0) {
    ::close(m_file);
    m_file = -1;
  }
  m_mode = 0;
  m_position = 0;
  return ok;
}

}  // namespace tln::fs
