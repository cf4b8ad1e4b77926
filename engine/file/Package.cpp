/*
 * Opens a package file, builds its tree of folders and entries in memory and serves entry contents
 * on demand. Open resolves the name, maps the file if allowed and calls ReadHeader, which checks
 * the header and follows the chains of records by their positions. Look-ups then walk the tree one
 * path part at a time, using lower-cased keys. An entry's bytes are loaded on first use, from the
 * mapping or through ReadBytes, decoded if needed, and joined with appended pieces before a reader
 * sees them. Close deletes the tree before it unmaps the file, because entries may point into the
 * mapping.
 */
#include "engine/file/Package.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "core/Kernel.h"
#include "engine/core/BlockFields.h"
#include "engine/core/Log.h"
#include "engine/file/Cp1251.h"
#include "engine/file/Crc16.h"
#include "engine/file/DiskFs.h"
#include "engine/file/FileServer.h"
#include "engine/file/PackageCodec.h"

namespace tln::fs {


namespace {

const char kSource[] = ".\\file\\package";

// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochDelta = 11644473600ull;

// The GNU strerror_r returns the text; the POSIX one fills the buffer.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) { return result == 0 ? buffer : "Unknown error"; }
[[maybe_unused]] const char* ErrorText(const char* result, const char*) { return result; }

// Accepts one path part. A slash would make the element unreachable, since look-ups split there,
// and a zero byte would cut its key short.
bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > Package::kMaxNameLength || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// A set of non-zero positions (open addressing): the tree and the free list are read with
// each position visited once.
class PositionSet {
 public:
  // Returns false when the position is already present. Zero marks a free slot, so callers must
  // stop at position 0 before asking.
  bool Insert(unsigned position) {
    // At most half the slots are ever filled, so the probe below is sure to meet a free one. The
    // first table has 1024 slots and the 513th position doubles it.
    if ((m_count + 1) * 2 > m_slots.size()) Grow();
    // The table size is a power of two, so the mask takes the place of a division.
    size_t i = Hash(position) & (m_slots.size() - 1);
    while (m_slots[i] != 0) {
      if (m_slots[i] == position) return false;
      i = (i + 1) & (m_slots.size() - 1);
    }
    m_slots[i] = position;
    ++m_count;
    return true;
  }

 private:
  static size_t Hash(unsigned v) { return size_t(v * 0x9E3779B1u) ^ (v >> 16); }
  void Grow() {
    std::vector<unsigned> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? 1024 : old.size() * 2, 0);
    // Insert counts the old positions again as it places them. It cannot call Grow from here, as
    // the new table is twice as large.
    m_count = 0;
    for (unsigned v : old) {
      if (v) Insert(v);
    }
  }
  std::vector<unsigned> m_slots;
  size_t m_count = 0;
};

}  // namespace

// Counts steps of 100 nanoseconds from 1601, so the start of 1970 in UTC gives 116444736000000000.
FileTime CurrentFileTime(bool local) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t seconds = ts.tv_sec;
  if (local) {
    struct tm parts {};
    const time_t now = ts.tv_sec;
    // The offset is in seconds east of UTC: a zone one hour ahead adds 3600. If the conversion
    // fails, the time stays in UTC.
    if (localtime_r(&now, &parts)) seconds += parts.tm_gmtoff;
  }
  return (uint64_t(seconds) + kEpochDelta) * 10000000ull + uint64_t(ts.tv_nsec) / 100;
}

CStr FormatSystemError(unsigned code) {
  char buffer[256];
  buffer[0] = 0;
  // The return type of strerror_r picks the ErrorText overload, so both library variants compile.
  CStr text(ErrorText(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer));
  if (text.data) {
    for (char* p = text.data; *p; ++p) {
      if (*p == '\r') *p = ' ';
    }
  }
  CStr tail;
  tail.Format(" ( GetLastError = %u )", code);
  return text + tail;
}

// ---------------------------------------------------------------------------------------
// Elements

Package::PackElement::PackElement(unsigned char flags, bool isFolder) : m_isFolder(isFolder) { m_record[0] = flags; }

// The record is held in memory as laid out in the file, so fields are reached by byte offset.
unsigned Package::PackElement::Field(unsigned offset) const { return block::GetU32(m_record, offset); }

void Package::PackElement::SetField(unsigned offset, unsigned value) { block::PutU32(m_record, offset, value); }

// The name keeps its case for messages, while the lower-cased key serves look-ups. The folder maps
// hold views of the key's text, so an element must not be renamed while a map holds it.
void Package::PackElement::SetName(const char* name, size_t length) {
  m_name = CStr(name, static_cast<int>(length));
  m_key = m_name;
  if (m_key.data) LowerCp1251(m_key.data, std::strlen(m_key.data));
}

