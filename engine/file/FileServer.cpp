/*
 * Resolves engine file names to disk paths and package paths, then opens, lists and deletes what
 * they name. ResolveName is the common step: it turns a name into a disk path, an absolute path
 * and a package path, using a folder table whose entry 0 is the unnamed root. Opens then go to
 * OpenDisk, to FindInPackages or to both in turn, and the result is attached to the caller's
 * stream. Packages are searched in the order they were attached. LoadConfig fills the folder table
 * and package list from XML, and the table must keep its root entry because look-ups read it
 * without a check.
 */
#include "engine/file/FileServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/Kernel.h"
#include "engine/core/Log.h"
#include "engine/file/DiskFs.h"
#include "engine/file/XmlFile.h"

namespace tln::fs {
namespace {

const char kSource[] = ".\\file\\fileServer";

// Positions are unsigned 32-bit: larger disk files cannot be served.
constexpr off_t kMaxDiskFileSize = off_t(0xFFFFFFFFu);

// Callers pass a fixed number for line instead of __LINE__, so moving code does not change what is
// logged.
void LogInfo(unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kLogInfo);
}

CStr Quoted(const CStr& text) { return CStr("\"") + text + CStr("\""); }

// Atomic so that the query can be swapped while another thread opens a file; the acquire load
// below pairs with the exchange in SetPackagesFirstQuery.
std::atomic<FileServer::PackagesFirstQuery> g_packagesFirstQuery{nullptr};

// With no query installed the answer is false, so the disk is tried before packages.
bool GdpBeforeNativeFiles() {
  const FileServer::PackagesFirstQuery query = g_packagesFirstQuery.load(std::memory_order_acquire);
  return query && query();
}

// Gives 0 for an empty string, so the callers' tests against '/' simply fail on it.
char LastChar(const CStr& s) {
  const int n = s.Length();
  return n ? s.c_str()[n - 1] : 0;
}

// The disk folder of a listing pattern ("data/tex/*.dds" -> "data/tex/"); "" is the
// working folder.
std::string FolderOf(const std::string& path) {
  // The slash is kept in the result so that "/a.dds" gives "/" and not an empty path.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string(".");
  return path.substr(0, slash + 1);
}

}  // namespace

Package* CreateDiskPackage(FileServer*);

// Hands back the query that was installed before, so a caller can put it back later.
FileServer::PackagesFirstQuery FileServer::SetPackagesFirstQuery(PackagesFirstQuery query) {
  return g_packagesFirstQuery.exchange(query, std::memory_order_acq_rel);
}

// Entry 0 is the root folder. ResolveName falls back to it, so each place that clears the table
// adds a root again at once.
FileServer::FileServer() : m_packageFactory(&CreateDiskPackage) {
  m_folders.push_back(MakeFolder(CStr(""), CStr(""), CStr(""), CStr("")));
}

FileServer::~FileServer() {
  // Packages still held by open streams live on until those close.
  m_packages.clear();
}

// Builds one table entry with its path forms ready for a tail to be appended. With path "data" and
// root "game/", path becomes "data/", rootedPath "game/data/", and fullPath the same folder below
// the working folder, also ending in '/'.
FileServer::Folder FileServer::MakeFolder(const CStr& name, const CStr& path, const CStr& gdpPath,
                                          const CStr& root) {
  Folder f;
  f.name = name;
  // ResolveName lowers the alias it looks for and then compares exactly, so the stored name must
  // be lower case too.
  f.name.ToLower();
  f.path = path;
  NormalizePath(f.path);
  // An empty path stays empty: adding a slash would turn a working-folder path into the file
  // system's root.
  if (!f.path.IsEmpty() && LastChar(f.path) != '/') f.path += CStr("/");
  f.gdpPath = gdpPath;
  if (!f.gdpPath.IsEmpty()) {
    if (LastChar(f.gdpPath) != '/' && LastChar(f.gdpPath) != '\\') f.gdpPath += CStr("/");
  }
  NormalizePath(f.gdpPath);
  // A root of "./" is the working folder, which relative paths name already.
  const char* p = f.path.c_str();
  // p[1] is read only when p[0] is not the terminator, which keeps the test inside an empty
  // string.
  const bool absolute = p[0] == '/' || (p[0] && p[1] == ':');
  // An absolute path ignores root; only a relative one is placed beneath it.
  f.rootedPath = absolute || root.IsEmpty() || root == CStr("./") ? f.path : root + f.path;
  // The absolute form is worked out on the text: the folder need not exist yet.
  std::string posix;
  disk::ToPosix(f.rootedPath.c_str(), posix);
  f.fullPath = CStr(disk::LexicalAbsolute(posix).c_str());
  NormalizePath(f.fullPath);
  // ResolveName appends the tail directly, and GetAliasedName steps back onto this slash, so it
  // must be there exactly once.
  if (LastChar(f.fullPath) != '/') f.fullPath += CStr("/");
  return f;
}

