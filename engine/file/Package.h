#pragma once
// A "*.gdp" package: one file holding a tree of folders and files, each file stored plain or
// compressed (zlib, LZO1X-1 or FastLZ). Opening reads the whole tree into memory; file
// contents are read on demand, stored ones straight from a read-only mapping when there is
// one. A package opened writable is changed in place: every change is written at once, into
// free space kept as a list of free blocks inside the file, so the file is a valid package
// after each operation.
//
// File layout (little-endian, positions are offsets from the start, 0 means none):
//   header, 39 bytes: "GDP", version 2, time (8), first top-level element (4), first free
//     block (4), compression threshold in percent (1), 16 reserved, CRC-16 of bytes 0..36;
//   folder record, 13 bytes: flags (kind 4), block size, next sibling, first child;
//   file record, 38 bytes: flags (kind 1 stored, 2 compressed, method in bits 6-7: 0 zlib,
//     64 LZO1X-1, 128 FastLZ), block size, next sibling, data position, stored size,
//     reserved byte, time (8), decoded size, reserved int, reserved float;
//   each record is followed by the element's name and a zero byte, then unused slack;
//   free block: size (4), next free block (4).
//
// The file server and file streams use a package through its virtual operations only (the
// tests put an in-memory fake behind them). A package is reference-counted: the server's list
// and every stream serving one of its entries hold a reference; the last Release closes and
// frees it. Single-threaded: a package and its streams are used by one thread at a time.
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/stringtln.h"

namespace tln::fs {

class FileServer;

// A system file time: 100 ns ticks since 1601-01-01.
using FileTime = uint64_t;

// The current time as a file time, in UTC or in local time.
FileTime CurrentFileTime(bool local);

// The system's text for an error code (errno) followed by " ( GetLastError = <code> )".
CStr FormatSystemError(unsigned code);

class Package {
 public:
  class PackFolder;
  class PackFile;

  static constexpr unsigned kHeaderSize = 39;
  static constexpr unsigned kFolderRecordSize = 13;
  static constexpr unsigned kFileRecordSize = 38;
  static constexpr unsigned kFreeRecordSize = 8;
  static constexpr unsigned kMaxNameLength = 259;
  // Content larger than this is refused: no allocation is ever sized by an unchecked field.
  static constexpr unsigned kMaxContentSize = 1u << 30;
  // Positions are 32-bit: the package never grows past this.
  static constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

  // State flags.
  static constexpr int kStateOpen = 2;
  static constexpr int kStateWritable = 8;

  // Flag-byte values.
  static constexpr unsigned char kStored = 1;
  static constexpr unsigned char kCompressed = 2;
  static constexpr unsigned char kFolder = 4;
  static constexpr unsigned char kMethodLzo = 64;
  static constexpr unsigned char kMethodFastLz = 128;
  // In memory only: the content is loaded (32) and points into the mapped view (16).
  static constexpr unsigned char kFlagLoaded = 32;
  static constexpr unsigned char kFlagMapped = 16;
  static constexpr unsigned char kRootFlags = 255;

  // PackElement::Write flags.
  static constexpr int kWriteRecord = 1;
  static constexpr int kWriteData = 2;
  static constexpr int kWriteChildren = 4;
  static constexpr int kWriteSiblings = 8;

  // One folder or file of the tree. Elements belong to their package.
  class PackElement {
   public:
    PackElement(const PackElement&) = delete;
    PackElement& operator=(const PackElement&) = delete;

    unsigned char GetFlags() const { return m_record[0]; }
    unsigned GetKind() const { return m_record[0] & 15; }
    bool IsFolder() const { return m_isFolder; }
    // The tree's root has no record; it stands for the header.
    bool IsRoot() const { return m_record[0] == kRootFlags; }
    unsigned GetBlockSize() const { return Field(1); }
    unsigned GetNextPosition() const { return Field(5); }
    // Name as written; key the name lower-cased (the folder maps' key).
    const CStr& GetName() const { return m_name; }
    const CStr& GetKey() const { return m_key; }
    // Of the record in the file; 0 until first written.
    unsigned GetPosition() const { return m_position; }
    PackFolder* GetParent() const { return m_parent; }
    PackElement* GetNext() const { return m_next; }