Package::PackFolder::PackFolder() : PackElement(kFolder, true) {}

// Goes through the map rather than the linked list, so of several files with one key just the one
// that look-ups find is listed. Keys are added to whatever out already holds.
void Package::PackFolder::GetFileKeys(std::vector<CStr>& out) {
  out.reserve(out.size() + m_files.size());
  for (const auto& entry : m_files) out.push_back(entry.second->m_key);
}

void Package::PackFolder::GetSubFolders(std::vector<std::pair<CStr, PackFolder*>>& out) {
  out.reserve(out.size() + m_folders.size());
  for (const auto& entry : m_folders) out.push_back({entry.second->m_key, entry.second});
}

// Appends, so children keep the order of their chain in the file. This list holds duplicates too,
// and DeleteSubtree relies on it to reach each child.
void Package::PackFolder::Link(PackElement* element) {
  element->m_parent = this;
  element->m_next = nullptr;
  element->m_prev = m_last;
  if (m_last) {
    m_last->m_next = element;
  } else {
    m_first = element;
  }
  m_last = element;
}

namespace {

// A later element of the same key replaces the earlier one; the key views the winner's text.
template <class Map, class T>
bool PutInMap(Map& map, T* element) {
  const std::string_view key(element->GetKey().c_str());
  const auto it = map.find(key);
  const bool duplicate = it != map.end();
  // The old pair has to go first: emplace leaves an existing key in place, and that key views the
  // text of the replaced element.
  if (duplicate) map.erase(it);
  map.emplace(key, element);
  return duplicate;
}

}  // namespace

// Must follow SetName, since the map key views the element's own text. A replaced element can no
// longer be looked up but stays in the linked list, which still deletes it.
void Package::PackFolder::EnterInMap(PackElement* element) {
  const bool duplicate = element->IsFolder() ? PutInMap(m_folders, static_cast<PackFolder*>(element))
                                             : PutInMap(m_files, static_cast<PackFile*>(element));
  if (duplicate) m_hasDuplicates = true;
}

Package::PackFile::PackFile() : PackElement(kStored, false) {}

// Changed bytes are dropped here without being written, so a flush has to come earlier.
Package::PackFile::~PackFile() { ReleaseData(); }

// The 64-bit time lies in two halves, the low one at offset 18 and the high one at 22.
FileTime Package::PackFile::GetTime() const { return FileTime(Field(18)) | (FileTime(Field(22)) << 32); }

void Package::PackFile::SetTime(FileTime time) {
  SetField(18, static_cast<unsigned>(time));
  SetField(22, static_cast<unsigned>(time >> 32));
}

bool Package::PackFile::HasValidDataBlock(uint64_t fileSize) const {
  const uint64_t position = GetDataPosition();
  // The sum is made in 64 bits: 4000000000 plus 500000000 is 4500000000, where 32 bits would wrap
  // to 205032704 and pass the test.
  return position >= kHeaderSize && position + GetStoredSize() <= fileSize;
}

// Returns the rest of a sentence for the log, or null when the record can be loaded. Used both
// while the tree is read and again before loading.
const char* Package::PackFile::RecordProblem(uint64_t fileSize) const {
  // The loaded and mapped bits share this byte with the method but are run-time state, so they are
  // masked out before the method is judged.
  const unsigned flags = m_record[0] & ~(kFlagLoaded | kFlagMapped) & 0xFF;
  const unsigned decoded = GetDecodedSize();
  if (flags >= 192) return "has no decodable method";
  if (decoded > kMaxContentSize) return "is too large";
  if (flags == kStored && GetStoredSize() != decoded) return "has a stored size other than its size";
  // An empty entry needs no data block, so its position is not checked.
  if (decoded > 0 && !HasValidDataBlock(fileSize)) return "has its data outside the file";
  return nullptr;
}

// Leaves the entry loaded with no bytes. The old pointer is overwritten without being freed, so
// ReleaseData has to run first.
void Package::PackFile::MarkEmpty() {
  m_data = nullptr;
  m_dataSize = 0;
  m_record[0] = static_cast<unsigned char>((m_record[0] & ~kFlagMapped) | kFlagLoaded);
}

// Loaded data plus appended pieces, or the size in the record before loading. An entry known to be
// unreadable reports 0, in line with what reading it gives.
unsigned Package::PackFile::GetSize() {
  if (IsLoaded()) return m_dataSize + m_pieceBytes;
  return m_unreadable ? 0 : GetDecodedSize();
}

