#pragma once
// What the file server and the file streams need of a "*.gdp" package: opening, look-up of
// folders and files, the listing of a folder, and the content of one entry. The package
// reader implements it; tests use an in-memory fake.
//
// A package is reference-counted: the server's list and every stream serving one of its
// entries hold a reference, so an entry stays readable until its stream is closed even when
// the server has detached the package. The last Release closes and frees it.
#include <utility>
#include <vector>

#include "core/stringtln.h"

namespace tln::fs {

class FileServer;

class Package {
 public:
  class PackFolder;

  // One file entry. Entries belong to their package's tree.
  class PackFile {
   public:
    PackFile() = default;
    PackFile(const PackFile&) = delete;
    PackFile& operator=(const PackFile&) = delete;

    // Decoded size plus the bytes written but not yet joined.
    virtual unsigned GetSize() = 0;
    // Copies up to count bytes from position (clamped to the size); returns the bytes copied.
    virtual unsigned ReadAt(Package* package, void* buffer, unsigned position, unsigned count) = 0;
    // Overwrites from position (clamped to the size) and appends the rest; returns count.
    virtual unsigned WriteAt(Package* package, const void* data, unsigned position, unsigned count) = 0;
    // The whole decoded content (GetSize bytes), valid until the next write or ReleaseData.
    virtual const void* GetData(Package* package) = 0;
    // Frees the content held in memory.
    virtual void ReleaseData() = 0;
    // Writes changed content and the entry's record back to the package.
    virtual void Flush(Package* package) = 0;

   protected:
    virtual ~PackFile() = default;
  };

  // One folder of the tree; keys are the lower-cased names.
  class PackFolder {
   public:
    PackFolder() = default;
    PackFolder(const PackFolder&) = delete;
    PackFolder& operator=(const PackFolder&) = delete;

    // Adds the keys of the folder's file entries to out.
    virtual void GetFileKeys(std::vector<CStr>& out) = 0;
    // Adds the folder's direct sub-folders, with their keys, to out.
    virtual void GetSubFolders(std::vector<std::pair<CStr, PackFolder*>>& out) = 0;

   protected:
    virtual ~PackFolder() = default;
  };

  Package() = default;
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

  // kind 0 read, 1 read and write, 2 create; mapping 0 maps, 1 does not, 2 follows the
  // server's enableMapping. On failure the package stays closed and error says why.
  virtual bool Open(const CStr& name, int kind, int mapping, CStr* error) = 0;
  virtual void Close() = 0;
  // Look-ups ignore case and accept '\\' and '/'; start null means the root. With create
  // set, missing parts are made (writable packages).
  virtual PackFolder* FindFolder(const char* path, PackFolder* start, bool create) = 0;
  virtual PackFile* FindFile(const char* path, PackFolder* start, bool create) = 0;
  // FindFile from the root, without creating.
  virtual bool Exists(const char* path) = 0;
  // The name given to Open, normalised.
  virtual const CStr& GetName() const = 0;

 protected:
  virtual ~Package() = default;

 private:
  int m_refCount = 0;
  int m_id = -1;
  CStr m_prefix;
};

// Makes a closed package bound to the server, or null when packages cannot be made.
using PackageFactory = Package* (*)(FileServer* server);

}  // namespace tln::fs
