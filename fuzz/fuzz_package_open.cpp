// Any bytes as a package, opened read-only mapped and not, then writable (which reads its
// free-block list too): walking the whole tree, looking every file up again by its path and
// reading every entry must neither crash, hang nor read outside the file. Bad elements end
// their chain, bad entries read as empty. The writable open comes last: closing it may
// write the header back. Seeds: tests/data/fuzz/fuzz_package_open.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/file/Package.h"
#include "fuzz/support/temp_input.h"

namespace {

using tln::fs::Package;

const std::string& TempPath() {
  static const std::string path = fuzz_support::TempInputName("fuzz_package_open");
  return path;
}

void Walk(Package* p) {
  std::vector<std::pair<std::string, Package::PackFolder*>> pending{{"", p->GetRoot()}};
  size_t checksum = 0;
  while (!pending.empty()) {
    auto [prefix, folder] = pending.back();
    pending.pop_back();
    std::vector<CStr> keys;
    folder->GetFileKeys(keys);
    std::vector<std::pair<CStr, Package::PackFolder*>> subs;
    folder->GetSubFolders(subs);
    for (Package::PackElement* e = folder->GetFirstChild(); e; e = e->GetNext()) {
      const std::string path = prefix + e->GetName().c_str();
      if (e->IsFolder()) {
        if (!p->FindFolder(path.c_str(), nullptr, false)) __builtin_trap();  // every folder name finds one
        pending.push_back({path + "/", static_cast<Package::PackFolder*>(e)});
        continue;
      }
      auto* f = static_cast<Package::PackFile*>(e);
      if (!p->FindFile(path.c_str(), nullptr, false)) __builtin_trap();  // every name finds a file
      if (!p->Exists(path.c_str())) __builtin_trap();
      const unsigned size = f->GetSize();
      unsigned char buffer[64];
      checksum += f->ReadAt(p, buffer, size / 2, sizeof buffer);
      const unsigned char* data = static_cast<const unsigned char*>(f->GetData(p));
      const unsigned loaded = f->GetSize();
      if (data && loaded) checksum += data[0] + data[loaded - 1];
      f->ReleaseData();
    }
  }
  if (checksum == 1) std::fputc(0, stderr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzz_support::WriteTempInput(TempPath(), data, size)) return 0;
  // A name that is no file, and a folder, are refused with their reason.
  for (const std::string& other : {TempPath() + ".missing", std::string("//tmp")}) {
    ref_ptr<Package> p(new Package(nullptr));
    CStr error;
    if (p->Open(CStr(other.c_str()), 0, 0, &error)) __builtin_trap();
  }
  for (const auto& [kind, mapping] : {std::pair{0, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
    ref_ptr<Package> p(new Package(nullptr));
    CStr error;
    if (p->Open(CStr(TempPath().c_str()), kind, mapping, &error)) Walk(p.get());
  }
  return 0;
}