// Starts by marking the entry as loaded and empty, so each failure below leaves it in that state
// and later reads do not try again. Data is attached just when it is complete.
bool Package::PackFile::LoadData(Package* package) {
  ReleaseData();
  MarkEmpty();
  if (!package || !package->IsOpen()) return false;
  const unsigned flags = m_record[0] & ~(kFlagLoaded | kFlagMapped) & 0xFF;
  const unsigned decoded = GetDecodedSize();
  const unsigned stored = GetStoredSize();
  const char* problem = RecordProblem(package->m_fileSize);
  auto fail = [&](const char* why) {
    m_unreadable = true;
    CStr text;
    text.Format("Package \"%s\": entry \"%s\" at position %u %s; it reads as empty", package->m_name.c_str(),
                m_name.c_str(), m_position, why);
    package->LogLine(__LINE__, text);
    return false;
  };
  if (problem) return fail(problem);
  // MarkEmpty has already set up the right state for an entry of size zero.
  if (decoded == 0) return true;

  const unsigned position = GetDataPosition();
  if (flags == kStored) {
    // Stored data in a mapped package is used in place without a copy. The mapped flag tells
    // ReleaseData not to free it, and since the mapping is read-only nothing may be written
    // through this pointer.
    if (const unsigned char* view = package->ViewAt(position, stored)) {
      m_data = const_cast<unsigned char*>(view);
      m_dataSize = decoded;
      m_record[0] |= kFlagMapped;
      return true;
    }
    unsigned char* block = static_cast<unsigned char*>(g_Kernel->m_fnAlloc(decoded, __FILE__, __LINE__));
    if (!block) return fail("does not fit in memory");
    if (!package->ReadBytes(position, block, decoded)) {
      g_Kernel->m_fnFree(block, __FILE__, __LINE__);
      return fail("cannot be read");
    }
    m_data = block;
    m_dataSize = decoded;
    return true;
  }

  const unsigned char* source = package->ViewAt(position, stored);
  unsigned char* temp = nullptr;
  if (!source) {
    // Asks for at least one byte, so that a null result means lack of memory and not an empty
    // block.
    temp = static_cast<unsigned char*>(g_Kernel->m_fnAlloc(stored ? stored : 1, __FILE__, __LINE__));
    if (!temp) return fail("does not fit in memory");
    if (!package->ReadBytes(position, temp, stored)) {
      g_Kernel->m_fnFree(temp, __FILE__, __LINE__);
      return fail("cannot be read");
    }
    source = temp;
  }
  unsigned char* block = static_cast<unsigned char*>(g_Kernel->m_fnAlloc(decoded, __FILE__, __LINE__));
  bool ok = false;
  const char* why = "does not fit in memory";
  if (block) {
    // The methods occupy ascending ranges of the flag byte: below kMethodLzo is zlib, from there
    // to kMethodFastLz is LZO1X, and the rest is FastLZ, as RecordProblem has refused 192 and
    // above.
    if (flags < kMethodLzo) {
      ok = pkg::DecodeZlib(source, stored, block, decoded);
      why = "cannot be decoded (zlib)";
    } else if (flags < kMethodFastLz) {
      ok = pkg::DecodeLzo(source, stored, block, decoded);
      why = "cannot be decoded (LZO1X)";
    } else {
      ok = pkg::DecodeFastLz(source, stored, block, decoded);
      why = "cannot be decoded (FastLZ)";
    }
  }
  // The source copy is freed before the result is examined, so success and failure both give it
  // back.
  if (temp) g_Kernel->m_fnFree(temp, __FILE__, __LINE__);
  if (!ok) {
    if (block) g_Kernel->m_fnFree(block, __FILE__, __LINE__);
    return fail(why);
  }
  m_data = block;
  m_dataSize = decoded;
  return true;
}

// Returns the entry to its unloaded state. The next read takes the content from the file again, so
// changes not yet flushed are lost.
void Package::PackFile::ReleaseData() {
  if (m_data && !IsMapped()) g_Kernel->m_fnFree(m_data, __FILE__, __LINE__);
  m_data = nullptr;
  m_dataSize = 0;
  for (Piece& piece : m_pieces) g_Kernel->m_fnFree(piece.data, __FILE__, __LINE__);
  m_pieces.clear();
  m_pieceBytes = 0;
  m_changed = false;
  m_record[0] &= static_cast<unsigned char>(~(kFlagLoaded | kFlagMapped));
}

