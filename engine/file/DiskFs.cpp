#include "engine/file/DiskFs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace tln::fs::disk {
namespace {

// More folders than this and the cache starts again: it must not grow without bound.
constexpr size_t kMaxCachedFolders = 1024;

std::string Lower(const std::string& s) {
  std::string r(s);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

struct Listing {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {};
  struct timespec ctime = {};
  // Lower-cased name -> the real names that fold to it, sorted byte-wise.
  std::unordered_map<std::string, std::vector<std::string>> byLower;
};

bool SameState(const Listing& l, const struct stat& st) {
  return l.dev == st.st_dev && l.ino == st.st_ino && l.mtime.tv_sec == st.st_mtim.tv_sec &&
         l.mtime.tv_nsec == st.st_mtim.tv_nsec && l.ctime.tv_sec == st.st_ctim.tv_sec &&
         l.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

class Cache {
 public:
  // The listing of a folder (its real path; "" is the working folder). With validate the
  // folder is checked against the system first; without, a cached listing is trusted.
  // Null when the folder cannot be read; *gone tells that it no longer exists at all.
  const Listing* Get(const std::string& dir, bool validate, bool* gone) {
    *gone = false;
    const std::string key = dir.empty() ? std::string(".") : dir;
    auto it = m_listings.find(key);
    if (it != m_listings.end() && !validate) return &it->second;
    struct stat st;
    if (::stat(key.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *gone = true;
      if (it != m_listings.end()) m_listings.erase(it);
      return nullptr;
    }
    if (it != m_listings.end() && SameState(it->second, st)) return &it->second;
    Listing fresh;
    fresh.dev = st.st_dev;
    fresh.ino = st.st_ino;
    fresh.mtime = st.st_mtim;
    fresh.ctime = st.st_ctim;
    DIR* d = ::opendir(key.c_str());
    if (!d) {
      if (it != m_listings.end()) m_listings.erase(it);
      return nullptr;
    }
    while (struct dirent* e = ::readdir(d)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      std::string name(n);
      fresh.byLower[Lower(name)].push_back(std::move(name));
    }
    ::closedir(d);
    for (auto& [lower, names] : fresh.byLower) std::sort(names.begin(), names.end());
    if (it != m_listings.end()) {
      it->second = std::move(fresh);
      return &it->second;
    }
    if (m_listings.size() >= kMaxCachedFolders) {
      m_listings.clear();
      m_folders.clear();
    }
    return &m_listings.emplace(key, std::move(fresh)).first->second;
  }

  // The cached listing alone, or null.
  const Listing* Peek(const std::string& dir) const {
    auto it = m_listings.find(dir.empty() ? std::string(".") : dir);
    return it == m_listings.end() ? nullptr : &it->second;
  }

  // Given folder text -> its real path, for folders found before.
  std::unordered_map<std::string, std::string> m_folders;

  void Clear() {
    m_listings.clear();
    m_folders.clear();
  }

 private:
  std::unordered_map<std::string, Listing> m_listings;
};

std::mutex g_mutex;
Cache& TheCache() {
  static Cache* cache = new Cache();  // never destroyed: usable from any exit handler
  return *cache;
}

const std::string* Match(const Listing& l, const std::string& part) {
  auto it = l.byLower.find(Lower(part));
  if (it == l.byLower.end()) return nullptr;
  for (const std::string& n : it->second) {
    if (n == part) return &n;
  }
  return &it->second.front();
}

void Append(std::string& real, const std::string& part) {
  if (!real.empty() && real.back() != '/') real += '/';
  real += part;
}

enum class Walked { kFound, kMissing, kStale };

// Walks path part by part (lock held). real gets the existing prefix in real case and the
// rest as given; *existing the length of the prefix that exists.
Walked Walk(const std::string& path, std::string& real, size_t* existing, bool validate) {
  Cache& cache = TheCache();
  real.clear();
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string> parts;
  for (size_t i = 0; i < path.size();) {
    const size_t slash = path.find('/', i);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > i) parts.emplace_back(path, i, end - i);
    i = end + 1;
  }
  const bool trailingSlash = !path.empty() && path.back() == '/' && !parts.empty();
  if (absolute) real = "/";
  *existing = real.size();
  if (parts.empty()) return absolute ? Walked::kFound : Walked::kMissing;

  size_t first = 0;
  // The parent folder found before saves the walk up to it.
  const size_t lastSlash = path.find_last_of('/');
  std::string parentKey;
  if (!trailingSlash && lastSlash != std::string::npos && lastSlash > 0 && parts.size() > 1) {
    parentKey.assign(path, 0, lastSlash);
    if (!validate) {
      auto it = cache.m_folders.find(parentKey);
      if (it != cache.m_folders.end()) {
        real = it->second;
        first = parts.size() - 1;
        *existing = real.size();
      }
    }
  }

  for (size_t i = first; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == "." || part == "..") {
      Append(real, part);
    } else {
      bool gone = false;
      const Listing* l = cache.Get(real, validate, &gone);
      const std::string* found = l ? Match(*l, part) : nullptr;
      if (!found && l && !validate) {
        // A file made after the listing was read: look again when the folder changed.
        l = cache.Get(real, true, &gone);
        found = l ? Match(*l, part) : nullptr;
      }
      if (!found) {
        // A folder found through the cache has gone: the caller walks again from the top.
        const bool stale = gone && !validate;
        for (size_t j = i; j < parts.size(); ++j) Append(real, parts[j]);
        if (trailingSlash) real += '/';
        if (stale) return Walked::kStale;
        return Walked::kMissing;
      }
      Append(real, *found);
    }
    *existing = real.size();
    if (i + 2 == parts.size() && !parentKey.empty()) {
      cache.m_folders[parentKey] = real;
    }
  }
  if (trailingSlash) real += '/';
  *existing = real.size();
  return Walked::kFound;
}

bool LocateLocked(const std::string& path, std::string& real, size_t* existing, bool validate) {
  Walked w = Walk(path, real, existing, validate);
  if (w == Walked::kStale) w = Walk(path, real, existing, true);
  return w == Walked::kFound;
}

// The real path of a file from the cache alone (no system call): its folder's real path is
// known and differs from the given one, and the folder's listing holds the name. Lock held.
bool CachedRealPath(const std::string& path, std::string& real) {
  Cache& cache = TheCache();
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 >= path.size()) return false;
  const std::string parent(path, 0, slash);
  auto it = cache.m_folders.find(parent);
  if (it == cache.m_folders.end() || it->second == parent) return false;
  const Listing* l = cache.Peek(it->second);
  if (!l) return false;
  const std::string* found = Match(*l, path.substr(slash + 1));
  if (!found) return false;
  real = it->second;
  Append(real, *found);
  return true;
}

bool Retryable(int e) { return e == ENOENT || e == ENOTDIR; }

// Runs op on the name as given, then on its real path; a cached path that fails is looked
// up again against the system. op returns >= 0 on success, -1 with errno.
template <class Op>
int WithRealPath(const std::string& path, Op op) {
  if (path.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // A file found before in a folder whose name differs from the one given: the exact name
  // was not there then, so the real one is tried first and saves a failing call.
  std::string cached;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!CachedRealPath(path, cached)) cached.clear();
  }
  if (!cached.empty()) {
    const int r = op(cached.c_str());
    if (r >= 0 || !Retryable(errno)) return r;
  }
  int r = op(path.c_str());
  if (r >= 0 || !Retryable(errno)) return r;
  // The error of the last name tried: the real file's own when one was found.
  int error = errno;
  std::string tried = path;
  for (int pass = 0; pass < 2; ++pass) {
    std::string real;
    size_t existing = 0;
    bool found;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      found = LocateLocked(path, real, &existing, pass == 1);
    }
    if (!found) break;
    if (real != tried) {
      r = op(real.c_str());
      if (r >= 0 || !Retryable(errno)) return r;
      error = errno;
      tried = real;
    }
  }
  errno = error;
  return -1;
}

}  // namespace

