/*
 * Turns shader requests and answers into byte payloads and back, and carries payloads over a file
 * descriptor as frames: a four-byte little-endian length, then that many bytes. The frame
 * functions look at nothing inside a payload, and the message readers take one whole payload and
 * refuse bytes left over. One deadline covers a whole frame, however many polls, reads or writes
 * it takes. A frame that is cut, timed out or over the limit can leave the stream inside that
 * frame, and nothing here finds the next boundary.
 */
#include "platform/renderer/ShaderPipe.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/renderer/ShaderBytes.h"

namespace tln::render {

namespace {

constexpr uint8_t kRequestMagic[4] = {'T', 'L', 'S', 'Q'};
constexpr uint8_t kAnswerMagic[4] = {'T', 'L', 'S', 'A'};

// The length is tested before memcmp looks at four bytes, and the reader moves on only after a
// match.
bool Magic(ByteReader* r, const uint8_t (&magic)[4], const char* what) {
  if (r->left < 4 || std::memcmp(r->at, magic, 4) != 0) return r->Fail(std::string("not ") + what);
  r->at += 4;
  r->left -= 4;
  return true;
}

// Milliseconds poll may wait before the deadline; -1 for none.
int PollWait(FrameDeadline deadline) {
  if (deadline == FrameDeadline::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The cast drops fractions, so 0.4 ms left counts as 0; the added 1 makes poll sleep instead of
  // spinning until the deadline. A deadline 5 ms past gives -4, clamped to 0, because a negative
  // timeout would wait forever.
  return int(std::clamp<int64_t>(left.count() + 1, 0, INT_MAX));
}

// Waits until fd is ready for events, or the deadline passes (false with *timedOut).
bool Wait(int fd, short events, FrameDeadline deadline, bool* timedOut, std::string* why) {
  *timedOut = false;
  for (;;) {
    // Tested before each poll, so a passed deadline fails even when fd is ready. A poll that ran
    // out or was interrupted comes back here, and the next wait is computed from the time then
    // left.
    if (deadline != FrameDeadline::max() && std::chrono::steady_clock::now() >= deadline) {
      *timedOut = true;
      return false;
    }
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, PollWait(deadline));
    if (n > 0) return true;  // ready, or hung up / in error: the read or write says which
    if (n < 0 && errno != EINTR) {
      if (why) *why = std::string("poll: ") + std::strerror(errno);
      return false;
    }
  }
}

// write() with SIGPIPE held back for this thread: a pending one it raised is taken out again,
// so that a reader gone away is an EPIPE here and not the end of the process.
ssize_t WriteQuietly(int fd, const uint8_t* bytes, size_t size) {
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE pending before the write was not raised by it, and is left for whoever it was meant
  // for.
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t n = write(fd, bytes, size);
  // The signal calls below may change errno, which the caller reads to tell EPIPE from a retry.
  const int error = errno;
  if (n < 0 && error == EPIPE && !wasPending) {
    const timespec now{0, 0};
    // The zero timeout makes this return at once when no signal is pending; only an interruption
    // repeats it.
    while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  // Restoring the mask has to follow the removal above, or the pending SIGPIPE would be delivered
  // here.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = error;
  return n;
}

}  // namespace

// The request's file name is not sent, so a request read back has an empty one.
std::vector<uint8_t> WriteShaderRequest(const ShaderRequest& request) {
  ByteWriter w;
  w.bytes.assign(std::begin(kRequestMagic), std::end(kRequestMagic));
  w.U8(uint8_t(request.stage));
  w.Text(request.profile);
  w.Text(request.entry);
  w.Text(request.source);
  return std::move(w.bytes);
}

// The strings of *out are views that own no text, so the payload must outlive the request. *out is
// assigned only once everything has been checked.
bool ReadShaderRequest(const uint8_t* bytes, size_t size, ShaderRequest* out, std::string* why) {
  ByteReader r{bytes, bytes ? size : 0, why, "shader request: "};
  if (!Magic(&r, kRequestMagic, "a shader request")) return false;
  ShaderRequest q;
  uint8_t stage;
  if (!r.U8(&stage, "the stage")) return false;
  // Checked before the cast, so that no value outside the enum gets into the request.
  if (stage > uint8_t(ShaderStage::Pixel)) return r.Fail("stage " + std::to_string(stage) + " is unknown");
  q.stage = ShaderStage(stage);
  if (!r.Bytes(&q.profile, "the profile") || !r.Bytes(&q.entry, "the entry") || !r.Bytes(&q.source, "the source"))
    return false;
  if (r.left != 0) return r.Fail(std::to_string(r.left) + " bytes after the request");
  *out = q;
  return true;
}

std::vector<uint8_t> WriteShaderAnswer(const ShaderAnswer& answer) {
  ByteWriter w;
  w.bytes.assign(std::begin(kAnswerMagic), std::end(kAnswerMagic));
  w.U8(answer.shader ? 1 : 0);
  if (answer.shader) {
    const std::vector<uint8_t> record = WriteShaderRecord(*answer.shader);
    w.U32(uint32_t(record.size()));
    w.bytes.insert(w.bytes.end(), record.begin(), record.end());
  }
  w.U32(uint32_t(answer.errors.size()));
  for (const std::string& line : answer.errors) w.Text(line);
  return std::move(w.bytes);
}

bool ReadShaderAnswer(const uint8_t* bytes, size_t size, ShaderAnswer* out, std::string* why) {
  ByteReader r{bytes, bytes ? size : 0, why, "shader answer: "};
  if (!Magic(&r, kAnswerMagic, "a shader answer")) return false;
  uint8_t hasProgram;
  if (!r.U8(&hasProgram, "the program flag")) return false;
  if (hasProgram > 1) return r.Fail("program flag " + std::to_string(hasProgram) + " is neither 0 nor 1");
  ShaderAnswer a;
  if (hasProgram) {
    std::string_view record;
    if (!r.Bytes(&record, "the program")) return false;
    auto shader = std::make_shared<CompiledShader>();
    // The record's own reason is collected apart and then passed through r.Fail, like every other
    // failure of this reader.
    std::string recordWhy;
    if (!ReadShaderRecord(reinterpret_cast<const uint8_t*>(record.data()), record.size(), shader.get(), &recordWhy))
      return r.Fail(recordWhy);
    a.shader = std::move(shader);
  }
  uint32_t lines;
  if (!r.Count(&lines, 4, "the line count")) return false;
  // Lines are added as they are read: a count is no promise of the bytes behind it.
  for (uint32_t i = 0; i < lines; ++i) {
    std::string line;
    if (!r.Text(&line, "an error line")) return false;
    a.errors.push_back(std::move(line));
  }
  if (r.left != 0) return r.Fail(std::to_string(r.left) + " bytes after the answer");
  // A program may come with error lines, but an answer with neither would leave a failure without
  // a reason.
  if (!a.shader && a.errors.empty()) return r.Fail("no program and no error line");
  *out = std::move(a);
  return true;
}

FrameResult WriteFrame(int fd, const std::vector<uint8_t>& payload, FrameDeadline deadline, std::string* why) {
  if (payload.size() > UINT32_MAX) {
    if (why) *why = "a frame of " + std::to_string(payload.size()) + " bytes";
    return FrameResult::TooLong;
  }
  const uint32_t n = uint32_t(payload.size());
  // Lowest byte first: 300 bytes is 0x12C, sent as 2C 01 00 00.
  const uint8_t head[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  const std::pair<const uint8_t*, size_t> parts[] = {{head, 4}, {payload.data(), payload.size()}};
  for (auto [at, left] : parts) {
    // A write may take only part of the bytes, so the loop goes on from where it stopped. An empty
    // payload sends the head alone.
    while (left > 0) {
      bool timedOut;
      if (!Wait(fd, POLLOUT, deadline, &timedOut, why)) return timedOut ? FrameResult::TimedOut : FrameResult::Failed;
      const ssize_t wrote = WriteQuietly(fd, at, left);
      if (wrote < 0) {
        // A non-blocking descriptor can still refuse after poll reported it ready; going back
        // through Wait keeps the deadline in force.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        if (errno == EPIPE) return FrameResult::Cut;
        if (why) *why = std::string("write: ") + std::strerror(errno);
        return FrameResult::Failed;
      }
      at += wrote;
      left -= size_t(wrote);
    }
  }
  return FrameResult::Done;
}

FrameResult ReadFrame(int fd, size_t limit, FrameDeadline deadline, std::vector<uint8_t>* payload, std::string* why) {
  // Reads exactly size bytes; *got says how many came before an end or error.
  auto readAll = [&](uint8_t* into, size_t size, size_t* got) {
    *got = 0;
    while (*got < size) {
      bool timedOut;
      if (!Wait(fd, POLLIN, deadline, &timedOut, why)) return timedOut ? FrameResult::TimedOut : FrameResult::Failed;
      const ssize_t n = read(fd, into + *got, size - *got);
      if (n == 0) return FrameResult::Cut;
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        if (why) *why = std::string("read: ") + std::strerror(errno);
        return FrameResult::Failed;
      }
      *got += size_t(n);
    }
    return FrameResult::Done;
  };
  uint8_t head[4];
  size_t got;
  FrameResult result = readAll(head, 4, &got);
  // An end before the first head byte falls between frames and is End; after one to three bytes it
  // stays Cut.
  if (result == FrameResult::Cut && got == 0) return FrameResult::End;
  if (result != FrameResult::Done) return result;
  const size_t size = size_t(head[0]) | size_t(head[1]) << 8 | size_t(head[2]) << 16 | size_t(head[3]) << 24;
  // Tested before the resize, so a damaged length cannot ask for up to 4 GB. The frame's body is
  // left unread.
  if (size > limit) {
    if (why) *why = "a frame of " + std::to_string(size) + " bytes, over the limit of " + std::to_string(limit);
    return FrameResult::TooLong;
  }
  payload->resize(size);
  // A length of 0 is Done at once with an empty payload. On any other result than Done the payload
  // already has its full size but may be only partly filled.
  return readAll(payload->data(), size, &got);
}

}  // namespace tln::render
