// The shader compiler's worker process: what it compiles equals the in-process compile, a text
// glslang crashes on costs one request (with its line) and not the asker, a dead worker is
// replaced, every worker is reaped, and what a broken worker sends (nothing, garbage, a frame
// over the limit, a damaged or foreign answer) ends it with a line. Then the pipe messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/renderer/ShaderCompiler.h"
#include "platform/renderer/ShaderPipe.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using tln::render::CompiledShader;
using tln::render::CompileShader;
using tln::render::ReadShaderAnswer;
using tln::render::ReadShaderRequest;
using tln::render::SamplerKind;
using tln::render::ShaderAnswer;
using tln::render::ShaderCompiler;
using tln::render::ShaderRequest;
using tln::render::ShaderStage;
using tln::render::UniformKind;
using tln::render::WriteShaderAnswer;
using tln::render::WriteShaderRecord;
using tln::render::WriteShaderRequest;

// A global declared twice, the second time without its semicolon: glslang 12 dereferences a
// null type over it, and the compiler's own checks before glslang do not see it.
constexpr const char kCrashingText[] = "float4 M;float M";

const char* const kVertex =
    "float4x4 WorldViewProj : WORLDVIEWPROJECTION;\nfloat4 Tint;\n"
    "void main(float4 p : POSITION, float4 c : COLOR0, float2 uv : TEXCOORD0,\n"
    "  out float4 o : POSITION, out float4 oc : COLOR0, out float2 ouv : TEXCOORD0) {\n"
    "  o = mul(p, WorldViewProj); oc = c * Tint; ouv = uv; }\n";
const char* const kPixel =
    "sampler2D Diffuse : register(s2);\nsamplerCUBE Env;\n"
    "float4 main(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR0 {\n"
    "  return c * tex2D(Diffuse, uv) + texCUBE(Env, float3(uv, 1)); }\n";
const char* const kBroken = "float4 main() : COLOR0 {\n  return undeclared;\n}\n";