    // Writes to the package, by flags: 1 this record (moving it when its block is too small),
    // 2 a file's data first, 4 a folder's children (with 8), 8 the following siblings too.
    // The root writes the header only. False when something could not be placed or written.
    bool Write(Package* package, int flags);
    // Returns the element's blocks (and a folder's whole subtree) to the free list; with
    // unlink the parent first drops it from its chain and maps. The caller deletes it
    // (Package::RemoveElement does both).
    virtual void Remove(Package* package, bool unlink);

   protected:
    PackElement(unsigned char flags, bool isFolder);
    virtual ~PackElement() = default;

    unsigned RecordSize() const { return IsFolder() ? kFolderRecordSize : kFileRecordSize; }
    unsigned Field(unsigned offset) const;
    void SetField(unsigned offset, unsigned value);
    void SetName(const char* name, size_t length);
    // This element's own part of Write (no siblings or children); false when it could not be
    // placed.
    virtual bool WriteOwn(Package* package, int flags);
    bool WriteRecord(Package* package);

    // The record's image (a folder uses the first 13 bytes).
    unsigned char m_record[kFileRecordSize] = {};
    CStr m_name;
    unsigned m_position = 0;
    PackFolder* m_parent = nullptr;
    PackElement* m_next = nullptr;
    PackElement* m_prev = nullptr;
    CStr m_key;
    bool m_isFolder;

    friend class Package;
    friend class PackFolder;
  };

  // One folder; its maps find children by lower-cased name (a name twice in the folder finds
  // the later one).
  class PackFolder : public PackElement {
   public:
    PackElement* GetFirstChild() const { return m_first; }
    // Adds the keys of the folder's files to out.
    virtual void GetFileKeys(std::vector<CStr>& out);
    // Adds the folder's direct sub-folders, with their keys, to out.
    virtual void GetSubFolders(std::vector<std::pair<CStr, PackFolder*>>& out);

    // One name (no separators). With create set a missing one is made and written, in a
    // writable package; names that are empty, "." or "..", or longer than 259 bytes, are
    // never made.
    PackFolder* FindOrCreateFolder(Package* package, std::string_view name, bool create);
    PackFile* FindOrCreateFile(Package* package, std::string_view name, bool create);
    // Appends element to the chain and writes its record; false (element not added) when it
    // cannot be placed.
    bool AddChild(Package* package, PackElement* element);
    // Drops element from the chain and the maps and rewrites whoever pointed at it.
    virtual void RemoveChild(Package* package, PackElement* element);
    void Remove(Package* package, bool unlink) override;

   protected:
    PackFolder();
    unsigned GetFirstChildPosition() const { return Field(9); }
    bool WriteOwn(Package* package, int flags) override;
    void Link(PackElement* element);
    void EnterInMap(PackElement* element);

    PackElement* m_first = nullptr;
    PackElement* m_last = nullptr;
    // Keys point into the elements' own m_key.
    std::unordered_map<std::string_view, PackFolder*> m_folders;
    std::unordered_map<std::string_view, PackFile*> m_files;
    // Some key is held by two children: removing one must look for the other.
    bool m_hasDuplicates = false;

    friend class Package;
  };

  // One file entry. Its content is loaded on demand; writes collect in memory (appends in
  // pieces of at least 65,000 bytes) until Flush writes them back.
  class PackFile : public PackElement {
   public:
    // Decoded size plus the bytes appended but not yet joined; 0 for an entry that cannot be
    // decoded.
    virtual unsigned GetSize();
    // Copies up to count bytes from position (clamped to the size); returns the bytes copied.
    virtual unsigned ReadAt(Package* package, void* buffer, unsigned position, unsigned count);
    // Overwrites from position (clamped to the size) and appends the rest; returns count, or
    // 0 in a read-only package.
    virtual unsigned WriteAt(Package* package, const void* data, unsigned position, unsigned count);
    // The whole decoded content (GetSize bytes, null when empty), valid until the next write
    // or ReleaseData.
    virtual const void* GetData(Package* package);
    // Frees the content held in memory.
    virtual void ReleaseData();
    // Writes changed content and the record back to the package; true when nothing was
    // changed. When the write fails the file keeps the previous content (as far as the new
    // bytes needed a new block) and the new bytes stay in memory, still marked changed.
    virtual bool Flush(Package* package);
    // Reads (and decodes) the content into memory; false when it cannot be decoded, which
    // leaves it empty.
    virtual bool LoadData(Package* package);
    // Joins the appended pieces to the content (loading it first when needed).
    void JoinPieces(Package* package);

