#include "terrain_textures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace map_writer {
namespace {

using Rgb = std::array<double, 3>;

Rgb Unpack(uint32_t c) { return {double((c >> 16) & 0xFF), double((c >> 8) & 0xFF), double(c & 0xFF)}; }

uint32_t Pack(const Rgb& c) {
  uint32_t out = 0;
  for (double v : c) out = (out << 8) | uint32_t(std::clamp(std::lrint(v), 0L, 255L));
  return out;
}

// ---- DXT1 ----

uint16_t To565(const Rgb& c) {
  const auto q = [](double v, int top) { return uint16_t(std::clamp(std::lrint(v * top / 255.0), 0L, long(top))); };
  return uint16_t(q(c[0], 31) << 11 | q(c[1], 63) << 5 | q(c[2], 31));
}

Rgb From565(uint16_t v) {
  const uint32_t r = v >> 11, g = (v >> 5) & 63, b = v & 31;
  return {double(r << 3 | r >> 2), double(g << 2 | g >> 4), double(b << 3 | b >> 2)};
}

double Distance(const Rgb& a, const Rgb& b) {
  double d = 0;
  for (int k = 0; k < 3; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
  return d;
}

// One block of 16 texels: the end colours are the extremes along the texels' main axis, which
// keeps gradients and two-tone blocks; every texel takes the nearest of the four colours.
void EncodeBlock(const Rgb texels[16], std::string& out) {
  Rgb mean{0, 0, 0};
  for (int i = 0; i < 16; ++i)
    for (int k = 0; k < 3; ++k) mean[k] += texels[i][k] / 16.0;
  double cov[3][3] = {};
  for (int i = 0; i < 16; ++i)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) cov[a][b] += (texels[i][a] - mean[a]) * (texels[i][b] - mean[b]);
  Rgb axis{1, 1, 1};
  for (int step = 0; step < 8; ++step) {
    Rgb next{0, 0, 0};
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) next[a] += cov[a][b] * axis[b];
    const double length = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
    if (length < 1e-9) break;
    for (int k = 0; k < 3; ++k) axis[k] = next[k] / length;
  }
  double lo = 0, hi = 0;
  for (int i = 0; i < 16; ++i) {
    const double p = (texels[i][0] - mean[0]) * axis[0] + (texels[i][1] - mean[1]) * axis[1] + (texels[i][2] - mean[2]) * axis[2];
    lo = std::min(lo, p);
    hi = std::max(hi, p);
  }
  Rgb ends[2];
  for (int k = 0; k < 3; ++k) {
    ends[0][k] = mean[k] + axis[k] * hi;
    ends[1][k] = mean[k] + axis[k] * lo;
  }
  uint16_t c0 = To565(ends[0]), c1 = To565(ends[1]);
  if (c0 < c1) std::swap(c0, c1);
  uint32_t indices = 0;
  // Equal ends would select the three-colour mode, whose fourth colour is transparent: every
  // texel then takes colour 0.
  if (c0 != c1) {
    const Rgb a = From565(c0), b = From565(c1);
    Rgb palette[4] = {a, b, {}, {}};
    for (int k = 0; k < 3; ++k) {
      palette[2][k] = (2 * a[k] + b[k]) / 3;
      palette[3][k] = (a[k] + 2 * b[k]) / 3;
    }
    for (int i = 0; i < 16; ++i) {
      int best = 0;
      for (int p = 1; p < 4; ++p)
        if (Distance(texels[i], palette[p]) < Distance(texels[i], palette[best])) best = p;
      indices |= uint32_t(best) << (2 * i);
    }
  }
  for (int shift : {0, 8}) out.push_back(char(c0 >> shift));
  for (int shift : {0, 8}) out.push_back(char(c1 >> shift));
  for (int shift = 0; shift < 32; shift += 8) out.push_back(char(indices >> shift));
}