// Makes m_data one block holding the complete content, loading it on first use and otherwise
// adding the pieces in order. Pointers handed out by GetData earlier are stale after a join.
void Package::PackFile::JoinPieces(Package* package) {
  if (!IsLoaded()) {
    LoadData(package);
    return;
  }
  if (m_pieces.empty()) return;
  const unsigned total = m_dataSize + m_pieceBytes;
  unsigned char* block = static_cast<unsigned char*>(g_Kernel->m_fnAlloc(total, __FILE__, __LINE__));
  if (!block) {
    // Nothing sensible is left to serve: the appended bytes are dropped.
    if (package) package->LogLine(__LINE__, CStr("Package \"") + package->m_name + CStr("\": entry \"") + m_name +
                                                CStr("\" cannot be joined in memory; appended bytes dropped"));
    for (Piece& piece : m_pieces) g_Kernel->m_fnFree(piece.data, __FILE__, __LINE__);
    m_pieces.clear();
    m_pieceBytes = 0;
    return;
  }
  if (m_dataSize) std::memcpy(block, m_data, m_dataSize);
  unsigned at = m_dataSize;
  for (Piece& piece : m_pieces) {
    std::memcpy(block + at, piece.data, piece.length);
    at += piece.length;
    g_Kernel->m_fnFree(piece.data, __FILE__, __LINE__);
  }
  m_pieces.clear();
  m_pieceBytes = 0;
  // The old block is freed after its bytes have been copied, and the mapped flag is cleared after
  // this test: cleared sooner, the mapping itself would be passed to the kernel's free.
  if (m_data && !IsMapped()) g_Kernel->m_fnFree(m_data, __FILE__, __LINE__);
  m_record[0] &= static_cast<unsigned char>(~kFlagMapped);
  m_data = block;
  m_dataSize = total;
}

unsigned Package::PackFile::ReadAt(Package* package, void* buffer, unsigned position, unsigned count) {
  JoinPieces(package);
  // JoinPieces has run, so m_dataSize is the full length and the subtraction below cannot wrap.
  if (!buffer || position >= m_dataSize) return 0;
  const unsigned n = std::min(count, m_dataSize - position);
  std::memcpy(buffer, m_data + position, n);
  return n;
}

const void* Package::PackFile::GetData(Package* package) {
  JoinPieces(package);
  // An empty entry gives null, which the caller has to expect even when the entry exists.
  return m_dataSize ? m_data : nullptr;
}

// ---------------------------------------------------------------------------------------
// The package

Package::Package(FileServer* server) : m_server(server) {
  m_root.m_record[0] = kRootFlags;
  ResetHeader();
}

// Qualified, so the call is bound to this class's own Close, which is the one that can still run
// in its destructor.
Package::~Package() { Package::Close(); }

// Sets the signature and version that ReadHeader insists on. The zeroed positions at offsets 12
// and 16 mean no elements and no free blocks.
void Package::ResetHeader() {
  std::memset(m_header, 0, sizeof m_header);
  m_header[0] = 'G';
  m_header[1] = 'D';
  m_header[2] = 'P';
  m_header[3] = 2;
  m_header[20] = 90;
}

void Package::LogLine(unsigned line, const CStr& text) const {
  KernelLog(kSource, line, text.c_str(), kLogWarning);
}

const unsigned char* Package::ViewAt(uint64_t position, uint64_t count) const {
  // Comparing count with the space left avoids a sum that could wrap. Null sends the caller to an
  // ordinary read, so a missing mapping is no error.
  if (!m_view || position > m_viewSize || count > m_viewSize - position) return nullptr;
  return static_cast<const unsigned char*>(m_view) + position;
}