// Mapping, the package factory and the id counter are left alone. Since ids go on counting, an id
// from before the reset does not come to name a new package.
bool FileServer::Reset() {
  m_folders.clear();
  m_folders.push_back(MakeFolder(CStr(""), CStr(""), CStr(""), CStr("")));
  m_packages.clear();
  m_initialised = false;
  return true;
}

// Tries the forms in order: empty, ":" literal, drive letter, "%alias%", then a plain name under
// the root. It works on text and the folder table alone, so a result says nothing about whether
// the file exists.
FileServer::ResolvedName& FileServer::ResolveName(ResolvedName& out, const CStr& name) {
  const char* s = name.c_str();
  if (!*s) {
    out.diskPath = CStr("");
    out.fullPath = CStr("");
    out.packagePath = CStr("");
    return out;
  }
  // A leading ':' is an escape: the rest is used unchanged for all three paths, with no alias or
  // root applied.
  if (s[0] == ':') {
    const CStr literal(s + 1);
    out.diskPath = literal;
    out.fullPath = literal;
    out.packagePath = literal;
    return out;
  }
  // Reading s[1] is fine here because s[0] is known not to be the terminator.
  if (s[1] == ':') {
    const CStr literal(name);
    out.diskPath = literal;
    out.fullPath = literal;
    out.packagePath = literal;
    return out;
  }
  // An alias with no closing '%' is logged and leaves only diskPath set, to the raw name; the
  // empty fullPath and packagePath make FileExists answer false.
  if (s[0] == '%') {
    const char* close = std::strchr(s + 1, '%');
    if (!close) {
      const CStr whole(name);
      LogInfo(224, CStr("Invalid file name ") + whole);
      out.diskPath = whole;
      out.fullPath = CStr("");
      out.packagePath = CStr("");
      return out;
    }
    CStr alias(s + 1, static_cast<int>(close - (s + 1)));
    alias.ToLower();
    // Starts at 1 because the root is not an alias. When two folders share a name, the earlier one
    // wins.
    for (size_t i = 1; i < m_folders.size(); ++i) {
      const Folder& f = m_folders[i];
      if (!(f.name == alias)) continue;
      const char* rest = close + 1;
      // Folder paths already end in '/', so one slash after the alias is dropped:
      // "%data%/tex/a.dds" leaves the tail "tex/a.dds".
      if (*rest == '/') ++rest;
      const CStr tail(rest);
      out.diskPath = f.rootedPath + tail;
      out.fullPath = f.fullPath + tail;
      out.packagePath = f.gdpPath + tail;
      return out;
    }
  }
  // An unknown alias also ends up here, with its '%' signs kept as part of the file name.
  const Folder& root = m_folders.front();
  const CStr whole(name);
  out.diskPath = root.rootedPath + whole;
  out.fullPath = root.fullPath + whole;
  out.packagePath = root.gdpPath + whole;
  return out;
}

// Gives the disk form by text alone; unlike GetDiskPath, it neither asks the disk nor corrects
// case.
CStr& FileServer::GetRealPath(CStr& out, const CStr& name) {
  ResolvedName r;
  ResolveName(r, name);
  out = r.diskPath;
  return out;
}

// Works from the absolute form and asks the disk. When Locate reports a missing part, out still
// receives the path with its existing parts in their real case.
bool FileServer::GetDiskPath(const CStr& name, CStr& out) {
  ResolvedName r;
  ResolveName(r, name);
  std::string posix;
  std::string real;
  bool found = false;
  if (disk::ToPosix(r.fullPath.c_str(), posix) && !posix.empty()) {
    found = disk::Locate(posix, real);
  } else {
    real = posix;
  }
  out = CStr(real.c_str());
  return found;
}

