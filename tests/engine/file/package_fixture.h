#pragma once
// Shared by the package tests: hand-made package bytes (for files the writer never makes),
// a holder that opens a package on a path, and a dump of a whole tree with its contents.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/ref_ptr.h"
#include "engine/file/Crc16.h"
#include "engine/file/FileServer.h"
#include "engine/file/Package.h"
#include "file_fixture.h"

namespace pkgtest {

using tln::fs::Package;
using PackFile = tln::fs::Package::PackFile;
using PackFolder = tln::fs::Package::PackFolder;
using PackElement = tln::fs::Package::PackElement;

inline uint32_t Get32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

inline void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Package bytes laid out by hand: a header, then records and data appended in call order.
class RawPackage {
 public:
  RawPackage() {
    bytes.assign(39, '\0');
    bytes[0] = 'G';
    bytes[1] = 'D';
    bytes[2] = 'P';
    bytes[3] = 2;
    bytes[20] = 90;
  }
  // Each returns the position of what it appended.
  uint32_t Folder(const std::string& name, uint32_t next = 0, uint32_t child = 0, int blockSize = -1) {
    const uint32_t at = uint32_t(bytes.size());
    std::string r(13, '\0');
    r[0] = 4;
    Put32(r, 1, blockSize < 0 ? uint32_t(13 + name.size() + 1) : uint32_t(blockSize));
    Put32(r, 5, next);
    Put32(r, 9, child);
    bytes += r + name + std::string(1, '\0');
    return at;
  }
  uint32_t File(const std::string& name, uint8_t flags, uint32_t dataPos, uint32_t stored, uint32_t decoded,
                uint32_t next = 0, int blockSize = -1) {
    const uint32_t at = uint32_t(bytes.size());
    std::string r(38, '\0');
    r[0] = char(flags);
    Put32(r, 1, blockSize < 0 ? uint32_t(38 + name.size() + 1) : uint32_t(blockSize));
    Put32(r, 5, next);
    Put32(r, 9, dataPos);
    Put32(r, 13, stored);
    Put32(r, 26, decoded);
    bytes += r + name + std::string(1, '\0');
    return at;
  }
  uint32_t Data(const std::string& data) {
    const uint32_t at = uint32_t(bytes.size());
    bytes += data;
    return at;
  }
  // A stored file whose data follows its record.
  uint32_t Stored(const std::string& name, const std::string& data, uint32_t next = 0) {
    const uint32_t at = File(name, 1, 0, uint32_t(data.size()), uint32_t(data.size()), next);
    Put32(bytes, at + 9, Data(data));
    return at;
  }
  void SetNext(uint32_t element, uint32_t next) { Put32(bytes, element + 5, next); }
  void SetChild(uint32_t folder, uint32_t child) { Put32(bytes, folder + 9, child); }
  void SetFirst(uint32_t position) { Put32(bytes, 12, position); }
  void SetFree(uint32_t position) { Put32(bytes, 16, position); }
  // The bytes with the header's CRC made.
  std::string Finish() const {
    std::string out = bytes;
    const uint16_t crc = tln::fs::Crc16Update(0, out.data(), 37);
    out[37] = char(crc & 0xFF);
    out[38] = char(crc >> 8);
    return out;
  }
  std::string bytes;
};

// One package on a path, opened and closed by the test.
class Opened {
 public:
  explicit Opened(tln::fs::FileServer* server = nullptr) : package(new Package(server)) {}
  bool Open(const std::string& path, int kind, int mapping = 1) {
    error = CStr("");
    return package->Open(CStr(path.c_str()), kind, mapping, &error);
  }
  Package* operator->() const { return package.get(); }
  Package* get() const { return package.get(); }
  ref_ptr<Package> package;
  CStr error;
};

inline std::string Content(Package* p, PackFile* f) {
  if (!f) return "<missing>";
  const unsigned size = f->GetSize();
  std::string out(size, '\0');
  out.resize(f->ReadAt(p, out.data(), 0, size));
  return out;
}

// Every file of the tree, by its path as written ("Data/Sub/Deep.txt"), with its content;
// folders appear as "name/" with an empty value. Elements hidden behind a later one of the
// same name are listed too.
inline std::map<std::string, std::string> Dump(Package* p) {
  std::map<std::string, std::string> out;
  std::vector<std::pair<std::string, PackFolder*>> pending{{"", p->GetRoot()}};
  while (!pending.empty()) {
    auto [prefix, folder] = pending.back();
    pending.pop_back();
    for (PackElement* e = folder->GetFirstChild(); e; e = e->GetNext()) {
      const std::string path = prefix + e->GetName().c_str();
      if (e->IsFolder()) {
        out[path + "/"] = "";
        pending.push_back({path + "/", static_cast<PackFolder*>(e)});
      } else {
        out[path] = Content(p, static_cast<PackFile*>(e));
      }
    }
  }
  return out;
}

// The tree of the package file at path, read through a fresh read-only open.
inline std::map<std::string, std::string> DumpFile(const std::string& path) {
  Opened p;
  if (!p.Open(path, 0)) return {{"<error>", p.error.c_str()}};
  return Dump(p.get());
}

// Bytes that compress well, different for each seed.
inline std::string Text(size_t size, unsigned seed = 1) {
  std::string out;
  unsigned i = 0;
  while (out.size() < size) out += "entry " + std::to_string(seed) + " line " + std::to_string(i++) + " of text\n";
  out.resize(size);
  return out;
}

// Bytes that do not compress.
inline std::string Noise(size_t size, unsigned seed = 7) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x >> 24);
  }
  return out;
}

}  // namespace pkgtest
