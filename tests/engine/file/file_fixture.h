#pragma once
// Shared by the file server and stream tests: a forked child, a server on a scratch folder,
// and an in-memory package.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "engine/core/Log.h"
#include "engine/file/DiskFs.h"
#include "engine/file/FileServer.h"
#include "engine/file/Package.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/temp_folder.h"

namespace filetest {

inline std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

inline std::string Cwd() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Runs body in a forked child and gives its exit code, or -1 when the child died of a signal.
// The child's alarm ends a call that blocks, and what the child changes in the process (limits,
// signal dispositions) stays with it.
inline int InChild(const std::function<int()>& body, unsigned seconds = 20) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    ::alarm(seconds);
    std::_Exit(body());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Configures a server on a scratch data folder from a FileServer element.
inline bool Configure(tln::fs::FileServer& server, const tln_test::TempFolder& dir, const std::string& body) {
  dir.Put("Data/FileServer.cfg", "<?xml version=\"1.0\" ?>\n" + body + "\n");
  return server.LoadConfig(CStr("data/FileServer.cfg"), CStr(dir.path().c_str()));
}

// Puts packages before plain folders, or after them, for the scope (in the engine the
// configuration's UseGdpBeforeNativeFiles answers the file server's query).
class GdpFirst {
 public:
  explicit GdpFirst(bool on) : m_previous(tln::fs::FileServer::SetPackagesFirstQuery(on ? &Yes : &No)) {}
  ~GdpFirst() { tln::fs::FileServer::SetPackagesFirstQuery(m_previous); }
  GdpFirst(const GdpFirst&) = delete;
  GdpFirst& operator=(const GdpFirst&) = delete;

 private:
  static bool Yes() { return true; }
  static bool No() { return false; }
  tln::fs::FileServer::PackagesFirstQuery m_previous;
};

// An in-memory package. Its contents come from a registry of fake package files by name;
// Open fails for names not registered (unless asked to create).
class FakePackage : public tln::fs::Package {
 public:
  class File : public PackFile {
   public:
    unsigned GetSize() override { return static_cast<unsigned>(bytes.size()); }
    unsigned ReadAt(Package*, void* buffer, unsigned position, unsigned count) override {
      if (position > bytes.size()) position = static_cast<unsigned>(bytes.size());
      const size_t n = std::min<size_t>(count, bytes.size() - position);
      if (n) std::memcpy(buffer, bytes.data() + position, n);
      return static_cast<unsigned>(n);
    }
    unsigned WriteAt(Package*, const void* data, unsigned position, unsigned count) override {
      if (position > bytes.size()) position = static_cast<unsigned>(bytes.size());
      if (bytes.size() < size_t(position) + count) bytes.resize(size_t(position) + count);
      std::memcpy(&bytes[position], data, count);
      changed = true;
      return count;
    }
    const void* GetData(Package*) override {
      loaded = true;
      return bytes.empty() ? nullptr : bytes.data();
    }
    void ReleaseData() override { loaded = false; }
    bool Flush(Package*) override {
      if (changed) ++writes;
      changed = false;
      return true;
    }
    std::string bytes;
    bool changed = false;
    bool loaded = false;
    int writes = 0;
  };

  class Folder : public PackFolder {
   public:
    void GetFileKeys(std::vector<CStr>& out) override {
      for (auto& [key, f] : files) out.push_back(CStr(key.c_str()));
    }
    void GetSubFolders(std::vector<std::pair<CStr, PackFolder*>>& out) override {
      for (auto& [key, f] : folders) out.push_back({CStr(key.c_str()), f.get()});
    }
    std::map<std::string, std::unique_ptr<Folder>> folders;
    std::map<std::string, std::unique_ptr<File>> files;
  };

  // name -> (entry path -> content); what "opening the file" finds.
  static std::map<std::string, std::map<std::string, std::string>>& Library() {
    static std::map<std::string, std::map<std::string, std::string>> lib;
    return lib;
  }
  static int& Destroyed() {
    static int n = 0;
    return n;
  }
  static tln::fs::Package* Make(tln::fs::FileServer*) { return new FakePackage(); }

  ~FakePackage() override { ++Destroyed(); }

  bool Open(const CStr& name, int kind, int, CStr* error) override {
    CStr normal(name);
    NormalizePath(normal);
    auto it = Library().find(normal.c_str());
    if (it == Library().end() && kind != 2) {
      if (error) *error = CStr("Error: Can't open file ") + name;
      return false;
    }
    m_name = normal;
    if (it != Library().end()) {
      for (auto& [path, bytes] : it->second) FindFile(path.c_str(), nullptr, true)->bytes = bytes;
    }
    return true;
  }
  void Close() override {}
  Folder* FindFolder(const char* path, PackFolder* start, bool create) override {
    Folder* f = start ? static_cast<Folder*>(start) : &m_root;
    for (const std::string& part : Split(path)) {
      auto it = f->folders.find(Lower(part));
      if (it == f->folders.end()) {
        if (!create) return nullptr;
        it = f->folders.emplace(Lower(part), std::make_unique<Folder>()).first;
      }
      f = it->second.get();
    }
    return f;
  }
  File* FindFile(const char* path, PackFolder* start, bool create) override {
    std::vector<std::string> parts = Split(path);
    if (parts.empty()) return nullptr;
    const std::string leaf = Lower(parts.back());
    parts.pop_back();
    std::string folder;
    for (const std::string& p : parts) folder += p + "/";
    Folder* f = FindFolder(folder.c_str(), start, create);
    if (!f) return nullptr;
    auto it = f->files.find(leaf);
    if (it == f->files.end()) {
      if (!create) return nullptr;
      it = f->files.emplace(leaf, std::make_unique<File>()).first;
    }
    return it->second.get();
  }
  bool Exists(const char* path) override {
    ++existsCalls;
    return FindFile(path, nullptr, false) != nullptr;
  }
  const CStr& GetName() const override { return m_name; }

  int existsCalls = 0;

 private:
  static std::vector<std::string> Split(const char* path) {
    std::vector<std::string> parts;
    std::string cur;
    for (const char* p = path ? path : ""; ; ++p) {
      if (*p == '/' || *p == '\\' || *p == 0) {
        if (!cur.empty()) parts.push_back(cur);
        cur.clear();
        if (!*p) break;
      } else {
        cur += *p;
      }
    }
    return parts;
  }

  CStr m_name;
  Folder m_root;
};

// A server on a scratch data folder that opens FakePackages, whose registry starts empty for
// each case.
class ServerOnScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    server.SetPackageFactory(&FakePackage::Make);
    FakePackage::Library().clear();
  }
  void TearDown() override { FakePackage::Library().clear(); }

  tln_test::TempFolder dir;
  tln::fs::FileServer server;
};

// The same, configured with an empty FileServer element.
class ConfiguredServer : public ServerOnScratch {
 protected:
  void SetUp() override {
    ServerOnScratch::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Configure(server, dir, "<FileServer />"));
  }
};

}  // namespace filetest