bool ToPosix(const char* name, std::string& out) {
  out.assign(name ? name : "");
  if (out.size() >= PATH_MAX) {
    out.clear();
    errno = ENAMETOOLONG;
    return false;
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  return true;
}

bool Locate(const std::string& path, std::string& real) {
  if (path.size() >= PATH_MAX) {
    real = path;
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    real = path;
    return true;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t existing = 0;
  if (LocateLocked(path, real, &existing, false)) {
    if (::stat(real.c_str(), &st) == 0) return true;
    return LocateLocked(path, real, &existing, true);
  }
  return false;
}

int OpenExisting(const std::string& path, int flags) {
  return WithRealPath(path, [flags](const char* p) { return ::open(p, flags | O_CLOEXEC); });
}

int OpenForWrite(const std::string& path, bool truncate, bool createFolders) {
  if (path.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -2;
  }
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | (truncate ? O_TRUNC : 0);
  std::string real;
  size_t existing = 0;
  bool found;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    found = LocateLocked(path, real, &existing, false);
  }
  if (found) {
    const int fd = ::open(real.c_str(), flags, 0666);
    if (fd >= 0 || !Retryable(errno)) return fd;
    std::lock_guard<std::mutex> lock(g_mutex);
    found = LocateLocked(path, real, &existing, true);
  }
  if (!found && createFolders) {
    // Make each missing folder between the existing prefix and the file's name.
    const size_t leaf = real.find_last_of('/');
    size_t pos = existing;
    while (leaf != std::string::npos && pos < leaf) {
      while (pos < leaf && real[pos] == '/') ++pos;
      if (pos >= leaf) break;
      size_t end = real.find('/', pos);
      if (end == std::string::npos || end > leaf) end = leaf;
      const std::string folder = real.substr(0, end);
      if (::mkdir(folder.c_str(), 0777) != 0) {
        const int e = errno;
        struct stat st;
        if (e != EEXIST || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          errno = e == EEXIST ? ENOTDIR : e;
          return -2;
        }
      }
      pos = end;
    }
  }
  if (!found) {
    // The folder must exist now; a part that is a file ends it quietly.
    const size_t leaf = real.find_last_of('/');
    if (leaf != std::string::npos && leaf > 0) {
      struct stat st;
      const std::string folder = real.substr(0, leaf);
      if (::stat(folder.c_str(), &st) != 0) return createFolders ? -2 : -1;
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -2;
      }
    }
  }
  return ::open(real.c_str(), flags, 0666);
}

