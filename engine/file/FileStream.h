#pragma once
// A stream on a disk file or on an entry of a package: a current position, an optional
// in-memory image for fast reads (a read-only mapping, a whole-file copy, or the entry's
// decoded data), and small readers and writers of whitespace-separated values.
//
// Streams are made by FileServer::CreateStream and opened by logical name. Open mode bits:
//   1 read (mode & 3 = 1: the file must exist), 2 write (mode & 3 = 2 creates or truncates,
//   3 opens or creates; on a package entry a missing entry is created), 4 no mapping,
//   8 disk only (no package, no folder created), 16 load whole at open.
//
// Plug-ins call the virtual operations by slot (file/IFileServer.h repeats them): their order
// is fixed.
#include "core/ref_ptr.h"
#include "core/stringtln.h"
#include "engine/file/Package.h"
#include "file/IFileServer.h"

namespace tln::fs {

class FileServer;

class FileStream : public IFileStream {
 public:

  explicit FileStream(FileServer* server);
  // Closes first.
  ~FileStream() override;                                            // 0

  unsigned GetSize() override;                                       // 1
  int Reserved2() override { return 0; }                             // 2
  unsigned Read(void* buffer, unsigned count) override;              // 3
  unsigned Peek(void* buffer, unsigned count) override;              // 4
  unsigned Write(const void* data, unsigned count) override;         // 5
  // Disk: only a position beyond the end (the end itself is not). Entry: at or beyond it.
  bool IsEof() override;                                             // 6
  int Reserved7() override { return 0; }                             // 7
  // Disk: fsync(2); entry: writes it back. False when closed or when fsync or the
  // write-back fails (the entry then keeps its previous content in the file).
  bool Flush() override;                                             // 8
  // Disk only: cuts the file to min(size, its size); it never grows. Returns the new size.
  unsigned SetSize(unsigned size) override;                          // 9
  unsigned Tell() override;                                          // 10
  // Disk: any position, past the end too. Entry: clamped to its size.
  unsigned Seek(unsigned position) override;                         // 11
  // With a package: its entry name (created under mode bit 2). Without: through the server.
  bool Open(const CStr& name, unsigned mode, Package* package = nullptr) override;  // 12
  bool IsOpen() override;                                            // 13
  // Each reads one word (delimited by CR, LF, tab, space or a zero byte). A closed stream
  // or a word that is not a number gives 0; values out of range saturate, except that
  // ReadUInt wraps a negative word as a scan of "%u" does ("-1" gives 4294967295).
  FileStream& ReadFloat(float& out) override;                        // 14
  FileStream& ReadUInt(unsigned& out) override;                      // 15
  FileStream& ReadInt(int& out) override;                            // 16
  FileStream& ReadWord(CStr& out) override;                          // 17
  // Text of the value ("%.3f", "%u", "%d") or the string's bytes, without any separator.
  FileStream& WriteFloat(float value) override;                      // 18
  FileStream& WriteUInt(unsigned value) override;                    // 19
  FileStream& WriteInt(int value) override;                          // 20
  FileStream& WriteString(const char* text) override;                // 21
  // The next non-empty line (CR and LF end lines); returns its length.
  int ReadLine(CStr& out) override;                                  // 22
  // Whole items read.
  unsigned ReadItems(void* buffer, unsigned itemSize, unsigned count) override;  // 23
  // origin 0 start, 1 current, 2 end; a negative result becomes 0. 0, or -1 when closed
  // or for an unknown origin.
  int SeekFrom(int offset, int origin) override;                     // 24
  unsigned TellPos() override;                                       // 25
  // False when a package entry could not be written back; the stream is closed either way.
  bool Close() override;                                             // 26

  // Skips delimiters (and zero bytes), then reads up to the next one, which stays unread.
  CStr& ReadToken(CStr& out, const char* delimiters);
  // Read-only disk stream without a mapping: reads the whole file into memory. Entry: takes
  // its decoded data.
  void LoadWhole();

  unsigned GetMode() const { return m_mode; }
  FileServer* GetServer() const { return m_server; }
  // Whether reads are served from a mapped view (for tests and tools).
  bool IsMapped() const { return m_mapped; }
  bool IsPackageEntry() const { return m_packFile != nullptr; }
  int GetHandle() const { return m_file; }

 private:
  friend class FileServer;

  // The server's side of an open: a disk descriptor, or a package entry.
  void AttachDisk(int fd) { m_file = fd; }
  void AttachEntry(Package* package, Package::PackFile* entry);

  // Bytes at position without moving it; 0 past the end.
  unsigned ReadRaw(void* buffer, unsigned position, unsigned count);
  // One token as a pointer into the image, or (without an image) copied into spill; false
  // when the stream holds no further token.
  bool NextToken(const bool* delimiter, const char** text, unsigned* length, CStr& spill);
  void FreeImage();
  void LogError(unsigned line, const CStr& text);

  Package::PackFile* m_packFile = nullptr;
  ref_ptr<Package> m_package;
  int m_file = -1;
  bool m_mapped = false;
  unsigned m_mode = 0;
  const unsigned char* m_data = nullptr;
  // Bytes of the image behind m_data.
  unsigned m_dataSize = 0;
  unsigned m_copySize = 0;
  unsigned m_position = 0;
  FileServer* m_server;
};

}  // namespace tln::fs