    // Replaces the content and writes it. kind 0 stored; 1 zlib at level (stored when level
    // is 0); 10 LZO1X-1; 11 FastLZ; other kinds keep the flags. A null time means now (UTC).
    void SetData(Package* package, const void* data, unsigned size, int kind, int level, int threshold,
                 const FileTime* time);
    // level is clamped to -1..9 (0 stores), a negative threshold becomes -1 (the package's).
    void SetCompression(int level, int threshold);
    // Empties the entry and returns its data block; with rewrite the record is written.
    void FreeData(Package* package, bool rewrite);
    void Remove(Package* package, bool unlink) override;

    unsigned GetDataPosition() const { return Field(9); }
    unsigned GetStoredSize() const { return Field(13); }
    unsigned GetDecodedSize() const { return Field(26); }
    FileTime GetTime() const;
    int GetLevel() const { return m_level; }
    int GetThreshold() const { return m_threshold; }
    bool IsLoaded() const { return (m_record[0] & kFlagLoaded) != 0; }
    // The content points into the package's mapped view (not copied).
    bool IsMapped() const { return (m_record[0] & kFlagMapped) != 0; }
    bool IsChanged() const { return m_changed; }
    size_t GetPieceCount() const { return m_pieces.size(); }

   protected:
    PackFile();
    ~PackFile() override;
    bool WriteOwn(Package* package, int flags) override;
    // Writes the content and then the record; false (the record unchanged) when either fails.
    bool WriteContent(Package* package);
    void SetTime(FileTime time);
    void MarkEmpty();
    void FreeDataBlock(Package* package);
    // Why the record alone says the content cannot be read (null when it can).
    const char* RecordProblem(uint64_t fileSize) const;
    bool HasValidDataBlock(uint64_t fileSize) const;

    struct Piece {
      unsigned char* data;
      unsigned length;
      unsigned capacity;
    };

    unsigned char* m_data = nullptr;
    bool m_changed = false;
    int m_level = 0;
    int m_threshold = -1;
    std::vector<Piece> m_pieces;
    // Bytes at m_data.
    unsigned m_dataSize = 0;
    unsigned m_pieceBytes = 0;
    // Found undecodable (by its record at open, or when decoding failed): reads as empty
    // until new content is written.
    bool m_unreadable = false;

    friend class Package;
    friend class PackFolder;
  };

  // One free block as kept in memory.
  struct FreeNode {
    unsigned size;
    unsigned nextPosition;
    unsigned position;
    FreeNode* next;
    FreeNode* prev;
  };

  explicit Package(FileServer* server = nullptr);
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  int AddRef() { return ++m_refCount; }
  // The last reference closes and frees the package.
  int Release() {
    const int count = --m_refCount;
    if (count <= 0) delete this;
    return count;
  }
  int GetRefCount() const { return m_refCount; }

  // Given by the file server when it attaches the package.
  int GetId() const { return m_id; }
  void SetId(int id) { m_id = id; }
  // Stored from the configuration; no look-up consults it.
  const CStr& GetPrefix() const { return m_prefix; }
  void SetPrefix(const CStr& prefix) { m_prefix = prefix; }