int Stat(const std::string& path, struct stat* st) {
  return WithRealPath(path, [st](const char* p) { return ::stat(p, st); });
}

int Unlink(const std::string& path) {
  return WithRealPath(path, [](const char* p) { return ::unlink(p); });
}

int RemoveFolder(const std::string& path) {
  return WithRealPath(path, [](const char* p) { return ::rmdir(p); });
}

int MakeFolder(const std::string& path) {
  if (path.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::string real;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t existing = 0;
    LocateLocked(path, real, &existing, false);
  }
  if (::mkdir(real.c_str(), 0777) == 0) return 0;
  if (real != path && Retryable(errno) && ::mkdir(path.c_str(), 0777) == 0) return 0;
  return -1;
}

bool ListFolder(const std::string& path, std::vector<Entry>& out) {
  DIR* d = nullptr;
  std::string used;
  const int r = WithRealPath(path.empty() ? std::string(".") : path, [&d, &used](const char* p) {
    d = ::opendir(p);
    if (d) used = p;
    return d ? 0 : -1;
  });
  if (r != 0 || !d) return false;
  const int dfd = ::dirfd(d);
  while (struct dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      folder = ::fstatat(dfd, n, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back(Entry{std::string(n), folder});
  }
  ::closedir(d);
  return true;
}

std::string LexicalAbsolute(const std::string& path) {
  std::string text;
  if (path.empty() || path[0] != '/') {
    char local[PATH_MAX];
    if (::getcwd(local, sizeof local)) {
      text = local;
    } else {
      text = "/";
    }
    text += '/';
  }
  text += path;
  std::vector<std::string> parts;
  for (size_t i = 0; i < text.size();) {
    size_t slash = text.find('/', i);
    if (slash == std::string::npos) slash = text.size();
    std::string part(text, i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string result;
  for (const std::string& p : parts) {
    result += '/';
    result += p;
  }
  return result.empty() ? std::string("/") : result;
}

void ForgetCache() {
  std::lock_guard<std::mutex> lock(g_mutex);
  TheCache().Clear();
}

}  // namespace tln::fs::disk
