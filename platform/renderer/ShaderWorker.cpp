#include "platform/renderer/ShaderWorker.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <utility>

#include "platform/renderer/ShaderPipe.h"

extern char** environ;

namespace tln::render {

namespace {

// How long a worker whose pipe closed may take to end before it is killed.
constexpr auto kEndGrace = std::chrono::seconds(2);

std::string Ended(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with code " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

// A pipe whose ends sit above the standard descriptors (so that placing the worker's ends
// at 0 and 1 cannot overwrite one another) and close at any exec.
bool MakePipe(int ends[2], std::string* why) {
  if (pipe2(ends, O_CLOEXEC) != 0) {
    *why = std::string("no pipe: ") + std::strerror(errno);
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    if (ends[i] > 2) continue;
    const int moved = fcntl(ends[i], F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
      *why = std::string("no pipe: ") + std::strerror(errno);
      close(ends[0]);
      close(ends[1]);
      return false;
    }
    close(ends[i]);
    ends[i] = moved;
  }
  return true;
}

// "60 s", or "250 ms" for a bound of no whole seconds.
std::string Bound(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

}  // namespace

ShaderWorker::ShaderWorker(std::string program, std::chrono::milliseconds answerBound)
    : program_(std::move(program)), answerBound_(answerBound) {}

ShaderWorker::~ShaderWorker() { Stop(false); }

bool ShaderWorker::Start(std::string* why) {
  if (access(program_.c_str(), X_OK) != 0) {
    *why = "the shader compiler \"" + program_ + "\" is missing (" + std::strerror(errno) + ")";
    return false;
  }
  int requests[2], answers[2];
  if (!MakePipe(requests, why)) return false;
  if (!MakePipe(answers, why)) {
    close(requests[0]);
    close(requests[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, requests[0], 0);
  posix_spawn_file_actions_adddup2(&actions, answers[1], 1);
  // The worker starts with no signal blocked and every signal at its default, whatever this
  // thread holds back or the game ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char* argv[] = {program_.data(), nullptr};
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(requests[0]);
  close(answers[1]);
  if (error != 0) {
    close(requests[1]);
    close(answers[0]);
    *why = "the shader compiler \"" + program_ + "\" cannot be started (" + std::strerror(error) + ")";
    return false;
  }
  // This side waits in poll, with a deadline, for room and for answers.
  fcntl(requests[1], F_SETFL, fcntl(requests[1], F_GETFL) | O_NONBLOCK);
  fcntl(answers[0], F_SETFL, fcntl(answers[0], F_GETFL) | O_NONBLOCK);
  pid_ = pid;
  toWorker_ = requests[1];
  fromWorker_ = answers[0];
  return true;
}

std::string ShaderWorker::Stop(bool kill) {
  if (toWorker_ >= 0) close(toWorker_);
  if (fromWorker_ >= 0) close(fromWorker_);
  toWorker_ = fromWorker_ = -1;
  if (pid_ == 0) return "not running";
  const pid_t pid = std::exchange(pid_, 0);
  // The worker ends at the end of its requests; one that does not is killed.
  int status = 0;
  pid_t done = 0;
  if (!kill) {
    const auto until = std::chrono::steady_clock::now() + kEndGrace;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  // Gone already when the game lets the system reap its children.
  if (done < 0) return "ended";
  return Ended(status);
}

void ShaderWorker::Discard() { Stop(true); }

ShaderWorker::Outcome ShaderWorker::Ask(const std::vector<uint8_t>& request, std::vector<uint8_t>* answer,
                                        std::string* why) {
  // A worker that died between requests is reaped and replaced.
  int status;
  if (pid_ != 0 && waitpid(pid_, &status, WNOHANG) != 0) {
    pid_ = 0;
    Stop(true);
  }
  if (pid_ == 0 && !Start(why)) return Outcome::Missing;
  // What ends a request ends its worker: *why says how.
  auto stopped = [&](FrameResult result, const char* late) {
    const bool closed = result == FrameResult::End || result == FrameResult::Cut;
    const std::string ended = Stop(!closed);
    if (closed) *why = ended;
    else if (result == FrameResult::TimedOut) *why = late + Bound(answerBound_);
    return Outcome::Stopped;
  };
  const auto deadline = std::chrono::steady_clock::now() + answerBound_;
  const FrameResult sent = WriteFrame(toWorker_, request, deadline, why);
  if (sent != FrameResult::Done) return stopped(sent, "it took no request within ");
  const FrameResult got = ReadFrame(fromWorker_, kMaxShaderAnswerBytes, deadline, answer, why);
  if (got != FrameResult::Done) return stopped(got, "no answer within ");
  return Outcome::Answered;
}

}  // namespace tln::render
