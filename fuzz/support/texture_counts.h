#pragma once
// A renderer stand-in for the fuzz targets that counts texture references: one handle per
// texture name (a name starting with '!' fails to load), loads with the flags 4 of the
// interface's textures only, every reference taken and given back checked, and what is
// still held at the end.
#include <cstddef>
#include <map>
#include <string>

#include "core/stringtln.h"
#include "render/IRenderer.h"

#include "tests/support/null_renderer.h"

namespace fuzz_support {

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class TextureCountingRenderer : public tln_test::NullRenderer {
 public:
  int Release() override { return 1; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  int LoadTexture(int* handle, const CStr& file, unsigned flags) override {
    Check(flags == 4 && !file.IsEmpty());
    const std::string n(file.c_str());
    int h = -1;
    if (n[0] != '!') {
      auto it = m_byName.find(n);
      if (it == m_byName.end()) it = m_byName.emplace(n, m_next++).first;
      h = it->second;
      ++m_refs[h];
    }
    if (handle) *handle = h;
    return h;
  }
  int AddRefTexture(const int* handle) override {
    Check(handle && m_refs.count(*handle));
    return ++m_refs[*handle];
  }
  int ReleaseTexture(const int* handle) override {
    Check(handle && m_refs.count(*handle) && m_refs[*handle] > 0);
    const int left = --m_refs[*handle];
    if (left == 0) m_refs.erase(*handle);
    return left;
  }
  // Textures still referenced.
  size_t Live() const { return m_refs.size(); }

 private:
  std::map<std::string, int> m_byName;
  std::map<int, int> m_refs;
  int m_next = 0;
};

}  // namespace fuzz_support
