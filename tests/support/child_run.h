#pragma once
// Runs a piece of a test in a forked child, for cases that end the process or change its
// global state.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

namespace tln_test {

// Runs body in a forked child inside folder (its standard error in "stderr.txt" there) and
// waits at most `seconds`; the child's wait status, or -1 when it had to be killed.
inline int RunInChild(const std::filesystem::path& folder, const std::function<void()>& body, int seconds) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(2);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(2);
    body();
    _exit(3);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    usleep(10000);
  }
  return status;
}

}  // namespace tln_test
