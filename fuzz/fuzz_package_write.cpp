// A mutated package opened writable, then changed by a script taken from the input: adding
// files of every kind, writing into entries, removing files and folders, freeing data, then
// reopening. Nothing may crash or write outside a buffer. A package that began empty must
// reopen with exactly the contents the last open held.
//
// Input: byte 0 is the number of steps, 4 bytes per step follow, the rest is the package.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <map>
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
  static const std::string path = fuzz_support::TempInputName("fuzz_package_write");
  return path;
}

const char* const kNames[] = {"a", "B", "dir/c", "DIR/d", "dir/sub/e", "dup", "DUP", "x/y/z"};
const char* const kFolders[] = {"dir", "dir/sub", "x", "x/y", "new"};

std::string Bytes(unsigned size, unsigned seed) {
  std::string out(size, '\0');
  for (unsigned i = 0; i < size; ++i) out[i] = char((seed & 1) ? (i * seed) >> 3 : 'a' + (i + seed) % 7);
  return out;
}

std::map<std::string, std::string> Dump(Package* p) {
  std::map<std::string, std::string> out;
  std::vector<std::pair<std::string, Package::PackFolder*>> pending{{"", p->GetRoot()}};
  while (!pending.empty()) {
    auto [prefix, folder] = pending.back();
    pending.pop_back();
    for (Package::PackElement* e = folder->GetFirstChild(); e; e = e->GetNext()) {
      const std::string path = prefix + e->GetName().c_str();
      if (e->IsFolder()) {
        out[path + "/"];
        pending.push_back({path + "/", static_cast<Package::PackFolder*>(e)});
      } else {
        auto* f = static_cast<Package::PackFile*>(e);
        f->Flush(p);
        const char* data = static_cast<const char*>(f->GetData(p));
        out[path] = data ? std::string(data, f->GetSize()) : std::string();
        f->ReleaseData();
      }
    }
  }
  return out;
}

void Step(Package* p, const uint8_t* op) {
  const char* name = kNames[op[1] % 8];
  switch (op[0] % 8) {
    case 0:
    case 1: {
      static const int kinds[] = {0, 1, 10, 11};
      const std::string bytes = Bytes(unsigned(op[2]) * 97 % 20000, op[3]);
      if (Package::PackFile* f = p->FindFile(name, nullptr, true))
        f->SetData(p, bytes.data(), unsigned(bytes.size()), kinds[op[3] % 4], op[3] % 3 == 0 ? 0 : -1,
                   op[2] % 5 == 0 ? 0 : -1, nullptr);
      break;
    }
    case 2: {
      if (Package::PackFile* f = p->FindFile(name, nullptr, op[3] & 1)) {
        const std::string bytes = Bytes(unsigned(op[2]) * 331 % 70000, op[3]);
        f->WriteAt(p, bytes.data(), unsigned(op[3]) * 61, unsigned(bytes.size()));
        if (op[2] & 1) f->Flush(p);
      }
      break;
    }
    case 3:
      p->RemoveElement(p->FindFile(name, nullptr, false));
      break;
    case 4:
      p->RemoveElement(p->FindFolder(kFolders[op[2] % 5], nullptr, false));
      break;
    case 5:
      if (Package::PackFile* f = p->FindFile(name, nullptr, false)) f->FreeData(p, true);
      break;
    case 6:
      p->FindFolder(kFolders[op[2] % 5], nullptr, true);
      break;
    default:
      p->SetCompressionThreshold(op[2]);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t steps = std::min<size_t>(data[0], (size - 1) / 4);
  const uint8_t* ops = data + 1;
  const size_t used = 1 + steps * 4;
  if (!fuzz_support::WriteTempInput(TempPath(), data + used, size - used)) return 0;

  ref_ptr<Package> p(new Package(nullptr));
  CStr error;
  bool fresh = false;
  if (!p->Open(CStr(TempPath().c_str()), 1, 1, &error)) {
    fresh = true;
    if (!p->Open(CStr(TempPath().c_str()), 2, 1, &error)) return 0;
  }
  for (size_t i = 0; i < steps; ++i) {
    Step(p.get(), ops + 4 * i);
    // Half-way through, the package is closed (flushing every entry) and opened again.
    if (i == steps / 2) {
      p->Close();
      if (!p->Open(CStr(TempPath().c_str()), 1, 1, &error)) {
        if (fresh) __builtin_trap();
        return 0;
      }
    }
  }
  const std::map<std::string, std::string> before = Dump(p.get());
  p->Close();
  const bool reopened = p->Open(CStr(TempPath().c_str()), 1, 1, &error);
  if (fresh && (!reopened || Dump(p.get()) != before)) __builtin_trap();
  return 0;
}
