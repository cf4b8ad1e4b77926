#pragma once
// The file server and its streams as a plug-in reaches them. Kernel::GetFileServer hands out
// the engine's fs::FileServer, whose streams are fs::FileStream; both implement these
// interfaces as their first bases, so a plug-in, which does not link the engine, calls them
// by slot. The slot order is part of the plug-ins' binary boundary.
#include <set>

#include "core/stringtln.h"
#include "file/IStream.h"

// A sorted set of texts, ordered byte-wise.
using CStrSet = std::set<CStr>;

namespace tln::fs {

class Package;

class IFileStream : public IStream {
 public:
  // Open mode bits (see fs::FileStream).
  enum OpenMode : unsigned {
    kModeRead = 1,
    kModeWrite = 2,
    kModeNoMapping = 4,
    kModeDiskOnly = 8,
    kModeLoadWhole = 16,
  };

  // Slots 0-8 are the plain stream's (IStream).
  virtual unsigned SetSize(unsigned size) = 0;                             // 9
  virtual unsigned Tell() = 0;                                             // 10
  virtual unsigned Seek(unsigned position) = 0;                            // 11
  virtual bool Open(const CStr& name, unsigned mode, Package* package = nullptr) = 0;  // 12
  virtual bool IsOpen() = 0;                                               // 13
  virtual IFileStream& ReadFloat(float& out) = 0;                          // 14
  virtual IFileStream& ReadUInt(unsigned& out) = 0;                        // 15
  virtual IFileStream& ReadInt(int& out) = 0;                              // 16
  virtual IFileStream& ReadWord(CStr& out) = 0;                            // 17
  virtual IFileStream& WriteFloat(float value) = 0;                        // 18
  virtual IFileStream& WriteUInt(unsigned value) = 0;                      // 19
  virtual IFileStream& WriteInt(int value) = 0;                            // 20
  virtual IFileStream& WriteString(const char* text) = 0;                  // 21
  virtual int ReadLine(CStr& out) = 0;                                     // 22
  virtual unsigned ReadItems(void* buffer, unsigned itemSize, unsigned count) = 0;  // 23
  virtual int SeekFrom(int offset, int origin) = 0;                        // 24
  virtual unsigned TellPos() = 0;                                          // 25
  // False when a package entry could not be written back; the stream is closed either way.
  virtual bool Close() = 0;                                                // 26
};

class IFileServer {
 public:
  IFileServer() = default;
  IFileServer(const IFileServer&) = delete;
  IFileServer& operator=(const IFileServer&) = delete;

  virtual ~IFileServer() = default;
  virtual bool FileExists(const char* name) = 0;                                  // 0
  virtual bool FindFiles(const CStr& pattern, CStrSet& out, bool recursive) = 0;  // 1
  // A new closed stream bound to this server; the caller deletes it. Null when memory is out.
  virtual IFileStream* CreateStream() = 0;                                        // 2
  virtual CStr& GetRealPath(CStr& out, const CStr& name) = 0;                     // 3
  virtual CStr& GetAliasedName(CStr& out, const CStr& path) = 0;                  // 4
};

}  // namespace tln::fs
