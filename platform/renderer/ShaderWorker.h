#pragma once
// The shader compiler's worker process: the helper program started on the first request,
// fed over two pipes (ShaderPipe.h), restarted after it dies, killed when it does not answer in
// time, and always reaped. glslang crashes on some malformed HLSL; in the worker such a crash
// ends one request, not the game. Not thread-safe: the compiler's mutex guards it.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tln::render {

class ShaderWorker {
 public:
  ShaderWorker(std::string program, std::chrono::milliseconds answerBound);
  ~ShaderWorker();
  ShaderWorker(const ShaderWorker&) = delete;
  ShaderWorker& operator=(const ShaderWorker&) = delete;

  enum class Outcome : uint8_t {
    Answered,  // *answer holds the answer frame's payload
    Missing,   // the program could not be started; *why names it
    Stopped,   // the worker died, closed its pipe, sent a frame over the limit or no answer in
               // time; it is gone and reaped, and *why says which
  };
  // Sends one request payload and waits for the answer's.
  Outcome Ask(const std::vector<uint8_t>& request, std::vector<uint8_t>* answer, std::string* why);
  // Kills the worker (an answer the caller found damaged) and reaps it.
  void Discard();
  // The worker's process id, 0 while none runs.
  pid_t process() const { return pid_; }

 private:
  bool Start(std::string* why);
  // Closes the pipes and reaps the worker: given a moment to end on its own unless kill.
  // Returns how it ended ("killed by signal 11").
  std::string Stop(bool kill);

  std::string program_;
  std::chrono::milliseconds answerBound_;
  pid_t pid_ = 0;
  int toWorker_ = -1;
  int fromWorker_ = -1;
};

}  // namespace tln::render
