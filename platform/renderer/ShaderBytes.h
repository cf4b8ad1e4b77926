#pragma once
// Little-endian fields one after another, as the shader record and the worker's pipe messages
// hold them: a writer, and a reader that checks each field against the bytes left.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tln::render {

struct ByteWriter {
  std::vector<uint8_t> bytes;
  void U8(uint8_t v) { bytes.push_back(v); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  // Callers keep texts under 4 GiB (the pipe's frames are far smaller).
  void Text(std::string_view s) {
    U32(uint32_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
};

struct ByteReader {
  const uint8_t* at;
  size_t left;
  std::string* why;
  const char* subject;  // leads each reason: "shader record: "
  bool Fail(const std::string& reason) {
    if (why) *why = subject + reason;
    return false;
  }
  bool U8(uint8_t* v, const char* what) {
    if (left < 1) return Fail(std::string("cut at ") + what);
    *v = *at++;
    --left;
    return true;
  }
  bool U32(uint32_t* v, const char* what) {
    if (left < 4) return Fail(std::string("cut at ") + what);
    *v = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
    at += 4;
    left -= 4;
    return true;
  }
  bool U64(uint64_t* v, const char* what) {
    uint32_t lo, hi;
    if (!U32(&lo, what) || !U32(&hi, what)) return false;
    *v = uint64_t(hi) << 32 | lo;
    return true;
  }
  // A length and that many bytes, viewed where they lie.
  bool Bytes(std::string_view* s, const char* what) {
    uint32_t size;
    if (!U32(&size, what)) return false;
    if (size > left) return Fail(std::string(what) + " is longer than the bytes left");
    *s = std::string_view(reinterpret_cast<const char*>(at), size);
    at += size;
    left -= size;
    return true;
  }
  bool Text(std::string* s, const char* what, bool allowEmpty = true) {
    std::string_view view;
    if (!Bytes(&view, what)) return false;
    if (!allowEmpty && view.empty()) return Fail(std::string(what) + " is empty");
    if (view.find('\0') != std::string_view::npos) return Fail(std::string(what) + " holds a zero byte");
    s->assign(view);
    return true;
  }
  // A count whose records each take at least minBytes must fit in what is left.
  bool Count(uint32_t* n, size_t minBytes, const char* what) {
    if (!U32(n, what)) return false;
    if (*n > left / minBytes) return Fail(std::string(what) + " is more than the bytes hold");
    return true;
  }
};

}  // namespace tln::render
