#pragma once
// What the shader compiler and its worker process ("rendrix-shaderc") say to each other over a
// pair of pipes. Each message is a frame: a 32-bit little-endian length, then that many bytes.
// A request is "TLSQ", the stage byte, then the profile, entry and source (each a 32-bit
// length and its bytes); the worker reads no file, so the source comes whole. An answer is
// "TLSA", a byte saying whether a program follows, the program as WriteShaderRecord writes it
// (led by its length), then the error lines (a count, then each line by its length), without
// the file name, which the asker puts in front.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/renderer/ShaderCompiler.h"

namespace tln::render {

// No frame is read into memory beyond these; a longer one is refused from its length alone.
inline constexpr size_t kMaxShaderRequestBytes = size_t(64) << 20;
inline constexpr size_t kMaxShaderAnswerBytes = size_t(64) << 20;

std::vector<uint8_t> WriteShaderRequest(const ShaderRequest& request);
// The request's fields are views into bytes; its file is empty.
bool ReadShaderRequest(const uint8_t* bytes, size_t size, ShaderRequest* out, std::string* why);

struct ShaderAnswer {
  std::shared_ptr<const CompiledShader> shader;  // null: the compile failed
  std::vector<std::string> errors;               // "(<line>): <message>" or ": <message>"
};

std::vector<uint8_t> WriteShaderAnswer(const ShaderAnswer& answer);
// False with the reason in *why (out untouched) for bytes that are not a whole answer: every
// count and length is checked against the bytes there are, the program is read by
// ReadShaderRecord, and a failure must say why (at least one line).
bool ReadShaderAnswer(const uint8_t* bytes, size_t size, ShaderAnswer* out, std::string* why);

enum class FrameResult : uint8_t {
  Done,      // a whole frame moved
  End,       // reading: the other end closed before a frame began
  Cut,       // the other end closed within a frame
  TooLong,   // reading: the length is over the limit (nothing was allocated for it)
  TimedOut,  // the deadline passed
  Failed,    // a read or write error
};

using FrameDeadline = std::chrono::steady_clock::time_point;

// Writes one frame to fd, waiting for room until the deadline (a full pipe with a non-blocking
// descriptor). A closed reading end gives Cut, never SIGPIPE: the signal is held back for
// this thread while it writes.
FrameResult WriteFrame(int fd, const std::vector<uint8_t>& payload, FrameDeadline deadline, std::string* why);
// Reads one frame from fd into *payload, waiting until the deadline.
FrameResult ReadFrame(int fd, size_t limit, FrameDeadline deadline, std::vector<uint8_t>* payload, std::string* why);

}  // namespace tln::render