// Roughly the reverse of ResolveName: swaps a known folder prefix for its alias. The first folder
// in table order wins, not the longest prefix, so a path below the root's prefix comes back as a
// plain relative name even when an aliased folder also contains it.
CStr& FileServer::GetAliasedName(CStr& out, const CStr& path) {
  if (!path.data || path.Length() <= 1) {
    out = path;
    return out;
  }
  CStr copy(path);
  NormalizePath(copy);
  const char* c = copy.c_str();
  // Which field a path is compared with depends on its form: absolute (a drive letter, or a
  // leading '/' here) against fullPath, './'-relative against path, anything else against
  // gdpPath.
  CStr Folder::*field = &Folder::gdpPath;
  if (c[1] == ':' || c[0] == '/') {
    field = &Folder::fullPath;
  } else if (c[0] == '.') {
    field = &Folder::path;
  }
  for (size_t i = 0; i < m_folders.size(); ++i) {
    const Folder& f = m_folders[i];
    const CStr& prefix = f.*field;
    // An empty prefix would match every path, and the len - 1 below would wrap around.
    if (prefix.IsEmpty()) continue;
    const size_t len = static_cast<size_t>(prefix.Length());
    if (std::strncmp(c, prefix.c_str(), len) != 0) continue;
    CStr result;
    if (i == 0) {
      result = CStr(c + len);
    } else {
      // Stepping back one character keeps the prefix's final slash. For prefix "data/tex/" (9
      // characters) and "data/tex/a.dds", the text from index 8 is "/a.dds", giving "%tex%/a.dds"
      // for a folder named tex.
      result = CStr("%") + f.name + CStr("%") + CStr(c + len - 1);
    }
    out = result;
    return out;
  }
  out = path;
  return out;
}

// Replaces the folder table and adds the listed packages. On failure the table holds just the new
// root and m_initialised is false. Packages attached before a first load are kept, since Reset
// runs only after an earlier successful load.
bool FileServer::LoadConfig(const CStr& file, const CStr& rootFolder) {
  if (m_initialised) Reset();
  m_folders.clear();
  m_folders.push_back(MakeFolder(CStr(""), rootFolder, CStr(""), CStr("")));

  FileStream stream(this);
  // The root was installed just above, so a plain file name is looked up below rootFolder.
  // Disk-only keeps packages out of the search.
  if (!stream.Open(file, FileStream::kModeRead | FileStream::kModeNoMapping | FileStream::kModeDiskOnly)) {
    LogInfo(264, CStr("Error reading FileServer initalization file ") + Quoted(file));
    return false;
  }
  ref_ptr<cmn::XmlFile> xml(g_Kernel ? g_Kernel->CreateXmlFile() : nullptr);
  if (!xml || !xml->Load(&stream, true)) {
    LogInfo(270, CStr("Error: can't parse FileServer initalization file ") + Quoted(file));
    return false;
  }
  stream.Close();

  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  if (root && xml->FirstChild(root.get(), "FileServer")) {
    bool flag = m_enableMapping;
    if (ReadXmlBool(&flag, root.get(), "enableMapping")) m_enableMapping = flag;
    // Read for completeness; it changes nothing.
    bool forWrite = false;
    ReadXmlBool(&forWrite, root.get(), "forWrite");

    ref_ptr<cmn::XmlNode> node(xml->CreateNode(0, nullptr));
    if (node) {
      for (bool more = root->FirstChild(node.get(), "Folder"); more; more = node->NextSibling(node.get(), "Folder")) {
        const CStr gdpPath(node->GetAttribute("gdpPath"));
        const CStr path(node->GetAttribute("path"));
        const CStr name(node->GetAttribute("name"));
        // Relative folder paths are placed under the root's path, which is why the root must be
        // entry 0 before this loop.
        m_folders.push_back(MakeFolder(name, path, gdpPath, m_folders.front().path));
      }
      for (bool more = root->FirstChild(node.get(), "Package"); more;
           more = node->NextSibling(node.get(), "Package")) {
        const CStr packageFile(node->GetAttribute("file"));
        const CStr prefix(node->GetAttribute("prefix"));
        if (packageFile.IsEmpty()) continue;
        // Opened read-only and never created. A package that fails is logged by AttachPackage and
        // skipped, and loading goes on.
        const int id = AttachPackage(packageFile, false, false);
        Package* package = id >= 0 ? GetPackage(id) : nullptr;
        if (package && !prefix.IsEmpty()) package->SetPrefix(prefix);
      }
    }
  }
  m_initialised = true;
  return true;
}

FileStream* FileServer::CreateStream() { return new FileStream(this); }

