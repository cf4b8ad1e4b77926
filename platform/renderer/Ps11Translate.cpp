// Pixel-shader 1.1 assembly translated line by line into HLSL.
#include "platform/renderer/Ps11Translate.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <vector>

namespace tln::render {

namespace {

// The instructions of the project's own assembly files.
constexpr const char* kPs11Instructions[] = {"def", "tex", "mov", "mul", "add", "dp3", "lrp"};
// Operands each takes (def: the register and four numbers).
constexpr int kPs11Operands[] = {5, 1, 2, 3, 3, 3, 4};
// The register files of pixel shader 1.1 and how many of each there are.
constexpr int kTemps = 2, kTextures = 4, kColours = 2, kConstants = 8;

// Everything from the first ';' or '/' on is a comment, so a line holding just a comment comes
// back empty and is skipped by TranslatePs11.
std::string Trimmed(std::string line) {
  const size_t comment = line.find_first_of(";/");
  if (comment != std::string::npos) line.resize(comment);
  size_t a = 0, b = line.size();
  while (a < b && std::isspace(static_cast<unsigned char>(line[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(line[b - 1]))) --b;
  return line.substr(a, b - a);
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "r1" of file 'r' below count: its number, or -1.
int RegisterNumber(const std::string& name, char file, int count) {
  // One digit is all a register number may have, which holds as long as count is below 10. With
  // count 2, "r1" passes and "r2" does not.
  if (name.size() != 2 || name[0] != file || name[1] < '0' || name[1] >= char('0' + count)) return -1;
  return name[1] - '0';
}

// A write mask or a swizzle: the letters of rgba or xyzw as xyzw, empty when there are others.
std::string Components(const std::string& letters) {
  static constexpr char kColour[] = "rgba", kVector[] = "xyzw";
  std::string out;
  for (char c : letters) {
    const char* base = kColour;
    // strchr also finds the string's own terminating zero, so a zero character is kept away from
    // it and refused below.
    const char* at = c ? std::strchr(kColour, c) : nullptr;
    if (!at) {
      base = kVector;
      at = c ? std::strchr(kVector, c) : nullptr;
    }
    if (!at) return std::string();
    out += kVector[at - base];
  }
  return out;
}

// Gathers the parts of the HLSL function while Line is called for one instruction after another,
// in the order of the listing. Definitions and statements are kept apart, so a "def" takes effect
// before the first statement wherever it stands. The two flag arrays note which textures and
// colours were read, and Hlsl declares just those.
struct Ps11Translator {
  std::string body;
  std::string defs;
  bool texUsed[kTextures] = {};
  bool colourUsed[kColours] = {};

  // A source operand as an expression; empty when it is not one.
  std::string Source(std::string operand) {
    bool negate = false, complement = false;
    if (StartsWith(operand, "1-")) {
      complement = true;
      operand = operand.substr(2);
    } else if (StartsWith(operand, "-")) {
      negate = true;
      operand = operand.substr(1);
    }
    std::string swizzle;
    const size_t dot = operand.find('.');
    if (dot != std::string::npos) {
      // Component letters come after the modifier in the text, so they are cut off first and the
      // modifier is looked for in what is left.
      swizzle = Components(operand.substr(dot + 1));
      // One component is replicated; all four in order is the register itself.
      if (swizzle.size() == 1) swizzle = std::string(4, swizzle[0]);
      else if (swizzle != "xyzw") return std::string();
      operand.resize(dot);
    }
    std::string modifier;
    const size_t under = operand.find('_');
    if (under != std::string::npos) {
      modifier = operand.substr(under + 1);
      operand.resize(under);
    }
    const int v = RegisterNumber(operand, 'v', kColours);
    if (RegisterNumber(operand, 'r', kTemps) < 0 && RegisterNumber(operand, 't', kTextures) < 0 && v < 0 &&
        RegisterNumber(operand, 'c', kConstants) < 0)
      return std::string();
    if (v >= 0) colourUsed[v] = true;
    // The expression grows from the inside out: component, modifier, then sign or complement.
    // "-t0_bx2.a" becomes "t0.wwww", then "(2.0 * t0.wwww - 1.0)", then "(-(2.0 * t0.wwww -
    // 1.0))".
    std::string e = operand;
    if (!swizzle.empty()) e += "." + swizzle;
    if (modifier == "bias") e = "(" + e + " - 0.5)";
    else if (modifier == "bx2") e = "(2.0 * " + e + " - 1.0)";
    else if (!modifier.empty()) return std::string();
    if (negate) e = "(-" + e + ")";
    if (complement) e = "(1.0 - " + e + ")";
    return e;
  }

  // Translates one instruction line; the operand or instruction refused, or empty.
  std::string Line(std::string line) {
    // Reads the first character unchecked: the caller passes no empty line.
    if (line[0] == '+') line = Trimmed(line.substr(1));  // co-issued: run in order
    const size_t space = line.find_first_of(" \t");
    const std::string word = line.substr(0, space);
    std::vector<std::string> operands;
    if (space != std::string::npos) {
      std::istringstream rest(line.substr(space));
      std::string operand;
      while (std::getline(rest, operand, ',')) operands.push_back(Trimmed(operand));
    }
    const std::string op = word.substr(0, word.find('_'));
    int index = -1;
    for (int i = 0; i < int(std::size(kPs11Instructions)); ++i) {
      if (op == kPs11Instructions[i]) index = i;
    }
    if (index < 0) return "instruction \"" + op + "\" is not translated";
    // Result modifiers: saturation and the scales.
    std::string scale;
    bool saturate = false;
    // Walks the parts between underscores. In "mul_x2_sat" at is 3, then 6, which reads "x2" and
    // then "sat"; of several scales the last one counts.
    for (size_t at = word.find('_'); at != std::string::npos;) {
      const size_t next = word.find('_', at + 1);
      const std::string m = word.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      if (m == "sat") saturate = true;
      else if (m == "x2") scale = " * 2.0";
      else if (m == "x4") scale = " * 4.0";
      else if (m == "d2") scale = " * 0.5";
      else return "instruction \"" + word + "\" is not translated";
      at = next;
    }
    if (int(operands.size()) != kPs11Operands[index])
      return "instruction \"" + word + "\" takes " + std::to_string(kPs11Operands[index] - 1) + " sources";
    const std::string& dest = operands[0];
    if (op == "def") {
      const int c = RegisterNumber(dest, 'c', kConstants);
      if (c < 0) return "operand \"" + dest + "\" is not translated";
      std::string value = "float4(";
      for (int i = 1; i <= 4; ++i) {
        char* end = nullptr;
        const float f = std::strtof(operands[size_t(i)].c_str(), &end);
        // The number has to fill the operand: strtof stops at the 'f' of "0.5f", so *end is not
        // zero and the operand is refused. Infinity and NaN are refused too, as they have no HLSL
        // literal here.
        if (operands[size_t(i)].empty() || *end != '\0' || !std::isfinite(f))
          return "operand \"" + operands[size_t(i)] + "\" is not translated";
        char text[32];
        // Nine significant digits bring a float back unchanged when the text is read again.
        std::snprintf(text, sizeof text, "%.9g", double(f));
        value += std::string(text) + (i < 4 ? ", " : ")");
      }
      // Runs after the constant was loaded from psRegisters, so the listing's own value replaces
      // the one set from outside.
      defs += "  " + dest + " = " + value + ";\n";
      return std::string();
    }
    if (op == "tex") {
      const int t = RegisterNumber(dest, 't', kTextures);
      if (t < 0) return "operand \"" + dest + "\" is not translated";
      texUsed[t] = true;
      body += "  " + dest + " = tex2D(s" + std::to_string(t) + ", uv" + std::to_string(t) + ");\n";
      return std::string();
    }
    std::string target = dest, mask;
    if (const size_t dot = dest.find('.'); dot != std::string::npos) {
      target = dest.substr(0, dot);
      mask = Components(dest.substr(dot + 1));
      // A write mask names each component once, in order.
      for (size_t i = 1; i < mask.size(); ++i) {
        // Positions in "xyzw" must rise from letter to letter, so "yx" and "xx" empty the mask and
        // are refused below.
        if (std::strchr("xyzw", mask[i]) <= std::strchr("xyzw", mask[i - 1])) mask.clear();
      }
      if (mask.empty()) return "operand \"" + dest + "\" is not translated";
    }
    // Constants and colours can be read but not written, so only the r and t registers are
    // accepted as a destination.
    if (RegisterNumber(target, 'r', kTemps) < 0 && RegisterNumber(target, 't', kTextures) < 0)
      return "operand \"" + dest + "\" is not translated";
    std::string a[3];
    for (size_t i = 1; i < operands.size(); ++i) {
      a[i - 1] = Source(operands[i]);
      if (a[i - 1].empty()) return "operand \"" + operands[i] + "\" is not translated";
    }
    std::string e;
    // Source checked each operand, so the texts can be joined as they are. lrp names its weight
    // first and HLSL's lerp last: "lrp r0, c0, t0, t1" gives lerp(t1, t0, c0).
    if (op == "mov") e = a[0];
    else if (op == "mul") e = "(" + a[0] + " * " + a[1] + ")";
    else if (op == "add") e = "(" + a[0] + " + " + a[1] + ")";
    else if (op == "dp3") e = "dot(" + a[0] + ".xyz, " + a[1] + ".xyz).xxxx";
    else e = "lerp(" + a[2] + ", " + a[1] + ", " + a[0] + ")";  // lrp: s0 * s1 + (1 - s0) * s2
    // The scale goes on before the saturation, so "_x2_sat" clamps the doubled value.
    if (!scale.empty()) e = "(" + e + scale + ")";
    if (saturate) e = "saturate(" + e + ")";
    // The mask stands on both sides, so the vector on the right has as many components as the left
    // takes.
    body += "  " + target + (mask.empty() ? "" : "." + mask) + " = (" + e + ")" + (mask.empty() ? "" : "." + mask) +
            ";\n";
    return std::string();
  }

  // Call this after the last Line, since the parameters depend on which registers the listing
  // used. Registers r and t start at 0, constants at their psRegisters element, and the
  // definitions then overwrite theirs. The result is whatever r0 holds at the end.
  std::string Hlsl() const {
    std::string out = "float4 psRegisters[" + std::to_string(kConstants) + "];\n";
    for (int t = 0; t < kTextures; ++t) {
      if (texUsed[t]) out += "sampler2D s" + std::to_string(t) + " : register(s" + std::to_string(t) + ");\n";
    }
    out += "float4 PS_Assembled(";
    std::string inputs;
    for (int t = 0; t < kTextures; ++t) {
      if (texUsed[t]) inputs += std::string(inputs.empty() ? "" : ", ") + "float2 uv" + std::to_string(t) +
                                " : TEXCOORD" + std::to_string(t);
    }
    for (int v = 0; v < kColours; ++v) {
      if (colourUsed[v]) inputs += std::string(inputs.empty() ? "" : ", ") + "float4 colour" + std::to_string(v) +
                                   " : COLOR" + std::to_string(v);
    }
    out += inputs + ") : COLOR0\n{\n";
    out += "  float4 r0 = 0, r1 = 0, t0 = 0, t1 = 0, t2 = 0, t3 = 0;\n";
    for (int v = 0; v < kColours; ++v) {
      if (colourUsed[v]) out += "  float4 v" + std::to_string(v) + " = colour" + std::to_string(v) + ";\n";
    }
    for (int c = 0; c < kConstants; ++c) {
      out += "  float4 c" + std::to_string(c) + " = psRegisters[" + std::to_string(c) + "];\n";
    }
    return out + defs + body + "  return r0;\n}\n";
  }
};

}  // namespace

// hlsl is written on success only; after a refusal the caller's string is as it was.
std::string TranslatePs11(const std::string& text, std::string& hlsl) {
  std::istringstream in(text);
  std::string line;
  bool hasVersion = false;
  Ps11Translator translator;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.empty()) continue;
    if (!hasVersion) {
      if (line != "ps.1.1" && line != "ps_1_1") return "no ps.1.1 version line";
      hasVersion = true;
      continue;
    }
    std::string why = translator.Line(line);
    if (!why.empty()) return why;
  }
  if (!hasVersion) return "no ps.1.1 version line";
  hlsl = translator.Hlsl();
  return std::string();
}

}  // namespace tln::render
