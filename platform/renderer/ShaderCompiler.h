#pragma once
// One HLSL shader function (DX9-era HLSL: sampler2D/samplerCUBE with tex2D/texCUBE, the
// POSITION, NORMAL, TEXCOORDn, COLORn, TANGENT, BINORMAL, BLENDWEIGHT and BLENDINDICES semantics,
// float4x4 globals, mul(v, M)) compiled for a vertex or pixel stage to GLSL 330 core through
// glslang's HLSL front end (DX9-compatible mode, to SPIR-V) and SPIRV-Cross, with the
// reflection the device needs to feed it, a serialized form and a cache.
//
// Conventions of the GLSL it writes (the device's, as GlFixedFunction.h states them):
// - Vertex inputs sit at the attribute location of their VertexSemantic: POSITION 0,
//   POSITIONT 1 (ScreenPosition), NORMAL 2, COLOR0 3, TEXCOORD0 4, TEXCOORD1 5, TANGENT 6,
//   BINORMAL 7, BLENDWEIGHT 8, BLENDINDICES 9, the terrain's height POSITION1 10 and block
//   bytes POSITION2 11; TEXCOORD2..5, which the table lacks, take 12..15, above the terrain's two (GL 3.3 promises 16 attributes, so TEXCOORD6/7 and any other input
//   semantic are refused with an error). A COLOR0 input is read as the device feeds it (the
//   bytes B, G, R, A of a 0xAARRGGBB word) and swizzled back, so .r is red.
// - Varyings pair by location, given by one table for both stages: TEXCOORD0..7 -> 0..7,
//   COLOR0/1 -> 8/9, FOG -> 10; any other semantic is refused. A varying is named after its
//   location ("tln_v<location>"), so that separately compiled stages link by name in GLSL 330,
//   which has no layout locations for varyings.
// - POSITION / SV_Position out of the vertex stage is gl_Position, with y flipped and depth
//   0..1 mapped onto GL's -1..1, PSIZE gl_PointSize; a pixel COLORn / SV_Targetn output is
//   fragment output n, DEPTH gl_FragDepth. A pixel VPOS input is gl_FragCoord.xy - 0.5 (whole
//   pixels from the target's top-left one), VFACE +1 on front faces and -1 on back faces.
// - Matrices: HLSL keeps its meaning (mul(v, M) is the row vector v times M); a matrix
//   uniform is sent as the engine holds it, the rows of the HLSL matrix one after another,
//   with glUniformMatrix<rows>x<columns>fv (glUniformMatrix4fv for 4 x 4), transpose
//   GL_FALSE, as GlFixedFunction sends its own. row_major / column_major change nothing.
// - Globals are plain uniforms, looked up in GL by `glName` (a member of the globals' struct,
//   one struct per stage: a vertex and a pixel global of one name are two uniforms), each
//   listed whether the function uses it or not. Samplers take texture unit N from
//   `register(sN)`, otherwise the lowest unit no sampler of the shader claims, in declaration
//   order; the device sets the sampler uniform to its unit.
//
// Errors are lines "<file>(<line>): <message>" (the file as the caller names it, the line of
// the text given), "<file>: <message>" where no line applies. Text is compiled with its
// includes refused (the caller gives the text whole). What glslang crashes on (a global
// declared twice, a parameter without a name) is refused before it is compiled. Structure
// globals, separate texture objects and effect syntax (technique, pass, sampler_state) are
// refused.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tln::render {

enum class ShaderStage : uint8_t { Vertex, Pixel };

// Whether profile names a profile of the stage: vs_1_1, vs_2_0, vs_3_0; ps_2_0, ps_2_a, ps_3_0.
// A profile sets no instruction limit.
bool IsShaderProfile(ShaderStage stage, std::string_view profile);

// How a uniform is set: Float by glUniform<columns>fv or the matrix call below, Int by
// glUniform<columns>iv, UInt by glUniform<columns>uiv (HLSL's uint, and bool, which glslang
// keeps as uint: 0 false, anything else true).
enum class UniformKind : uint8_t { Float, Int, UInt };

struct ShaderUniform {
  std::string name;      // as the HLSL declares it
  std::string glName;    // what glGetUniformLocation takes: "tln_g.<name>", "tln_pg.<name>" in a pixel shader
  std::string semantic;  // "WORLDVIEWPROJECTION" of `float4x4 M : WORLDVIEWPROJECTION;`, upper case; or empty
  UniformKind kind = UniformKind::Float;
  uint8_t rows = 1;     // 1 for a scalar or vector
  uint8_t columns = 1;  // the vector size, or a matrix's columns
  uint32_t arrayCount = 0;  // 0: not an array
  // Floats one element takes in the upload (rows x columns).
  size_t ElementFloats() const { return size_t(rows) * columns; }
  bool operator==(const ShaderUniform&) const = default;
};

