#pragma once
// The file server: the one place through which the engine names, finds, opens, creates and
// lists files. It keeps an ordered list of folder aliases (folder 0 is the data folder) and
// an ordered list of attached packages. A logical name resolves into a disk path relative to
// the working folder, the same place as an absolute path, and a path inside the packages.
//
// Logical names are lower case with '/'; the disk layer finds the real file whatever its
// case, so a data folder made on Windows opens unchanged. Single-threaded.
#include <vector>

#include "core/ref_ptr.h"
#include "core/stringtln.h"
#include "engine/file/FileStream.h"
#include "engine/file/Package.h"
#include "file/IFileServer.h"

namespace tln::fs {

class FileServer : public IFileServer {
 public:
  // Whether packages are searched before plain folders (the configuration variable
  // "UseGdpBeforeNativeFiles", which lives above the file layer): installed by the kernel's
  // composition. Null: plain folders first. Gives back the query it replaces.
  using PackagesFirstQuery = bool (*)();
  static PackagesFirstQuery SetPackagesFirstQuery(PackagesFirstQuery query);

  struct Folder {
    CStr name;      // the alias, lower case; empty for folder 0
    CStr path;      // disk path as configured, normalised, with a trailing '/' unless empty
    CStr gdpPath;   // path inside packages, likewise
    CStr fullPath;  // absolute form of rootedPath (lexical), normalised, with a trailing '/'
    // What names resolve against: path itself when absolute, else below folder 0's path, so
    // that an alias means the same folder from whatever working folder the game started in.
    CStr rootedPath;
  };

  struct ResolvedName {
    CStr diskPath;
    CStr fullPath;
    CStr packagePath;
  };

  FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;
  ~FileServer() override;

  // The interface's operations (file/IFileServer.h), in slot order; plug-ins call them by slot.
  bool FileExists(const char* name) override;                                  // 0
  bool FindFiles(const CStr& pattern, CStrSet& out, bool recursive) override;  // 1
  // A new closed stream bound to this server; the caller deletes it. Null when memory is out.
  FileStream* CreateStream() override;                                         // 2
  CStr& GetRealPath(CStr& out, const CStr& name) override;                     // 3
  CStr& GetAliasedName(CStr& out, const CStr& path) override;                  // 4

  // Reads the configuration file ("data/FileServer.cfg") with rootFolder as folder 0.
  bool LoadConfig(const CStr& file, const CStr& rootFolder);
  // Back to folder 0 alone (empty path), every package detached; enableMapping stays.
  bool Reset();
  ResolvedName& ResolveName(ResolvedName& out, const CStr& name);
  // Called by FileStream::Open with the normalised name; the stream holds its mode already.
  bool OpenFile(const CStr& name, FileStream& stream);

  int AttachPackage(const CStr& name, bool writable, bool create);
  bool DetachPackage(const CStr& name);
  bool DetachPackageById(int id);
  Package* GetPackage(int id);
  Package* FindPackage(const CStr& name);
  bool FindInPackages(const CStr& packagePath, FileStream& stream);
  bool FindFolders(const CStr& name, CStrSet& out, bool recursive);

  // 0, or the errno of unlink(2) / rmdir(2) on the real file behind the name.
  int EraseFile(const CStr& name);
  int DeleteFolder(const CStr& name);
  // One directory at the path as given (no alias resolution); false when the system refuses.
  bool CreateFolder(const CStr& path);

  // The on-disk path behind a name, as a write stream reaches it: existing folders and file
  // in their real case, missing parts as given. True when the whole path exists.
  bool GetDiskPath(const CStr& name, CStr& out);

  bool IsInitialised() const { return m_initialised; }
  bool GetEnableMapping() const { return m_enableMapping; }
  void SetEnableMapping(bool enable) { m_enableMapping = enable; }
  const std::vector<Folder>& GetFolders() const { return m_folders; }
  const std::vector<ref_ptr<Package>>& GetPackages() const { return m_packages; }
  // How AttachPackage makes packages; null: packages cannot be attached.
  void SetPackageFactory(PackageFactory factory) { m_packageFactory = factory; }

 private:
  // root: folder 0's path, which a relative path is joined to (empty for folder 0 itself).
  static Folder MakeFolder(const CStr& name, const CStr& path, const CStr& gdpPath, const CStr& root);
  bool OpenDisk(const CStr& path, unsigned mode, bool createFolders, FileStream& stream);

  std::vector<Folder> m_folders;
  bool m_initialised = false;
  bool m_enableMapping = false;
  int m_nextPackageId = 0;
  std::vector<ref_ptr<Package>> m_packages;
  PackageFactory m_packageFactory;
};

// Whole-name match, ignoring ASCII case: '?' is one character, '*' any run (empty too);
// "*.*" matches every name.
bool WildcardMatch(const char* text, const char* pattern);

// The package reader's factory; null until packages can be read.
Package* CreateDiskPackage(FileServer* server);

}  // namespace tln::fs