// Whether the process is one this one started and has reaped (or never had).
bool Reaped(pid_t pid) {
  int status;
  return waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

// Waits (bounded) until a killed child is a zombie, dead but not yet reaped.
bool WaitUntilDead(pid_t pid) {
  for (int i = 0; i < 5000; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    const size_t close = text.rfind(')');
    if (close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z')) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// The request compiled in the worker gives the program (record for record) and the error lines
// that compiling in this process gives.
TEST(ShaderWorker, CompilesAsTheProcessItselfDoes) {
  ShaderCompiler compiler(TLN_SHADERC);
  EXPECT_EQ(compiler.workerProcess(), 0);  // started by the first request only
  const ShaderRequest requests[] = {
      {"v.fx", kVertex, "main", ShaderStage::Vertex, "vs_2_0"},
      {"p.fx", kPixel, "main", ShaderStage::Pixel, "ps_2_a"},
      {"b.fx", kBroken, "main", ShaderStage::Pixel, "ps_2_0"},
      {"e.fx", kPixel, "absent", ShaderStage::Pixel, "ps_3_0"},
      {"q.fx", kPixel, "main", ShaderStage::Pixel, "vs_2_0"},
  };
  int worker = 0;
  for (const ShaderRequest& request : requests) {
    SCOPED_TRACE(std::string(request.file));
    std::vector<std::string> here, there;
    auto local = CompileShader(request, &here);
    auto remote = compiler.Compile(request, &there);
    ASSERT_EQ(bool(local), bool(remote));
    if (local) {
      EXPECT_EQ(WriteShaderRecord(*remote), WriteShaderRecord(*local));
    } else {
      EXPECT_FALSE(there.empty());
    }
    EXPECT_EQ(there, here);
    // One worker serves them all.
    if (!worker) worker = compiler.workerProcess();
    EXPECT_NE(worker, 0);
    EXPECT_EQ(compiler.workerProcess(), worker);
  }
}

// A text glslang crashes on fails with one line; the worker that died over it is reaped, the
// text's failure is kept like any other, and the next request is served by a new worker.
TEST(ShaderWorker, CrashingTextGivesALineAndTheNextRequestWorks) {
  const ShaderRequest crashing{"crash.fx", kCrashingText, "main", ShaderStage::Vertex, "vs_2_0"};
  // The text still kills a compile in the process (else this test proves nothing).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CompileShader(crashing, nullptr), "");

  ShaderCompiler compiler(TLN_SHADERC);
  ASSERT_TRUE(compiler.Compile({"first.fx", kPixel, "main", ShaderStage::Pixel, "ps_2_0"}, nullptr));
  const int first = compiler.workerProcess();
  std::vector<std::string> errors;
  EXPECT_EQ(compiler.Compile(crashing, &errors), nullptr);
  ASSERT_EQ(errors.size(), 1u);
  // A signal in the plain build; the sanitizer build's worker reports and exits with 1.
  EXPECT_TRUE(std::regex_match(errors[0], std::regex(R"(crash\.fx: the shader compiler stopped on this text )"
                                                     R"(\((killed by signal 11|exited with code 1)\))")))
      << errors[0];
  EXPECT_EQ(compiler.workerProcess(), 0);
  EXPECT_TRUE(Reaped(first));

  std::vector<std::string> again;
  EXPECT_EQ(compiler.Compile({"other.fx", kCrashingText, "main", ShaderStage::Vertex, "vs_2_0"}, &again), nullptr);
  EXPECT_EQ(again, std::vector<std::string>{"other.fx" + errors[0].substr(8)});
  EXPECT_EQ(compiler.compiledCount(), 2u);
  EXPECT_EQ(compiler.workerProcess(), 0);

  std::vector<std::string> none;
  EXPECT_TRUE(compiler.Compile({"v.fx", kVertex, "main", ShaderStage::Vertex, "vs_2_0"}, &none));
  EXPECT_TRUE(none.empty());
  EXPECT_NE(compiler.workerProcess(), 0);
  EXPECT_NE(compiler.workerProcess(), first);
}

// A worker killed while idle is reaped and replaced at the next request, which it does not
// fail; the compiler's end reaps the last one.
TEST(ShaderWorker, KilledBetweenRequestsIsReplacedAndTheLastOneReaped) {
  pid_t second = 0;
  {
    ShaderCompiler compiler(TLN_SHADERC);
    ASSERT_TRUE(compiler.Compile({"a.fx", kPixel, "main", ShaderStage::Pixel, "ps_2_0"}, nullptr));
    const pid_t first = compiler.workerProcess();
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(WaitUntilDead(first));
    std::vector<std::string> errors;
    EXPECT_TRUE(compiler.Compile({"b.fx", kVertex, "main", ShaderStage::Vertex, "vs_2_0"}, &errors));
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_TRUE(Reaped(first));
    second = compiler.workerProcess();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_FALSE(Reaped(second));
  }
  EXPECT_TRUE(Reaped(second));
}

// A process that ends without ending its compiler leaves no worker behind: the worker's input
// closes with the process, and it ends by itself.
TEST(ShaderWorker, EndsWithTheProcessThatStartedIt) {
  // Orphans come to this process, which can then reap the worker and see how it ended.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    auto* compiler = new ShaderCompiler(TLN_SHADERC);  // never deleted
    const bool ok = compiler->Compile({"a.fx", kPixel, "main", ShaderStage::Pixel, "ps_2_0"}, nullptr) != nullptr;
    const pid_t worker = ok ? compiler->workerProcess() : 0;
    if (write(report[1], &worker, sizeof(worker)) != sizeof(worker)) _exit(2);
    _exit(0);
  }
  close(report[1]);
  pid_t worker = 0;
  EXPECT_EQ(read(report[0], &worker, sizeof(worker)), ssize_t(sizeof(worker)));
  close(report[0]);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  ASSERT_GT(worker, 0);
  pid_t done = 0;
  for (int i = 0; i < 10000 && (done = waitpid(worker, &status, WNOHANG)) == 0; ++i) std::this_thread::sleep_for(1ms);
  if (done == 0) {
    kill(worker, SIGKILL);
    waitpid(worker, &status, 0);
    FAIL() << "the worker outlived its process";
  }
  EXPECT_EQ(done, worker);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A missing helper program fails each request with a line naming where it was looked for, and
// no failure is kept: the text was never compiled.
TEST(ShaderWorker, MissingHelperGivesItsLine) {
  tln_test::TempFolder folder("TlnShaderc_");
  ASSERT_FALSE(folder.path().empty());
  folder.Put("not-executable", "#!/bin/sh\n");
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {folder / "absent", "No such file or directory"},
      {folder / "not-executable", "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ShaderCompiler compiler(c.path);
    for (int round = 0; round < 2; ++round) {
      std::vector<std::string> errors;
      EXPECT_EQ(compiler.Compile({"m.fx", kPixel, "main", ShaderStage::Pixel, "ps_2_0"}, &errors), nullptr);
      EXPECT_EQ(errors, std::vector<std::string>{"m.fx: the shader compiler \"" + c.path + "\" is missing (" +
                                                 c.reason + ")"});
    }
    EXPECT_EQ(compiler.compiledCount(), 0u);
    EXPECT_EQ(compiler.workerProcess(), 0);
  }
}

// The plug-in finds the helper in its own folder; linked into a program, in the program's.
TEST(ShaderWorker, HelperIsLookedForBesideTheModule) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  const std::string self(exe, size_t(n));
  EXPECT_EQ(tln::render::ShaderHelperPath(), self.substr(0, self.rfind('/')) + "/rendrix-shaderc");
}

std::string Frame(const std::vector<uint8_t>& payload) {
  const uint32_t n = uint32_t(payload.size());
  std::string bytes{char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
  return bytes + std::string(payload.begin(), payload.end());
}

CompiledShader Sample() {
  CompiledShader s;
  s.key = 0x0123456789ABCDEFull;
  s.stage = ShaderStage::Pixel;
  s.profile = "ps_2_0";
  s.entry = "main";
  s.glsl = "#version 330\nvoid main() {}\n";
  s.uniforms = {{"M", "tln_g.M", "WORLD", UniformKind::Float, 4, 4, 0}};
  s.samplers = {{"tex", 3, SamplerKind::Cube}};
  return s;
}

// Stand-ins of a broken helper, each a script that notes its process id and then misbehaves:
// each ends the request with the stopped line saying how, its worker is reaped, and the game
// lives on (a worker gone while the request is written raises no SIGPIPE here).
TEST(ShaderWorker, BrokenWorkersEndTheRequestWithALine) {
  tln_test::TempFolder folder("TlnShaderc_");
  ASSERT_FALSE(folder.path().empty());
  std::vector<uint8_t> damaged = WriteShaderAnswer({nullptr, {": x"}});
  damaged[4] = 2;  // the program flag
  folder.Put("damaged", Frame(damaged));
  folder.Put("foreign", Frame(WriteShaderAnswer({std::make_shared<CompiledShader>(Sample()), {}})));
  folder.Put("cut", Frame(WriteShaderAnswer({nullptr, {": a line"}})).substr(0, 10));
  const std::string big(1 << 20, ' ');  // more than a pipe holds: the write must meet the closed end
  const struct {
    const char* name;
    std::string script;  // after "echo $$ > pid"
    std::chrono::milliseconds bound;
    std::string source;
    const char* how;
  } cases[] = {
      {"exits", "exit 7", 30s, kPixel, "exited with code 7"},
      {"closes its input", "exec 0<&-; sleep 0.2; exit 5", 30s, big + kPixel, "exited with code 5"},
      {"silent", "exec sleep 60", 300ms, kPixel, "no answer within 300 ms"},
      {"garbage", "printf 'garbage!'; exec sleep 60", 30s, kPixel,
       "a frame of 1651663207 bytes, over the limit of 67108864"},
      {"damaged", "cat damaged; exec sleep 60", 30s, kPixel, "shader answer: program flag 2 is neither 0 nor 1"},
      {"foreign", "cat foreign; exec sleep 60", 30s, kPixel, "an answer for another request"},
      {"cut", "cat cut; exit 0", 30s, kPixel, "exited with code 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script = folder / "helper.sh";
    std::remove(script.c_str());
    std::remove((folder / "pid").c_str());
    folder.Put("helper.sh", "#!/bin/sh\ncd '" + folder.path() + "'\necho $$ > pid\n" + c.script + "\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    ShaderCompiler compiler(script, c.bound);
    std::vector<std::string> errors;
    EXPECT_EQ(compiler.Compile({"w.fx", c.source, "main", ShaderStage::Pixel, "ps_2_0"}, &errors), nullptr);
    EXPECT_EQ(errors, std::vector<std::string>{std::string("w.fx: the shader compiler stopped on this text (") +
                                               c.how + ")"});
    EXPECT_EQ(compiler.workerProcess(), 0);
    std::ifstream pidFile(folder / "pid");
    pid_t pid = 0;
    ASSERT_TRUE(pidFile >> pid);
    EXPECT_TRUE(Reaped(pid));
  }
}

// ---- the pipe messages ----

TEST(ShaderPipe, RequestsAndAnswersReadBackWhatWasWritten) {
  const std::string source = std::string(kPixel) + std::string(1, '\0') + "tail";  // the compiler refuses it, not the pipe
  const ShaderRequest request{"ignored.fx", source, "entry", ShaderStage::Pixel, "ps_3_0"};
  const std::vector<uint8_t> bytes = WriteShaderRequest(request);
  ShaderRequest back;
  std::string why;
  ASSERT_TRUE(ReadShaderRequest(bytes.data(), bytes.size(), &back, &why)) << why;
  EXPECT_EQ(back.file, "");
  EXPECT_EQ(back.source, source);
  EXPECT_EQ(back.entry, "entry");
  EXPECT_EQ(back.stage, ShaderStage::Pixel);
  EXPECT_EQ(back.profile, "ps_3_0");

  const ShaderAnswer answers[] = {
      {std::make_shared<CompiledShader>(Sample()), {}},
      {nullptr, {"(2): 'undeclared' : undeclared identifier", ": no entry function \"absent\""}},
  };
  for (const ShaderAnswer& answer : answers) {
    const std::vector<uint8_t> written = WriteShaderAnswer(answer);
    ShaderAnswer read;
    ASSERT_TRUE(ReadShaderAnswer(written.data(), written.size(), &read, &why)) << why;
    ASSERT_EQ(bool(read.shader), bool(answer.shader));
    if (answer.shader) {
      EXPECT_EQ(*read.shader, *answer.shader);
    }
    EXPECT_EQ(read.errors, answer.errors);
  }
}

struct Damage {
  std::vector<uint8_t> bytes;
  const char* reason;
};

// Each damaged form is refused with "<subject>: <reason>" and leaves what the caller holds as
// it was; every cut of each good form is refused with a reason.
template <class T, class Same>
void ExpectRefused(bool (*read)(const uint8_t*, size_t, T*, std::string*), const char* subject,
                   const std::vector<Damage>& cases, const std::vector<std::vector<uint8_t>>& goods, const T& held,
                   Same same) {
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.reason);
    T out = held;
    std::string why;
    EXPECT_FALSE(read(c.bytes.data(), c.bytes.size(), &out, &why));
    EXPECT_EQ(why, std::string(subject) + ": " + c.reason);
    EXPECT_TRUE(same(out, held));
  }
  for (const std::vector<uint8_t>& good : goods) {
    for (size_t n = 0; n < good.size(); ++n) {
      T out = held;
      std::string why;
      EXPECT_FALSE(read(good.data(), n, &out, &why)) << n;
      EXPECT_FALSE(why.empty()) << n;
    }
  }
}

// Every damage to an answer is refused with its reason, and what the caller holds stays.
TEST(ShaderPipe, DamagedAnswersAreRefusedWithAReason) {
  const std::vector<uint8_t> program = WriteShaderAnswer({std::make_shared<CompiledShader>(Sample()), {}});
  const std::vector<uint8_t> lines = WriteShaderAnswer({nullptr, {": one", ": two"}});
  auto patched = [](std::vector<uint8_t> b, size_t at, std::vector<uint8_t> with) {
    std::copy(with.begin(), with.end(), b.begin() + long(at));
    return b;
  };
  std::vector<uint8_t> trailing = lines;
  trailing.push_back(0);
  std::vector<uint8_t> zero = lines;
  zero.back() = 0;
  const std::vector<uint8_t> empty = WriteShaderAnswer({nullptr, {}});
  ExpectRefused<ShaderAnswer>(
      ReadShaderAnswer, "shader answer",
      {
          {{}, "not a shader answer"},
          {patched(lines, 0, {'T', 'L', 'S', 'H'}), "not a shader answer"},
          {patched(lines, 4, {2}), "program flag 2 is neither 0 nor 1"},
          {patched(program, 5, {0xFF, 0xFF, 0xFF, 0x7F}), "the program is longer than the bytes left"},
          {patched(program, 9 + 4, {9}), "shader record: version 9, this build reads 1"},
          {patched(lines, 5, {0xFF, 0xFF, 0xFF, 0xFF}), "the line count is more than the bytes hold"},
          {patched(lines, 9, {0xFF, 0xFF, 0, 0}), "an error line is longer than the bytes left"},
          {zero, "an error line holds a zero byte"},
          {trailing, "1 bytes after the answer"},
          {empty, "no program and no error line"},
      },
      {program, lines}, ShaderAnswer{nullptr, {"held"}},
      [](const ShaderAnswer& a, const ShaderAnswer& b) { return a.shader == b.shader && a.errors == b.errors; });
}

TEST(ShaderPipe, DamagedRequestsAreRefusedWithAReason) {
  const std::vector<uint8_t> good = WriteShaderRequest({"", "text", "main", ShaderStage::Vertex, "vs_2_0"});
  std::vector<uint8_t> stage = good;
  stage[4] = 2;
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  ExpectRefused<ShaderRequest>(
      ReadShaderRequest, "shader request",
      {
          {{'T', 'L', 'S', 'A'}, "not a shader request"},
          {stage, "stage 2 is unknown"},
          {trailing, "1 bytes after the request"},
      },
      {good}, ShaderRequest{"", "held", "", ShaderStage::Vertex, ""},
      [](const ShaderRequest& a, const ShaderRequest& b) { return a.source == b.source; });
}

// The answers under tests/data/fuzz/fuzz_shader_answer (the answer reader's fuzz seeds) are
// what the worker writes; TLN_WRITE_SHADER_SEEDS=1 writes them afresh.
TEST(ShaderPipe, SeedsAreWhatTheWorkerWrites) {
  const char* data = std::getenv("TLN_TEST_DATA");
  if (!data) GTEST_SKIP() << "TLN_TEST_DATA is not set";
  const struct {
    const char* file;
    ShaderAnswer answer;
  } seeds[] = {
      {"program", {std::make_shared<CompiledShader>(Sample()), {}}},
      {"errors", {nullptr, {"(2): 'undeclared' : undeclared identifier", ": no entry function \"absent\""}}},
  };
  const bool write = std::getenv("TLN_WRITE_SHADER_SEEDS") != nullptr;
  for (const auto& seed : seeds) {
    SCOPED_TRACE(seed.file);
    const std::string path = std::string(data) + "/fuzz/fuzz_shader_answer/" + seed.file;
    const std::vector<uint8_t> bytes = WriteShaderAnswer(seed.answer);
    if (write) {
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), bytes);
  }
}

}  // namespace