enum class SamplerKind : uint8_t { Flat, Cube, Volume };

struct ShaderSampler {
  std::string name;  // as the HLSL declares it; also its GL uniform's name
  uint8_t unit = 0;
  SamplerKind kind = SamplerKind::Flat;
  bool operator==(const ShaderSampler&) const = default;
};

struct ShaderInput {
  std::string semantic;  // upper case with its index: "POSITION0", "TEXCOORD1", "COLOR0"
  uint8_t location = 0;
  bool operator==(const ShaderInput&) const = default;
};

inline constexpr int kMaxShaderSamplers = 16;
inline constexpr int kMaxVertexAttributeLocations = 16;

struct CompiledShader {
  uint64_t key = 0;  // ShaderKey of what it was compiled from
  ShaderStage stage = ShaderStage::Vertex;
  std::string profile;
  std::string entry;
  std::string glsl;  // GLSL 330 core, one translation unit
  std::vector<ShaderUniform> uniforms;
  std::vector<ShaderSampler> samplers;
  std::vector<ShaderInput> inputs;  // vertex stage only

  const ShaderUniform* FindUniform(std::string_view name) const;
  bool operator==(const CompiledShader&) const = default;
};

// The 64-bit hash a compiled program is kept under.
uint64_t ShaderKey(std::string_view source, std::string_view entry, ShaderStage stage, std::string_view profile);

// The serialized form: fields one after another, little-endian, led by "TLSH" and a version.
std::vector<uint8_t> WriteShaderRecord(const CompiledShader& shader);
// False with the reason in *why (out untouched) for bytes that are not a whole record of this
// version: every count, length and value is checked against the bytes there are.
bool ReadShaderRecord(const uint8_t* bytes, size_t size, CompiledShader* out, std::string* why);

struct ShaderRequest {
  std::string_view file;  // the name errors give
  std::string_view source;
  std::string_view entry;
  ShaderStage stage = ShaderStage::Vertex;
  std::string_view profile;
};

class ShaderWorker;

// The helper program that compiles for ShaderCompiler: "rendrix-shaderc" in the folder of the
// module holding this code (the renderer plug-in, or a program linking it).
std::string ShaderHelperPath();

// How long the worker may take over one request before it is killed.
inline constexpr std::chrono::milliseconds kShaderAnswerBound{60000};

// Compiles each distinct request once: a second request of the same source, entry, stage and
// profile returns what the first gave (the program, or its errors) without compiling.
// Requests are compiled in a worker process running the helper program (started on the first
// request that reaches it, and again after it died), because glslang crashes on some malformed
// HLSL: a worker that dies over a request, gives a damaged answer or none within the bound
// fails that request with the line "<file>: the shader compiler stopped on this text (<how>)".
// A helper program that is missing fails each request with a line naming the path.
class ShaderCompiler {
 public:
  ShaderCompiler();
  explicit ShaderCompiler(std::string helper, std::chrono::milliseconds answerBound = kShaderAnswerBound);
  ~ShaderCompiler();  // ends and reaps the worker
  ShaderCompiler(const ShaderCompiler&) = delete;
  ShaderCompiler& operator=(const ShaderCompiler&) = delete;

  // The program, or null with one line per error appended to *errors (when given).
  std::shared_ptr<const CompiledShader> Compile(const ShaderRequest& request, std::vector<std::string>* errors);
  // How many requests reached the compiler rather than the cache.
  size_t compiledCount() const;
  // The worker's process id, 0 while none runs.
  int workerProcess() const;

 private:
  struct Entry {
    std::string source, entry, profile;
    ShaderStage stage;
    std::shared_ptr<const CompiledShader> shader;
    std::vector<std::string> errors;  // the lines without their file, which the request gives
  };
  // The worker's answer: false (nothing to keep) when it could not be asked at all.
  bool CompileInWorker(const ShaderRequest& request, Entry* out);

  mutable std::mutex mutex_;
  std::unordered_multimap<uint64_t, Entry> cache_;
  size_t compiled_ = 0;
  std::unique_ptr<ShaderWorker> worker_;
};

// Compiles in this process, without the cache: what the worker runs. Error lines are appended to *errors.
std::shared_ptr<const CompiledShader> CompileShader(const ShaderRequest& request, std::vector<std::string>* errors);

}  // namespace tln::render
