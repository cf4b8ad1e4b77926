#pragma once
// The compiled effect: what compiling effect text hands back and loading an effect reads. It
// holds the effect's description (parameters, samplers, techniques with their flag word, light
// count and used-bytes, passes with their states) and, per pass, the two compiled shader
// records as opaque byte strings.
//
// Layout, little-endian, every field written on its own:
//   "RXFXBIN\0"  u32 version  u64 source hash  u64 body length  body
// body: u32 count, then each parameter
//         str type, str name, i32 array count, str semantic, annotations, str initializer,
//         u32 count, f32 values
//       u32 count, then each sampler: str type, str name, states
//       u32 count, then each technique: str name, annotations, u32 flags, i32 lights,
//         one used-byte per parameter number (64), u32 count, then each pass: str name, annotations, states,
//         2 x (str profile, str entry, str arguments), bytes vertex record, bytes pixel record
//   annotations: u32 count, then each str type, str name, str value
//   states: u32 count, then each str name, str value, i32 index, i32 id, u8 kind, i32 number,
//           f32 real
//   str: u32 length, bytes; bytes: u64 length, bytes
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/renderer/EffectText.h"

namespace tln::render {

inline constexpr char kEffectContainerMagic[8] = {'R', 'X', 'F', 'X', 'B', 'I', 'N', '\0'};
inline constexpr uint32_t kEffectContainerVersion = 1;

struct CompiledEffect {
  // The 64-bit hash of the source text it was compiled from.
  uint64_t sourceHash = 0;
  FxDescription description;
  bool operator==(const CompiledEffect&) const = default;
};

// FNV-1a, 64 bits.
uint64_t EffectHash(const void* data, size_t size);

std::string WriteEffectContainer(const CompiledEffect& effect);

// Whether the bytes start as a compiled effect of any version (loading tells them from source).
bool LooksLikeEffectContainer(const void* data, size_t size);

// False with the line to log when the bytes are not a whole container of this version: one of
// another form or version is named with "<file> is not a compiled effect of this renderer
// (version N); delete it to compile anew", a damaged one with the field that does not fit.
bool ReadEffectContainer(const void* data, size_t size, const std::string& file, CompiledEffect& out,
                         std::string& line);

}  // namespace tln::render