// The low two bits of mode choose the access: 1 reads, 2 writes and truncates, 3 writes and keeps
// the contents. Every exit after a successful open either closes fd or hands it to the stream.
bool FileServer::OpenDisk(const CStr& path, unsigned mode, bool createFolders, FileStream& stream) {
  const bool write = (mode & 3) != 1;
  // Disk-only opens fail quietly; other writes say why.
  const bool logWrite = write && (mode & FileStream::kModeDiskOnly) == 0;
  auto fail = [&](int error) {
    if (logWrite) {
      LogInfo(429, CStr("Can not createFile, error:"));
      LogInfo(430, CStr(std::strerror(error)));
    }
    return false;
  };
  std::string posix;
  if (!disk::ToPosix(path.c_str(), posix)) return fail(errno);
  if (posix.empty()) return write ? fail(ENOENT) : false;

  int fd;
  if (!write) {
    // Non-blocking so that a FIFO cannot hold the open; only regular files pass below.
    fd = disk::OpenExisting(posix, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
  } else {
    fd = disk::OpenForWrite(posix, (mode & 3) == 2, createFolders);
    // -2 means a folder on the way could not be used or made; that case returns without a log
    // entry, unlike -1.
    if (fd == -2) return false;
    if (fd < 0) return fail(errno);
  }
  // Zeroed so that a failed fstat leaves st_mode at 0, which S_ISDIR rejects, and the error
  // becomes EINVAL.
  struct stat st = {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return write ? fail(error) : false;
  }
  // A file of 4,294,967,295 bytes still passes; one byte more is refused.
  if (st.st_size > kMaxDiskFileSize) {
    ::close(fd);
    LogInfo(335, CStr("Error open file ") + Quoted(path) + CStr(" : files of 4 GiB or more are not supported"));
    return false;
  }
  // From here the descriptor belongs to the stream, so this function must not close it.
  stream.AttachDisk(fd);
  if (!m_enableMapping) stream.m_mode |= FileStream::kModeNoMapping;
  return true;
}

// The caller sets stream.m_mode beforehand. Reads may come from disk or a package; writes go to
// disk only, through the absolute path, and make missing folders. Disk-only opens use diskPath and
// never make folders, even when writing.
bool FileServer::OpenFile(const CStr& name, FileStream& stream) {
  const unsigned mode = stream.m_mode;
  const unsigned access = mode & 3;
  if (access == 0) {
    LogInfo(328, CStr("Error open file ") + Quoted(name) + CStr(" : Unknown flag combination"));
    return false;
  }
  ResolvedName r;
  ResolveName(r, name);
  if (mode & FileStream::kModeDiskOnly) return OpenDisk(r.diskPath, mode, false, stream);
  if (access == 1) {
    // Asked once and kept: if the answer changed between the two tests below, packages could be
    // searched twice or not at all.
    const bool packagesFirst = GdpBeforeNativeFiles();
    if (packagesFirst && FindInPackages(r.packagePath, stream)) return true;
    if (OpenDisk(r.diskPath, mode, false, stream)) return true;
    return !packagesFirst && FindInPackages(r.packagePath, stream);
  }
  return OpenDisk(r.fullPath, mode, true, stream);
}

// Disk is asked first whatever the packages-first query says, as the order cannot change a yes or
// no. A folder on disk counts as existing too, because Stat succeeds on it.
bool FileServer::FileExists(const char* name) {
  ResolvedName r;
  ResolveName(r, CStr(name));
  std::string posix;
  struct stat st;
  if (disk::ToPosix(r.fullPath.c_str(), posix) && !posix.empty() && disk::Stat(posix, &st) == 0) return true;
  if (r.packagePath.IsEmpty()) return false;
  for (const ref_ptr<Package>& p : m_packages) {
    if (p->Exists(r.packagePath.c_str())) return true;
  }
  return false;
}

bool FileServer::FindFiles(const CStr& pattern, CStrSet& out, bool recursive) {
  CStr normal(pattern);
  NormalizePath(normal);
  const char* s = normal.c_str();
  const char* slash = std::strrchr(s, '/');
  const CStr mask(slash ? slash + 1 : s);
  const CStr folder = slash ? CStr(s, static_cast<int>(slash - s)) : CStr("");

  CStrSet folders;
  if (recursive) FindFolders(folder, folders, true);
  // FindFolders reports only what lies below the folder, so the folder itself is added here.
  folders.insert(folder);

  std::vector<disk::Entry> entries;
  std::vector<CStr> keys;
  for (const CStr& d : folders) {
    const CStr prefix = d + CStr("/");
    CStr real;
    // The mask is appended only so that FolderOf can cut it off again after the name is resolved.
    GetRealPath(real, prefix + mask);
    std::string posix;
    if (disk::ToPosix(real.c_str(), posix)) {
      entries.clear();
      // The result can be ignored: entries was just cleared, and a folder that cannot be read
      // should add nothing.
      disk::ListFolder(FolderOf(posix), entries);
      for (const disk::Entry& e : entries) {
        if (!e.isFolder && WildcardMatch(e.name.c_str(), mask.c_str())) out.insert(prefix + CStr(e.name.c_str()));
      }
    }
    for (const ref_ptr<Package>& p : m_packages) {
      Package::PackFolder* f = p->FindFolder(d.c_str(), nullptr, false);
      if (!f) continue;
      keys.clear();
      f->GetFileKeys(keys);
      for (CStr& key : keys) {
        // Package names are reported in lower case, while disk names keep the case they have on
        // disk.
        key.ToLower();
        if (WildcardMatch(key.c_str(), mask.c_str())) out.insert(prefix + key);
      }
    }
  }
  return true;
}

// Collects subfolder names from disk, then from each package, without a trailing slash. Both walks
// use a list that grows while an index moves along it; without recursive nothing is added, so only
// the first level is read. Returns true even when nothing is found.
bool FileServer::FindFolders(const CStr& name, CStrSet& out, bool recursive) {
  CStr start(name);
  NormalizePath(start);
  if (!start.IsEmpty() && LastChar(start) != '/') start += CStr("/");

  // Disk, breadth first. A folder reached twice (through a link) is listed once, so a loop
  // of links ends.
  std::vector<CStr> queue{start};
  std::set<std::pair<dev_t, ino_t>> seen;
  std::vector<disk::Entry> entries;
  for (size_t i = 0; i < queue.size(); ++i) {
    // A copy, not a reference: the push_back below may move the queue's storage.
    const CStr current = queue[i];
    CStr real;
    GetRealPath(real, current);
    std::string posix;
    if (!disk::ToPosix(real.c_str(), posix)) continue;
    // An empty path stands for the working folder, which the system calls need to see as ".".
    if (posix.empty()) posix.push_back('.');
    struct stat st;
    // Device and inode together identify a folder whatever path led to it. A second visit is
    // skipped here, though its name was already reported by its parent.
    if (disk::Stat(posix, &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) continue;
    entries.clear();
    if (!disk::ListFolder(posix, entries)) continue;
    for (const disk::Entry& e : entries) {
      if (!e.isFolder) continue;
      const CStr sub = current + CStr(e.name.c_str());
      out.insert(sub);
      if (recursive) queue.push_back(sub + CStr("/"));
    }
  }

  std::vector<std::pair<CStr, Package::PackFolder*>> level;
  for (const ref_ptr<Package>& p : m_packages) {
    Package::PackFolder* top = p->FindFolder(start.c_str(), nullptr, false);
    if (!top) continue;
    std::vector<std::pair<CStr, Package::PackFolder*>> pending{{start, top}};
    // Holds the folders already queued, so one that is reachable twice inside a package is entered
    // once.
    std::set<Package::PackFolder*> visited{top};
    for (size_t i = 0; i < pending.size(); ++i) {
      // Copied because the push_back below may reallocate pending.
      const CStr prefix = pending[i].first;
      level.clear();
      pending[i].second->GetSubFolders(level);
      for (auto& [key, sub] : level) {
        const CStr entry = prefix + key;
        out.insert(entry);
        if (recursive && sub && visited.insert(sub).second) pending.push_back({entry + CStr("/"), sub});
      }
    }
  }
  return true;
}

// Returns the package's id, or -1 after logging. A package already attached under this name gives
// its existing id, and writable and create are then ignored.
int FileServer::AttachPackage(const CStr& name, bool writable, bool create) {
  if (Package* found = FindPackage(name)) return found->GetId();
  CStr error;
  ref_ptr<Package> package(m_packageFactory ? m_packageFactory(this) : nullptr);
  bool opened = false;
  if (package) {
    opened = package->Open(name, writable ? 1 : 0, 2, &error);
    if (!opened && create) {
      // Cleared so that the log shows the reason for the second attempt alone.
      error = CStr("");
      opened = package->Open(name, 2, 2, &error);
    }
  } else {
    error = CStr("Error: packages cannot be read");
  }
  if (!opened) {
    LogInfo(744, CStr("Error opening package ") + Quoted(name) + CStr(" (") + error + CStr(")"));
    return -1;
  }
  const int id = m_nextPackageId++;
  package->SetId(id);
  // Added at the end, so where two packages hold the same file the one attached earlier is found
  // first.
  m_packages.push_back(package);
  return id;
}

// Removes only the server's reference; streams that still hold the package keep it alive.
bool FileServer::DetachPackage(const CStr& name) {
  CStr normal(name);
  NormalizePath(normal);
  for (auto it = m_packages.begin(); it != m_packages.end(); ++it) {
    if ((*it)->GetName() == normal) {
      m_packages.erase(it);
      return true;
    }
  }
  return false;
}

bool FileServer::DetachPackageById(int id) {
  for (auto it = m_packages.begin(); it != m_packages.end(); ++it) {
    if ((*it)->GetId() == id) {
      m_packages.erase(it);
      return true;
    }
  }
  return false;
}

// The pointer is borrowed: it lasts only while the package stays attached or someone else holds a
// reference.
Package* FileServer::GetPackage(int id) {
  for (const ref_ptr<Package>& p : m_packages) {
    if (p->GetId() == id) return p.get();
  }
  return nullptr;
}

Package* FileServer::FindPackage(const CStr& name) {
  CStr normal(name);
  NormalizePath(normal);
  for (const ref_ptr<Package>& p : m_packages) {
    if (p->GetName() == normal) return p.get();
  }
  return nullptr;
}

// Attaches the stream to the first package that has the file and leaves the stream untouched when
// none does.
bool FileServer::FindInPackages(const CStr& packagePath, FileStream& stream) {
  for (const ref_ptr<Package>& p : m_packages) {
    Package::PackFile* entry = p->FindFile(packagePath.c_str(), nullptr, false);
    if (entry) {
      stream.AttachEntry(p.get(), entry);
      return true;
    }
  }
  return false;
}

// Returns 0 or an errno value, so success is the false value here, unlike the bool methods.
// Packages are not touched.
int FileServer::EraseFile(const CStr& name) {
  CStr real;
  GetRealPath(real, name);
  std::string posix;
  if (!disk::ToPosix(real.c_str(), posix)) return errno;
  return disk::Unlink(posix) == 0 ? 0 : errno;
}

int FileServer::DeleteFolder(const CStr& name) {
  CStr real;
  GetRealPath(real, name);
  std::string posix;
  if (!disk::ToPosix(real.c_str(), posix)) return errno;
  return disk::RemoveFolder(posix) == 0 ? 0 : errno;
}

// Uses the path as given, without ResolveName, so aliases and the root folder do not apply. Makes
// one folder; a missing parent is a failure.
bool FileServer::CreateFolder(const CStr& path) {
  std::string posix;
  if (!disk::ToPosix(path.c_str(), posix) || posix.empty()) return false;
  return disk::MakeFolder(posix) == 0;
}

// Matches without recursion and ignores ASCII case. On a mismatch it goes back to the last '*' and
// lets it take one more character. For "x.dds.dds" and "*.dds", the first ".dds" matches but text
// remains, so the star grows until the second one ends the text.
bool WildcardMatch(const char* text, const char* pattern) {
  if (!text || !pattern) return false;
  // Matches names without a dot as well, which the general loop would refuse.
  if (std::strcmp(pattern, "*.*") == 0) return true;
  const auto lower = [](char c) { return tln::str_detail::LowerAscii(c); };
  const char* t = text;
  const char* p = pattern;
  // Where the last '*' run ended in the pattern, and where its current try began in the text.
  const char* afterStar = nullptr;
  const char* tryFrom = nullptr;
  while (*t) {
    if (*p == '*') {
      while (*p == '*') ++p;
      // A '*' at the end of the pattern takes whatever text is left.
      if (!*p) return true;
      afterStar = p;
      tryFrom = t;
      continue;
    }
    if (*p && (*p == '?' || lower(*p) == lower(*t))) {
      ++p;
      ++t;
      continue;
    }
    // With no '*' seen yet there is nothing to retry, so the mismatch is final.
    if (!afterStar) return false;
    p = afterStar;
    t = ++tryFrom;
  }
  while (*p == '*') ++p;
  // Stars left over match empty text; anything else left does not, so "a" fails against "a?".
  return *p == 0;
}

}  // namespace tln::fs
