#pragma once
// Debian's lua5.1 run as a child process: the peer the script benchmarks measure against.
// Another interpreter of the same command line (lua5.4) runs through the same calls.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace lua51 {

inline const char* const kPath = "/usr/bin/lua5.1";

inline bool Installed(const char* interpreter = kPath) { return access(interpreter, X_OK) == 0; }

inline double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// Processor time of this process.
inline double ProcessSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Times {
  double cpu = -1;   // user and system seconds of the child; -1 when the run failed
  double wall = -1;  // seconds
};

// Runs the interpreter on the script file; its standard output in *out.
inline Times RunFile(const std::string& path, std::string* out, const char* interpreter = kPath) {
  using Clock = std::chrono::steady_clock;
  Times times;
  int fds[2];
  if (pipe(fds) != 0) return times;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const char* slash = std::strrchr(interpreter, '/');
  char* argv[] = {const_cast<char*>(slash ? slash + 1 : interpreter), const_cast<char*>(path.c_str()), nullptr};
  const Clock::time_point start = Clock::now();
  pid_t pid;
  const int spawned = posix_spawn(&pid, interpreter, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return times;
  }
  out->clear();
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const Clock::time_point end = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return times;
  times.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  times.wall = std::chrono::duration<double>(end - start).count();
  return times;
}

// Runs the interpreter on the program text (through a temporary file).
inline Times RunText(const std::string& program, std::string* out, const char* interpreter = kPath) {
  const std::string path = "/tmp/tln_bench_lua51_" + std::to_string(getpid()) + ".lua";
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return Times{};
  std::fwrite(program.data(), 1, program.size(), f);
  std::fclose(f);
  const Times times = RunFile(path, out, interpreter);
  std::remove(path.c_str());
  return times;
}

// The median times the interpreter takes on an empty script: its start-up, subtracted from
// every run.
inline Times MeasureStartup(const char* interpreter) {
  std::vector<double> cpu, wall;
  std::string out;
  for (int i = 0; i < 21; i++) {
    const Times t = RunText("", &out, interpreter);
    if (t.cpu < 0) continue;
    cpu.push_back(t.cpu);
    wall.push_back(t.wall);
  }
  Times median;
  median.cpu = Median(cpu);
  median.wall = Median(wall);
  return median;
}

inline const Times& Startup() {
  static const Times startup = MeasureStartup(kPath);
  return startup;
}

}  // namespace lua51