bool Package::ReadBytes(uint64_t position, void* buffer, size_t count) const {
  if (const unsigned char* view = ViewAt(position, count)) {
    std::memcpy(buffer, view, count);
    return true;
  }
  if (m_file < 0) return false;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(m_file, static_cast<char*>(buffer) + done, count - done, off_t(position + done));
    if (n < 0 && errno == EINTR) continue;
    // The end of the file counts as failure too: the caller gets the full count or false, in which
    // case the buffer may be partly filled.
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

bool Package::WriteBytes(uint64_t position, const void* data, size_t count) {
  if (m_file < 0 || !IsWritable() || position + count > kMaxFileSize + 1) return false;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(m_file, static_cast<const char*>(data) + done, count - done, off_t(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      CStr text;
      text.Format("Package \"%s\": writing %zu bytes at position %llu failed: ", m_name.c_str(), count,
                  static_cast<unsigned long long>(position));
      LogLine(__LINE__, text + FormatSystemError(static_cast<unsigned>(errno)));
      return false;
    }
    done += size_t(n);
  }
  // Record checks compare positions with m_fileSize, so it has to follow each write that extends
  // the file.
  if (position + count > m_fileSize) m_fileSize = position + count;
  return true;
}

// Kind 2 creates the package, kind 1 opens an existing one for writing, and other kinds open it
// for reading. On failure the package is left closed and the reason goes to error when one is
// given.
bool Package::Open(const CStr& name, int kind, int mapping, CStr* error) {
  CStr ignored;
  CStr& err = error ? *error : ignored;
  if (IsOpen()) {
    err = CStr("Error: Trying to open package when it already opened");
    return false;
  }
  CStr normal(name);
  NormalizePath(normal);
  std::string posix;
  if (normal.Length() >= 2 && normal.c_str()[0] == '/' && normal.c_str()[1] == '/') {
    // A network path on the original system; an absolute path here.
    disk::ToPosix(normal.c_str() + 1, posix);
  } else {
    FileServer* server = m_server ? m_server : (g_Kernel ? g_Kernel->m_fileServer : nullptr);
    CStr real(normal);
    if (server) server->GetRealPath(real, normal);
    disk::ToPosix(real.c_str(), posix);
  }

  const bool writable = kind == 1 || kind == 2;
  int fd = -1;
  if (!posix.empty()) {
    if (kind == 2) {
      fd = disk::OpenForWrite(posix, true, false);
    } else {
      // Non-blocking so that a FIFO cannot hold the open; only regular files pass below.
      fd = disk::OpenExisting(posix, (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    }
  } else {
    // No system call has run for an empty path, so the reason reported below is set by hand.
    errno = ENOENT;
  }
  struct stat st {};
  if (fd >= 0) {
    int e = 0;
    if (::fstat(fd, &st) != 0) {
      e = errno;
    } else if (!S_ISREG(st.st_mode)) {
      e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    if (e) {
      ::close(fd);
      fd = -1;
      // Restored after the close, which may change errno itself.
      errno = e;
    }
  }
  if (fd < 0) {
    // Saved first, because building the message could overwrite errno.
    const unsigned code = static_cast<unsigned>(errno);
    err = CStr("Error: Can't open file ") + name + CStr(writable ? " for writing\n" : " for reading\n") +
          FormatSystemError(code);
    return false;
  }
  m_file = fd;
  m_fileSize = uint64_t(st.st_size);
  // The state is set before the header is written or read, since WriteBytes refuses a package not
  // marked writable.
  m_state = kStateOpen | (writable ? kStateWritable : 0);
  m_name = normal;
  m_abort = false;

  // A writable package is not mapped, as the view has a fixed length while the file can grow.
  // Mapping 0 asks for a view, 2 follows the server's setting, and other values mean none.
  const bool map = !writable && (mapping == 0 || (mapping == 2 && m_server && m_server->GetEnableMapping()));
  if (map && m_fileSize > 0) {
    // A failed mapping is not an error: ViewAt then returns null and reads go through the
    // descriptor.
    void* view = ::mmap(nullptr, size_t(m_fileSize), PROT_READ, MAP_SHARED, m_file, 0);
    if (view != MAP_FAILED) {
      m_view = view;
      m_viewSize = m_fileSize;
    }
  }
  // A new package gets a fresh header and then passes through the same ReadHeader checks as an
  // existing one.
  if (kind == 2) {
    ResetHeader();
    WriteHeader();
  }
  if (!ReadHeader(&err)) {
    // Gives back the descriptor, the view and any part of the tree already read, so that another
    // Open can follow.
    Close();
    return false;
  }
  std::string real;
  disk::Locate(posix, real);
  const std::string full = disk::LexicalAbsolute(real);
  m_fullPath = CStr(full.c_str());
  const size_t slash = full.find_last_of('/');
  m_fileName = CStr(slash == std::string::npos ? full.c_str() : full.c_str() + slash + 1);
  return true;
}

bool Package::ReadHeader(CStr* error) {
  if (m_file < 0 || m_fileSize <= kHeaderSize - 1) {
    *error = CStr("Error: Invalid package header or wrong signatre");
    return false;
  }
  unsigned char header[kHeaderSize];
  if (!ReadBytes(0, header, sizeof header)) {
    *error = CStr("Error: ") + FormatSystemError(static_cast<unsigned>(errno));
    return false;
  }
  // The checksum covers the first 37 bytes and follows them with its low byte first: 0x34, 0x12
  // means 0x1234.
  const unsigned crc = unsigned(header[37]) | (unsigned(header[38]) << 8);
  if (header[0] != 'G' || header[1] != 'D' || header[2] != 'P' || Crc16Update(0, header, 37) != crc) {
    *error = CStr("Error: Invalid package header or wrong signature");
    return false;
  }
  if (header[3] != 2) {
    *error = CStr("Error: Package have wrong version (only version 2 supported)");
    return false;
  }
  // Copied after signature, checksum and version have passed, so m_header does not take over a
  // rejected header.
  std::memcpy(m_header, header, sizeof header);
  const unsigned first = block::GetU32(m_header, 12);
  if (first != 0) ReadChildren(&m_root, first);
  // Free blocks matter just for writing, so a damaged list does not stop a package from being
  // opened for reading. Damage in the tree is logged and does not fail the open either.
  if (IsWritable() && block::GetU32(m_header, 16) != 0 && !ReadFreeList(error)) return false;
  if (m_abort) {
    *error = CStr("Error: Open package terminated by user.");
    return false;
  }
  return true;
}

// Serves the bytes of records: straight from the view, or from a large block read once, so
// the tree of a package written in order costs few reads.
class Package::TreeReader {
 public:
  explicit TreeReader(const Package& package) : m_package(package) {}

  // Up to count bytes at position (fewer at the end of the file); null when none are left.
  const unsigned char* Get(uint64_t position, unsigned count, unsigned* got) {
    *got = 0;
    const uint64_t size = m_package.m_fileSize;
    if (position >= size) return nullptr;
    // The request is cut at the end of the file, so the caller must compare got with what it
    // needs.
    const unsigned n = unsigned(std::min<uint64_t>(count, size - position));
    if (const unsigned char* view = m_package.ViewAt(position, n)) {
      *got = n;
      return view;
    }
    if (position < m_start || position + n > m_start + m_length) {
      // A chain may run backwards through the file: then the block ends just past the
      // request, leaving room for the name that follows a record.
      uint64_t start = position;
      // For a request at 200000 below the current block, the new block starts at 200000 + 1024 -
      // 131072 = 69952 and ends at 201024, so earlier records are likely to be in it already.
      if (position < m_start) start = position + kAhead > kWindow ? position + kAhead - kWindow : 0;
      const size_t length = size_t(std::min<uint64_t>(kWindow, size - start));
      // The buffer is refilled in place, so a pointer returned by an earlier call does not survive
      // this one.
      if (m_buffer.size() < kWindow) m_buffer.resize(kWindow);
      m_start = start;
      // Cleared before the read, so that after a failure the old length does not vouch for bytes
      // that were overwritten.
      m_length = 0;
      if (!m_package.ReadBytes(start, m_buffer.data(), length)) return nullptr;
      m_length = length;
    }
    *got = n;
    return m_buffer.data() + (position - m_start);
  }

 private:
  static constexpr size_t kWindow = 128 * 1024;
  static constexpr uint64_t kAhead = 1024;
  const Package& m_package;
  std::vector<unsigned char> m_buffer;
  uint64_t m_start = 0;
  uint64_t m_length = 0;
};

// Reads a chain of siblings and puts each folder's child chain on a stack instead of recursing, so
// a deep tree cannot exhaust the call stack. A damaged element ends its own chain, while chains
// still on the stack are read as usual.
void Package::ReadChildren(PackFolder* folder, unsigned position) {
  struct Chain {
    PackFolder* folder;
    unsigned position;
  };
  std::vector<Chain> chains{{folder, position}};
  PositionSet visited;
  TreeReader reader(*this);
  auto bad = [&](unsigned at, const char* why) {
    CStr text;
    text.Format("Package \"%s\": element at position %u %s; its chain ends there", m_name.c_str(), at, why);
    LogLine(__LINE__, text);
  };

  while (!chains.empty() && !m_abort) {
    const Chain chain = chains.back();
    chains.pop_back();
    unsigned at = chain.position;
    while (at != 0 && !m_abort) {
      if (at < kHeaderSize) {
        bad(at, "lies inside the header");
        break;
      }
      // One set serves all chains, so a link back to an earlier element, even in another folder,
      // cannot cause an endless loop or give an element two parents.
      if (!visited.Insert(at)) {
        bad(at, "was already read");
        break;
      }
      unsigned got = 0;
      // Asks for the longer file record because the kind is not known yet. A folder at the very
      // end of the file may give fewer bytes, so the length is checked once the kind is known.
      const unsigned char* record = reader.Get(at, kFileRecordSize, &got);
      if (!record) {
        bad(at, "lies outside the file");
        break;
      }
      // The loaded and mapped bits have meaning just in memory; taken from the file, they would
      // make an entry seem loaded without data.
      const unsigned char flags = record[0] & static_cast<unsigned char>(~(kFlagLoaded | kFlagMapped));
      const unsigned kind = flags & 15;
      if (kind != kStored && kind != kCompressed && kind != kFolder) break;  // the chain's end
      const unsigned recordSize = kind == kFolder ? kFolderRecordSize : kFileRecordSize;
      if (got < recordSize) {
        bad(at, "has its record outside the file");
        break;
      }
      const unsigned blockSize = block::GetU32(record, 1);
      const unsigned next = block::GetU32(record, 5);
      // The block must hold the record and at least the zero byte that ends the name.
      if (blockSize < recordSize + 1) {
        bad(at, "has a block smaller than its record");
        break;
      }
      unsigned char image[kFileRecordSize];
      // Copied out because the next call to Get may refill the buffer behind record.
      std::memcpy(image, record, recordSize);
      image[0] = flags;
      // Looks at no more than 260 bytes, the longest name and its zero, however large the block
      // claims to be.
      const unsigned area = std::min(blockSize - recordSize, kMaxNameLength + 1);
      unsigned nameGot = 0;
      const unsigned char* nameBytes = reader.Get(uint64_t(at) + recordSize, area, &nameGot);
      const void* zero = nameBytes ? std::memchr(nameBytes, 0, nameGot) : nullptr;
      if (!zero) {
        bad(at, nameGot == kMaxNameLength + 1 ? "has a name longer than 259 bytes" : "has its name outside the file");
        break;
      }
      const std::string_view name(reinterpret_cast<const char*>(nameBytes),
                                  size_t(static_cast<const unsigned char*>(zero) - nameBytes));
      if (!ValidName(name)) {
        CStr text;
        text.Format("Package \"%s\": element at position %u has the name \"%.*s\"; it is skipped", m_name.c_str(), at,
                    static_cast<int>(name.size()), name.data());
        LogLine(__LINE__, text);
        // The link to the next sibling is still usable, so the chain goes on. Children of a
        // skipped folder are not read.
        at = next;
        continue;
      }

      PackElement* element;
      if (kind == kFolder) {
        PackFolder* sub = new PackFolder();
        std::memcpy(sub->m_record, image, kFolderRecordSize);
        element = sub;
      } else {
        PackFile* file = new PackFile();
        std::memcpy(file->m_record, image, kFileRecordSize);
        // As read: the method stays, level and threshold are the defaults.
        file->m_level = -1;
        file->m_threshold = -1;
        // Judged now, so that GetSize already reports 0 for a broken entry before anyone tries to
        // load it.
        file->m_unreadable = file->RecordProblem(m_fileSize) != nullptr;
        element = file;
      }
      element->SetName(name.data(), name.size());
      element->m_position = at;
      chain.folder->Link(element);
      chain.folder->EnterInMap(element);
      OnElementRead();
      if (kind == kFolder) {
        // Offset 9 of a folder record holds the position of its first child. That chain waits
        // until the current one has ended.
        const unsigned child = block::GetU32(image, 9);
        if (child != 0) chains.push_back({static_cast<PackFolder*>(element), child});
      }
      at = next;
    }
  }
}

// Stricter than the tree reader: a single bad block fails the whole list, because later writes
// would place data according to it.
bool Package::ReadFreeList(CStr* error) {
  PositionSet visited;
  unsigned at = block::GetU32(m_header, 16);
  auto fail = [&](unsigned where) {
    error->Format("Error: Invalid free block list in package (block at position %u)", where);
    return false;
  };
  while (at != 0) {
    if (at < kHeaderSize || uint64_t(at) + kFreeRecordSize > m_fileSize || !visited.Insert(at)) return fail(at);
    unsigned char record[kFreeRecordSize];
    if (!ReadBytes(at, record, sizeof record)) return fail(at);
    const unsigned size = block::GetU32(record);
    const unsigned next = block::GetU32(record, 4);
    if (size < kFreeRecordSize || uint64_t(at) + size > m_fileSize) return fail(at);
    // Linked in as soon as it is made, so Close can free the nodes even when a later block fails.
    FreeNode* node = new FreeNode{size, next, at, nullptr, m_freeTail};
    if (m_freeTail) {
      m_freeTail->next = node;
    } else {
      m_freeHead = node;
    }
    m_freeTail = node;
    at = next;
  }
  // Overlapping free blocks would hand out the same bytes twice.
  std::vector<std::pair<unsigned, unsigned>> blocks;
  for (FreeNode* n = m_freeHead; n; n = n->next) blocks.push_back({n->position, n->size});
  std::sort(blocks.begin(), blocks.end());
  for (size_t i = 1; i < blocks.size(); ++i) {
    // After sorting by position, comparing neighbours is enough. A block at 100 of size 50 may be
    // followed by one at 150, but one at 140 overlaps it.
    if (uint64_t(blocks[i - 1].first) + blocks[i - 1].second > blocks[i].first) return fail(blocks[i].first);
  }
  return true;
}

// Deletes the content of a folder but not the folder itself, which lets it serve for the root, a
// plain member of the package.
void Package::DeleteSubtree(PackFolder* folder) {
  // Iterative: a tree read from a file may be deep.
  std::vector<PackElement*> pending;
  for (PackElement* e = folder->m_first; e; e = e->m_next) pending.push_back(e);
  folder->m_first = folder->m_last = nullptr;
  // The maps are cleared before any element is deleted, as their keys view the elements' text.
  folder->m_folders.clear();
  folder->m_files.clear();
  folder->m_hasDuplicates = false;
  while (!pending.empty()) {
    PackElement* e = pending.back();
    pending.pop_back();
    if (e->IsFolder()) {
      // The children are collected before their folder is deleted, since its list is the way to
      // reach them.
      for (PackElement* c = static_cast<PackFolder*>(e)->m_first; c; c = c->m_next) pending.push_back(c);
    }
    delete e;
  }
}

void Package::DeleteTree() { DeleteSubtree(&m_root); }

// Can be called on a package that is not open, or twice, as each step allows for nothing being
// there. Entry changes that were not flushed are lost with the tree.
void Package::Close() {
  DeleteTree();
  while (m_freeHead) {
    FreeNode* next = m_freeHead->next;
    delete m_freeHead;
    m_freeHead = next;
  }
  m_freeTail = nullptr;
  if (m_view) ::munmap(m_view, size_t(m_viewSize));
  m_view = nullptr;
  m_viewSize = 0;
  if (m_file >= 0) ::close(m_file);
  m_file = -1;
  m_fileSize = 0;
  ResetHeader();
  m_fileName = CStr("");
  m_fullPath = CStr("");
  m_state = 0;
}

// ---------------------------------------------------------------------------------------
// Look-up

Package::PackFolder* Package::PackFolder::FindOrCreateFolder(Package* package, std::string_view name, bool create) {
  // Must come before the copy, since key has room for just this many bytes.
  if (name.size() > kMaxNameLength) return nullptr;
  char key[kMaxNameLength];
  std::memcpy(key, name.data(), name.size());
  // The same lower-casing as in SetName, so a name is found whatever its case.
  LowerCp1251(key, name.size());
  const auto it = m_folders.find(std::string_view(key, name.size()));
  if (it != m_folders.end()) return it->second;
  if (!create || !package || !package->IsWritable() || !ValidName(name)) return nullptr;
  PackFolder* folder = new PackFolder();
  folder->SetName(name.data(), name.size());
  if (!AddChild(package, folder)) {
    delete folder;
    return nullptr;
  }
  // Entered after AddChild has succeeded, so a refused folder can be deleted without leaving a key
  // that views its text.
  EnterInMap(folder);
  return folder;
}

// Works like the folder look-up but on its own map, so a file and a folder in one place may share
// a name.
Package::PackFile* Package::PackFolder::FindOrCreateFile(Package* package, std::string_view name, bool create) {
  if (name.size() > kMaxNameLength) return nullptr;
  char key[kMaxNameLength];
  std::memcpy(key, name.data(), name.size());
  LowerCp1251(key, name.size());
  const auto it = m_files.find(std::string_view(key, name.size()));
  if (it != m_files.end()) return it->second;
  if (!create || !package || !package->IsWritable() || !ValidName(name)) return nullptr;
  PackFile* file = new PackFile();
  file->SetName(name.data(), name.size());
  if (!AddChild(package, file)) {
    delete file;
    return nullptr;
  }
  EnterInMap(file);
  return file;
}

namespace {

// The next non-empty part of a path split at '\\' and '/'; false at the end.
bool NextPart(const char*& p, std::string_view& part) {
  while (*p == '/' || *p == '\\') ++p;
  if (!*p) return false;
  const char* start = p;
  while (*p && *p != '/' && *p != '\\') ++p;
  // The part is a view into the caller's path, valid as long as that text is. Repeated slashes
  // give no empty parts: "a//b" yields "a" and "b".
  part = std::string_view(start, size_t(p - start));
  return true;
}

}  // namespace

// An empty path gives the start folder itself, or the root when none is given. With create set,
// missing folders are made along the way.
Package::PackFolder* Package::FindFolder(const char* path, PackFolder* start, bool create) {
  if (!IsOpen()) return nullptr;
  PackFolder* folder = start ? start : &m_root;
  const char* p = path ? path : "";
  std::string_view part;
  while (folder && NextPart(p, part)) folder = folder->FindOrCreateFolder(this, part, create);
  return folder;
}

Package::PackFile* Package::FindFile(const char* path, PackFolder* start, bool create) {
  if (!IsOpen()) return nullptr;
  PackFolder* folder = start ? start : &m_root;
  const char* p = path ? path : "";
  std::string_view part;
  if (!NextPart(p, part)) return nullptr;
  std::string_view next;
  // Reads one part ahead, because just the last part names a file. For "maps/a/b.txt" the loop
  // enters "maps" and then "a", and leaves "b.txt" for the call below.
  while (NextPart(p, next)) {
    folder = folder->FindOrCreateFolder(this, part, create);
    if (!folder) return nullptr;
    part = next;
  }
  return folder->FindOrCreateFile(this, part, create);
}

// Looks for files, so a path that names just a folder gives false. No content is loaded.
bool Package::Exists(const char* path) { return FindFile(path, nullptr, false) != nullptr; }

}  // namespace tln::fs
