#pragma once
// The effect text front end: the preprocessor and the reader of the effect syntax (parameters,
// samplers with sampler_state blocks, techniques with annotations and passes). What it hands
// on is a description of the effect and the "functions text": the preprocessed source with
// every effect-only construct blanked out, line for line, so that an HLSL compiler takes it
// whole and its line numbers still lead back to the right file and line.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/IRenderer.h"

namespace tln::render {

// One failure: the file and line it was found at, and why.
struct EffectError {
  std::string file;
  int line = 0;
  std::string message;
  bool operator==(const EffectError&) const = default;
};
// "file(line): message", the line a caller logs.
std::string FormatEffectError(const EffectError& error);

// Gives the text of an included file by the name the #include gives; false when it has none.
using EffectIncludeReader = std::function<bool(const std::string& name, std::string& text)>;

// Includes nest at most this deep below the main text.
inline constexpr int kMaxIncludeDepth = 32;
// The preprocessed text, the expansion of one line and #if nesting stop growing here.
inline constexpr size_t kMaxPreprocessedBytes = size_t(16) << 20;
inline constexpr size_t kMaxPreprocessedLines = size_t(1) << 20;
inline constexpr size_t kMaxExpandedTokens = size_t(1) << 16;
inline constexpr int kMaxConditionalDepth = 256;

struct PreprocessedEffect {
  // Lines joined by '\n'; every source line gives exactly one line (directives an empty one),
  // an include gives the included file's lines in its place.
  std::string text;
  // Index 0 is the main text's name.
  std::vector<std::string> files;
  struct Origin {
    uint32_t file = 0;
    int line = 0;
  };
  // One per line of text, in order.
  std::vector<Origin> origins;
  // Every #define and #undef taken, in order, with the text line its directive stands on; the
  // macros in force at a line are those the events before it leave.
  struct MacroEvent {
    size_t line = 0;
    std::string name;
    bool defined = false;
    std::string body;
  };
  std::vector<MacroEvent> macroEvents;

  // The file and line a text line (0-based) came from; the last one for a line past the end.
  EffectError Where(size_t textLine, std::string message) const;
};

// Expands #include "name" (through the reader), #define (object- and function-like, with # and
// ##), #undef, #if / #ifdef / #ifndef / #elif / #else / #endif with defined() and integer
// arithmetic, #error; #pragma lines pass through. False with the first failure in errors.
bool PreprocessEffect(const char* text, size_t length, const std::string& fileName,
                      const EffectIncludeReader& reader, PreprocessedEffect& out, std::vector<EffectError>& errors);

// A `<type name = value; ...>` entry.
struct FxAnnotation {
  std::string type;
  std::string name;
  std::string value;
  bool operator==(const FxAnnotation&) const = default;
};

// The states the renderer knows by name; the others keep their text only.
enum class FxStateId : int32_t {
  Unknown = 0,
  // Render states.
  ZEnable,
  ZWriteEnable,
  ZFunc,
  AlphaBlendEnable,
  SrcBlend,
  DestBlend,
  BlendOp,
  AlphaTestEnable,
  AlphaFunc,
  AlphaRef,
  CullMode,
  FillMode,
  ColorWriteEnable,
  StencilEnable,
  FogEnable,
  DepthBias,
  SlopeScaleDepthBias,
  // Shaders.
  VertexShader,
  PixelShader,
  // Sampler states.
  Texture,
  MinFilter,
  MagFilter,
  MipFilter,
  AddressU,
  AddressV,
  AddressW,
  MaxAnisotropy,
  MipMapLodBias,
  BorderColor,
};

// How a state's value text was understood.
enum class FxValueKind : uint8_t { Text = 0, Bool, Int, Float, Enum };

// One `Name = value;` of a pass or a sampler_state block. Enumerated values take the numbers
// of the Direct3D 9 enumerations they name (SrcAlpha 5, Less 2, CullMode None 1, Linear 2,
// Clamp 3, ...), so that every reader of the container agrees on them.
struct FxState {
  std::string name;
  std::string value;
  int32_t index = 0;  // Name[index] = ...
  FxStateId id = FxStateId::Unknown;
  FxValueKind kind = FxValueKind::Text;
  int32_t number = 0;  // Bool, Int, Enum
  float real = 0.0f;   // Float (and Int as a float)
  bool operator==(const FxState&) const = default;
};

// `compile profile entry(arguments)`; empty profile for a shader set to NULL or a variable.
struct FxCompileCall {
  std::string profile;
  std::string entry;
  std::string arguments;
  bool operator==(const FxCompileCall&) const = default;
};

struct FxParameter {
  std::string type;  // with its modifiers ("static const float4")
  std::string name;
  int32_t arrayCount = 0;  // 0: not an array
  std::string semantic;
  std::vector<FxAnnotation> annotations;
  std::string initializer;
  std::vector<float> values;  // the numbers of the initializer, true and false as 1 and 0
  bool operator==(const FxParameter&) const = default;
};

struct FxSampler {
  std::string type;
  std::string name;
  std::vector<FxState> states;
  bool operator==(const FxSampler&) const = default;
};

struct FxPass {
  std::string name;
  std::vector<FxAnnotation> annotations;
  std::vector<FxState> states;  // VertexShader and PixelShader included, as written
  FxCompileCall vertexShader;
  FxCompileCall pixelShader;
  // The compiled shader records (empty until compiled); opaque here.
  std::string vertexCode;
  std::string pixelCode;
  bool operator==(const FxPass&) const = default;
};

struct FxTechnique {
  std::string name;
  std::vector<FxAnnotation> annotations;
  // From the macros in force where the technique's text begins: one bit per technique flag
  // name defined (HARDWARE_SKINNING 0x01 ... HI_DYNAMIC_LIGHT_QUALITY 0x200), 0x100 and the
  // count for NUM_LIGHTS n > 0, 0x1100 for USE_DYNAMIC_LIGHT_PS_3_0, 0x200 for
  // DYNAMIC_LIGHT_HI_QUALITY, and the number of TECHNIQUE_FLAGS.
  uint32_t flags = 0;
  int32_t lights = 0;
  // One byte per parameter number the technique uses (filled by whoever compiles it).
  uint8_t used[kEffectParameterCount] = {};
  std::vector<FxPass> passes;
  bool operator==(const FxTechnique&) const = default;
};

// NUM_LIGHTS above this is refused.
inline constexpr int kMaxTechniqueLights = 16;

struct FxDescription {
  std::vector<FxParameter> parameters;
  std::vector<FxSampler> samplers;
  std::vector<FxTechnique> techniques;
  bool operator==(const FxDescription&) const = default;
};

// Reads the preprocessed text. functionsText has the text's lines, with technique blocks,
// annotations and sampler_state initializers blanked to spaces (line ends kept). False with the
// first failure, named by the file and line it came from.
bool ParseEffect(const PreprocessedEffect& source, FxDescription& out, std::string& functionsText,
                 std::vector<EffectError>& errors);

}  // namespace tln::render