  // kind 0 read, 1 read and write, 2 create (or truncate); mapping 0 maps, 1 does not, 2
  // follows the server's enableMapping (writable packages are never mapped). On failure the
  // package stays closed and error says why.
  virtual bool Open(const CStr& name, int kind, int mapping, CStr* error);
  virtual void Close();
  // Look-ups ignore case and accept '\\' and '/'; start null means the root. With create
  // set, missing parts are made (writable packages only).
  virtual PackFolder* FindFolder(const char* path, PackFolder* start, bool create);
  virtual PackFile* FindFile(const char* path, PackFolder* start, bool create);
  // FindFile from the root, without creating.
  virtual bool Exists(const char* path);
  // The name given to Open, normalised.
  virtual const CStr& GetName() const { return m_name; }
  // Called once for every element read at open; may set the abort flag to stop.
  virtual void OnElementRead() {}

  // Unlinks, frees and deletes an element of a writable package (not the root).
  void RemoveElement(PackElement* element);

  void WriteHeader();
  // Finds room for size bytes: the best-fitting free block (taken whole) or the end of the
  // file. False when the package would grow past 4 GiB or is not writable.
  bool AllocBlock(unsigned size, unsigned* position, unsigned* blockSize);
  // Returns a block to the free list, joining free neighbours (writable packages only).
  void FreeBlock(unsigned position, unsigned size);
  // Takes back a block AllocBlock just gave that holds nothing: the file's tail is cut off,
  // any other block goes back to the free list.
  void UndoAlloc(unsigned position, unsigned size);
  // Writable packages only: byte 20 of the header becomes min(percent, 100).
  void SetCompressionThreshold(unsigned percent);
  unsigned GetCompressionThreshold() const { return m_header[20]; }

  bool IsOpen() const { return (m_state & kStateOpen) != 0; }
  bool IsWritable() const { return (m_state & kStateWritable) != 0; }
  bool HasView() const { return m_view != nullptr; }
  // The mapped file, or null.
  const void* GetView() const { return m_view; }
  uint64_t GetViewSize() const { return m_viewSize; }
  void SetStateBit(int bit, bool on) {
    if (bit >= 0 && bit <= 4) m_state = on ? (m_state | (1 << bit)) : (m_state & ~(1 << bit));
  }
  bool TestStateBit(int bit) const { return bit >= 0 && bit <= 4 && (m_state & (1 << bit)) != 0; }
  void SetAbort(bool abort) { m_abort = abort; }
  PackFolder* GetRoot() { return &m_root; }
  const unsigned char* GetHeader() const { return m_header; }
  const FreeNode* GetFreeList() const { return m_freeHead; }
  uint64_t GetFileSize() const { return m_fileSize; }
  const CStr& GetFileName() const { return m_fileName; }
  const CStr& GetFullPath() const { return m_fullPath; }
  FileServer* GetServer() const { return m_server; }

 protected:
  virtual ~Package();

 private:
  class TreeReader;

  bool ReadHeader(CStr* error);
  void ReadChildren(PackFolder* folder, unsigned position);
  bool ReadFreeList(CStr* error);
  void ResetHeader();
  void DeleteTree();
  void DeleteSubtree(PackFolder* folder);
  void LogLine(unsigned line, const CStr& text) const;
  // Raw file access; false on a short transfer.
  bool ReadBytes(uint64_t position, void* buffer, size_t count) const;
  bool WriteBytes(uint64_t position, const void* data, size_t count);
  void WriteFreeRecord(const FreeNode* node);
  void UnlinkFreeNode(FreeNode* node);
  // The file bytes [position, position + count) of a mapped package, or null.
  const unsigned char* ViewAt(uint64_t position, uint64_t count) const;

  int m_state = 0;
  int m_file = -1;
  void* m_view = nullptr;
  uint64_t m_viewSize = 0;
  unsigned char m_header[kHeaderSize] = {};
  FileServer* m_server = nullptr;
  CStr m_fileName;
  CStr m_fullPath;
  CStr m_name;
  CStr m_prefix;
  int m_refCount = 0;
  int m_id = -1;
  PackFolder m_root;
  FreeNode* m_freeHead = nullptr;
  FreeNode* m_freeTail = nullptr;
  bool m_abort = false;
  // Bytes in the file (the end where new blocks go).
  uint64_t m_fileSize = 0;
};

// Makes a closed package bound to the server, or null when packages cannot be made.
using PackageFactory = Package* (*)(FileServer* server);

}  // namespace tln::fs