void EncodeLevel(const std::vector<Rgb>& level, int side, std::string& out) {
  for (int by = 0; by < side; by += 4)
    for (int bx = 0; bx < side; bx += 4) {
      Rgb block[16];
      // Levels smaller than a block repeat their texels into it.
      for (int i = 0; i < 16; ++i) block[i] = level[size_t(std::min(by + i / 4, side - 1)) * side + std::min(bx + i % 4, side - 1)];
      EncodeBlock(block, out);
    }
}

void PutU32(std::string& out, size_t at, uint32_t v) {
  for (int b = 0; b < 4; ++b) out[at + b] = char(v >> (8 * b));
}

// ---- noise ----

uint32_t Hash(int x, int y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

double Unit(uint32_t h) { return double(h >> 8) / double(1u << 24); }

// Value noise in 0..1 on a lattice of period x period cells; x and y in lattice cells.
double Noise(double x, double y, int period, uint32_t seed) {
  const double fx = std::floor(x), fy = std::floor(y);
  const int ix = int(fx), iy = int(fy);
  const auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
  const double tx = fade(x - fx), ty = fade(y - fy);
  const auto at = [&](int cx, int cy) {
    return Unit(Hash(((cx % period) + period) % period, ((cy % period) + period) % period, seed));
  };
  const double top = at(ix, iy) + tx * (at(ix + 1, iy) - at(ix, iy));
  const double bottom = at(ix, iy + 1) + tx * (at(ix + 1, iy + 1) - at(ix, iy + 1));
  return top + ty * (bottom - top);
}

// Octaves of noise over a texture of side texels, the first with period lattice cells across
// it; it tiles since every octave's period divides into the side. 0..1.
double Fbm(int x, int y, int side, int period, int octaves, uint32_t seed) {
  double sum = 0, weight = 0, amplitude = 1;
  for (int o = 0; o < octaves; ++o) {
    const int p = period << o;
    sum += amplitude * Noise((x + 0.5) * p / side, (y + 0.5) * p / side, p, seed + uint32_t(o));
    weight += amplitude;
    amplitude *= 0.5;
  }
  return sum / weight;
}

Rgb Mix(const Rgb& a, const Rgb& b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

double Smooth(double e0, double e1, double v) {
  const double t = std::clamp((v - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

}  // namespace

std::string Dxt1Dds(int side, const Picture& picture, bool mips) {
  std::vector<Rgb> level(size_t(side) * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) level[size_t(y) * side + x] = Unpack(picture(x, y));
  int levels = 1;
  if (mips)
    while ((side >> (levels - 1)) > 1) ++levels;
  std::string out(128, '\0');
  out.replace(0, 4, "DDS ");
  PutU32(out, 4, 124);
  // Caps, height, width, pixel format, linear size and, with a chain, its count.
  PutU32(out, 8, 0x1u | 0x2u | 0x4u | 0x1000u | 0x80000u | (mips ? 0x20000u : 0u));
  PutU32(out, 12, uint32_t(side));
  PutU32(out, 16, uint32_t(side));
  PutU32(out, 20, uint32_t(std::max(1, side / 4) * std::max(1, side / 4) * 8));
  PutU32(out, 28, uint32_t(levels));
  PutU32(out, 76, 32);
  PutU32(out, 80, 0x4u);
  out.replace(84, 4, "DXT1");
  PutU32(out, 108, 0x1000u | (mips ? 0x400008u : 0u));
  int size = side;
  for (int l = 0; l < levels; ++l) {
    EncodeLevel(level, size, out);
    if (l + 1 == levels) break;
    const int half = size / 2;
    std::vector<Rgb> next(size_t(half) * half);
    for (int y = 0; y < half; ++y)
      for (int x = 0; x < half; ++x)
        for (int k = 0; k < 3; ++k)
          next[size_t(y) * half + x][k] = (level[size_t(2 * y) * size + 2 * x][k] + level[size_t(2 * y) * size + 2 * x + 1][k] +
                                           level[size_t(2 * y + 1) * size + 2 * x][k] + level[size_t(2 * y + 1) * size + 2 * x + 1][k]) /
                                          4.0;
    level = std::move(next);
    size = half;
  }
  return out;
}

double Patches(int x, int y, int side) { return Fbm(x, y, side, 8, 4, 301); }

// Meadow: patches of darker and sunnier green, dry tufts here and there, a fine grain of blades.
uint32_t GrassTexel(int x, int y, int side) {
  const double patches = Fbm(x, y, side, 4, 4, 11);
  const double tufts = Fbm(x, y, side, 16, 2, 23);
  const double grain = Unit(Hash(x, y, 31));
  Rgb c = Mix({38, 70, 22}, {98, 132, 46}, 0.15 + 0.9 * (0.6 * patches + 0.25 * tufts + 0.15 * grain) - 0.25);
  c = Mix(c, {132, 124, 64}, Smooth(0.62, 0.8, Fbm(x, y, side, 8, 3, 47)) * 0.6);
  return Pack(c);
}

// Rock: grey-brown slabs of uneven tone, split by dark cracks.
uint32_t RockTexel(int x, int y, int side) {
  const double tone = Fbm(x, y, side, 4, 5, 101);
  const double veins = std::fabs(2.0 * Fbm(x, y, side, 4, 4, 131) - 1.0);
  const double crack = 0.55 + 0.45 * Smooth(0.0, 0.09, veins);
  const double grain = Unit(Hash(x, y, 151)) - 0.5;
  Rgb c = Mix({84, 80, 74}, {156, 150, 140}, (tone - 0.2) * 1.6);
  for (double& v : c) v = v * crack + 14.0 * grain;
  return Pack(c);
}

// Sand and earth: a warm dusty ground with soft ripples and a fine grain.
uint32_t SandTexel(int x, int y, int side) {
  constexpr double kTau = 6.2831853071795864;
  const double tone = Fbm(x, y, side, 4, 4, 201);
  const double ripple = 0.5 + 0.5 * std::sin(kTau * (8.0 * (y + 0.5) / side + 1.5 * Fbm(x, y, side, 2, 2, 223)));
  const double grain = Unit(Hash(x, y, 241));
  return Pack(Mix({140, 114, 78}, {200, 174, 124}, 0.55 * tone + 0.25 * ripple + 0.2 * grain));
}

}  // namespace map_writer

namespace map_writer {

// Dark earth: a cool brown with scattered pebbles and a coarse grain.
uint32_t DirtTexel(int x, int y, int side) {
  const double tone = Fbm(x, y, side, 4, 4, 401);
  const double pebbles = Smooth(0.68, 0.76, Fbm(x, y, side, 16, 2, 421));
  const double grain = Unit(Hash(x, y, 441)) - 0.5;
  Rgb c = Mix({58, 44, 32}, {104, 84, 62}, (tone - 0.2) * 1.5);
  c = Mix(c, {128, 120, 108}, pebbles * 0.7);
  for (double& v : c) v += 16.0 * grain;
  return Pack(c);
}

// The picture's brightness read as height: the normal from its slopes, wrapping at the edges
// as the tiling texture does, packed as round(127.5 (n + 1)) with x along the texture's u, y
// along its v and z out of the ground.
uint32_t NormalTexel(const Picture& picture, int x, int y, int side) {
  const auto height = [&](int u, int v) {
    const Rgb c = Unpack(picture((u + side) % side, (v + side) % side));
    return (0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]) / 255.0;
  };
  constexpr double kBumps = 4.0;
  const double dx = (height(x + 1, y) - height(x - 1, y)) * kBumps;
  const double dy = (height(x, y + 1) - height(x, y - 1)) * kBumps;
  const double length = std::sqrt(dx * dx + dy * dy + 1.0);
  return Pack({127.5 * (1.0 - dx / length), 127.5 * (1.0 - dy / length), 127.5 * (1.0 + 1.0 / length)});
}

}  // namespace map_writer
