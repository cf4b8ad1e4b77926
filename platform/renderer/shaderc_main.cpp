// "rendrix-shaderc": the renderer's shader compiler worker. It reads requests from its standard
// input and writes each answer to the standard output it was started with (ShaderPipe.h), until
// its input ends. It takes nothing else: no argument, no file. Whatever the compiler itself
// prints goes to the standard error, away from the answers.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/renderer/ShaderCompiler.h"
#include "platform/renderer/ShaderPipe.h"

int main() {
  using namespace tln::render;
  const int answers = dup(STDOUT_FILENO);
  if (answers < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 2;
  // An asker gone away ends the worker.
  signal(SIGPIPE, SIG_DFL);
  std::vector<uint8_t> frame;
  for (;;) {
    std::string why;
    const FrameResult got = ReadFrame(STDIN_FILENO, kMaxShaderRequestBytes, FrameDeadline::max(), &frame, &why);
    if (got == FrameResult::End) return 0;
    ShaderRequest request;
    if (got != FrameResult::Done || !ReadShaderRequest(frame.data(), frame.size(), &request, &why)) return 3;
    ShaderAnswer answer;
    answer.shader = CompileShader(request, &answer.errors);
    if (WriteFrame(answers, WriteShaderAnswer(answer), FrameDeadline::max(), &why) != FrameResult::Done) return 4;
  }
}
