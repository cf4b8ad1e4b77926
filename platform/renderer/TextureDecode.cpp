/*
 * Turns the bytes of a PNG, DDS, JPEG or TGA file into a TextureImage whose pixels are ARGB words,
 * top row first. DecodeTexture clears the output, lets DetectTextureKind pick the format from the
 * leading bytes, and hands over to one decoder per format. Each decoder checks the header and size
 * before it allocates, and leaves every refusal to Fail, which empties the image again, so false
 * never comes with a half-filled result. DDS also yields the data to upload: block-compressed
 * levels are copied as they stand, while uncompressed mip chains and cube faces are expanded to
 * ARGB. libpng and libjpeg do the work for their formats, with libjpeg's errors coming back by
 * longjmp.
 */
#include "platform/renderer/TextureDecode.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

// jpeglib.h wants FILE declared first, and jerror.h its types.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace tln::render {
namespace {

// The PNG and JPEG decoders have their library write bytes B, G, R, A straight into the uint32_t
// pixels; only on a little-endian machine do those bytes read back as the word Argb builds.
static_assert(std::endian::native == std::endian::little, "PNG rows are taken as little-endian words");

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: a plain uint8_t would become an int, and a top byte of
// 0x80 or more would be shifted into its sign bit.
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }
// The top bits are repeated below so that the range reaches both ends: 31 gives 248 + 7 = 255 and
// 16 gives 128 + 4 = 132, where a shift alone would stop at 248.
uint32_t Expand5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t Expand6(uint32_t v) { return (v << 2) | (v >> 4); }

// The parameters are 64 bits wide so that the product of two 32-bit header fields cannot wrap.
// Each decoder calls this before computing a pixel count from the file's size.
bool SizeAllowed(uint64_t width, uint64_t height) {
  return width >= 1 && height >= 1 && width <= uint64_t(kMaxTextureSide) && height <= uint64_t(kMaxTextureSide) &&
         width * height <= kMaxTexturePixels;
}

void Clear(TextureImage& out) {
  out.kind = TextureFileKind::Unknown;
  out.pixels.Reset();
  out.width = out.height = 0;
  out.mipLevels = 1;
  out.faces = 1;
  out.format = TexelFormat::Argb32;
  out.data.Reset();
  out.levels.clear();
}

// Returns false so that a decoder can refuse and empty the image in one return statement. Only the
// pointer to the text is handed on, so the text must outlive the call: a literal, or the thread's
// JPEG buffer. A null reason is allowed.
bool Fail(const char** reason, const char* text, TextureImage& out) {
  if (reason) *reason = text;
  Clear(out);
  return false;
}

// ---- TGA ----

struct TgaHeader {
  unsigned idLength, mapType, imageType, mapFirst, mapLength, mapDepth, width, height, depth, descriptor;
};

// The caller must have 18 bytes. Bytes 8 to 11, the image's origin on a screen, are passed over
// because nothing here places the picture.
TgaHeader ReadTgaHeader(const uint8_t* d) {
  return TgaHeader{d[0], d[1], d[2], U16(d + 3), U16(d + 5), d[7], U16(d + 12), U16(d + 14), d[16], d[17]};
}

// TGA has no signature, so these ranges are what tells it from other data. Bit 8 of the type marks
// RLE and is masked off first: type 10 is base 2, truecolour, packed. Type 0, a file without an
// image, is refused.
bool PlausibleTga(const TgaHeader& h) {
  const unsigned base = h.imageType & ~8u;
  if (h.mapType > 1 || base < 1 || base > 3) return false;
  if (h.width == 0 || h.height == 0) return false;
  return h.depth == 8 || h.depth == 15 || h.depth == 16 || h.depth == 24 || h.depth == 32;
}

// One truecolour, grey or map entry of 15, 16, 24 or 32 bits.
uint32_t TgaColour(const uint8_t* p, unsigned depth, bool grey, bool alphaBit) {
  // A 16-bit grey pixel is a grey byte followed by an alpha byte, not a 5-5-5 word, so it must be
  // handled before the switch on depth.
  if (grey) {
    const uint32_t g = p[0];
    const uint32_t a = depth == 16 ? p[1] : 255u;
    return Argb(a, g, g, g);
  }
  switch (depth) {
    case 15:
    case 16: {
      const uint32_t v = U16(p);
      // The top bit counts as alpha only when the descriptor declares attribute bits. Otherwise
      // the pixel is opaque, so a file that leaves the bit at zero does not turn invisible.
      const uint32_t a = (depth == 16 && alphaBit) ? ((v & 0x8000u) ? 255u : 0u) : 255u;
      return Argb(a, Expand5((v >> 10) & 31u), Expand5((v >> 5) & 31u), Expand5(v & 31u));
    }
    case 24:
      return Argb(255u, p[2], p[1], p[0]);
    default:
      return Argb(p[3], p[2], p[1], p[0]);
  }
}

bool DecodeTga(const uint8_t* data, size_t size, TextureImage& out, const char** reason) {
  if (size < 18) return Fail(reason, "TGA header is short", out);
  const TgaHeader h = ReadTgaHeader(data);
  if (!PlausibleTga(h)) return Fail(reason, "TGA header is not valid", out);
  const unsigned base = h.imageType & ~8u;
  const bool rle = (h.imageType & 8u) != 0;
  const bool mapped = base == 1;
  const bool grey = base == 3;
  // In a mapped image the depth is the width of an index, one or two bytes; the colour's own depth
  // is mapDepth, checked further down.
  if (mapped && (h.mapType != 1 || (h.depth != 8 && h.depth != 16)))
    return Fail(reason, "TGA colour-mapped image without a usable map", out);
  if (grey && h.depth != 8 && h.depth != 16) return Fail(reason, "TGA grey image of unsupported depth", out);
  if (base == 2 && h.depth == 8) return Fail(reason, "TGA truecolour image of 8 bits", out);
  if (!SizeAllowed(h.width, h.height)) return Fail(reason, "TGA size out of range", out);

  size_t pos = 18 + size_t(h.idLength);
  // From here on pos never exceeds size, which keeps the later size - pos from wrapping round.
  if (pos > size) return Fail(reason, "TGA image id runs past the end", out);

  const bool alphaBit = (h.descriptor & 0x0Fu) != 0;
  KernelBlock<uint32_t> palette;
  // A truecolour or grey file may carry a map too. It is measured and stepped over so that pos
  // reaches the pixels, but its colours are read only for a mapped image.
  if (h.mapType == 1) {
    if (h.mapDepth != 15 && h.mapDepth != 16 && h.mapDepth != 24 && h.mapDepth != 32)
      return Fail(reason, "TGA colour map of unsupported depth", out);
    // Rounded up to whole bytes: 15 bits take (15 + 7) / 8 = 2.
    const size_t entryBytes = (h.mapDepth + 7) / 8;
    const size_t mapBytes = entryBytes * h.mapLength;
    if (mapBytes > size - pos) return Fail(reason, "TGA colour map runs past the end", out);
    if (mapped) {
      if (h.mapLength == 0) return Fail(reason, "TGA colour map is empty", out);
      if (!palette.Allocate(h.mapLength)) return Fail(reason, "out of memory", out);
      for (size_t i = 0; i < h.mapLength; ++i) palette[i] = TgaColour(data + pos + i * entryBytes, h.mapDepth, false, alphaBit);
    }
    pos += mapBytes;
  }

  const size_t bpp = (h.depth + 7) / 8;
  const size_t count = size_t(h.width) * h.height;
  const size_t left = size - pos;
  if (!rle && count * bpp > left) return Fail(reason, "TGA pixel data is truncated", out);
  // Every RLE packet covers at most 128 pixels with at least one header and one pixel.
  if (rle && ((count + 127) / 128) * (1 + bpp) > left) return Fail(reason, "TGA pixel data is truncated", out);
  // For RLE the check just made is only a lower bound: 300 pixels of 24 bits need at least 3
  // packets of 4 bytes, 12 in all. It keeps a tiny file from claiming a huge allocation, and the
  // loop below still tests every packet.
  if (!out.pixels.Allocate(count)) return Fail(reason, "out of memory", out);

  const bool topDown = (h.descriptor & 0x20u) != 0;
  const bool rightToLeft = (h.descriptor & 0x10u) != 0;
  // Takes the i-th pixel in file order to its place in a top-down, left-to-right image. Without
  // the 0x20 bit the file starts at the bottom: in a 4 x 3 image, i = 1 is row 0, column 1, which
  // goes to y = 2, x = 1, so pixels[9].
  auto place = [&](size_t i, uint32_t colour) {
    const size_t row = i / h.width;
    const size_t col = i % h.width;
    const size_t y = topDown ? row : h.height - 1 - row;
    const size_t x = rightToLeft ? h.width - 1 - col : col;
    out.pixels[y * h.width + x] = colour;
  };
  // colourAt can only return a colour, so a bad index is noted here and the whole image is refused
  // once the loop is over.
  bool badIndex = false;
  auto colourAt = [&](const uint8_t* p) -> uint32_t {
    if (!mapped) return TgaColour(p, h.depth, grey, alphaBit);
    // The palette holds only the entries in the file, the first of them numbered mapFirst: with
    // mapFirst 16, index 20 is palette[4]. The subtraction is signed so that an index below
    // mapFirst shows as negative.
    const long index = long(h.depth == 8 ? p[0] : U16(p)) - long(h.mapFirst);
    if (index < 0 || index >= long(h.mapLength)) {
      badIndex = true;
      return 0;
    }
    return palette[size_t(index)];
  };

  const uint8_t* p = data + pos;
  const uint8_t* end = data + size;
  if (!rle) {
    for (size_t i = 0; i < count; ++i, p += bpp) place(i, colourAt(p));
  } else {
    size_t i = 0;
    while (i < count) {
      if (p >= end) return Fail(reason, "TGA RLE data is truncated", out);
      const unsigned packet = *p++;
      // The low seven bits hold the length less one: 0x83 repeats one colour 4 times, 0x03 is
      // followed by 4 colours. The length is cut to the pixels still wanted, so a last packet that
      // overshoots cannot write past the image. A packet may run on from one row into the next,
      // since place works from i alone.
      const size_t run = std::min<size_t>((packet & 0x7Fu) + 1, count - i);
      if (packet & 0x80u) {
        if (size_t(end - p) < bpp) return Fail(reason, "TGA RLE data is truncated", out);
        const uint32_t c = colourAt(p);
        p += bpp;
        for (size_t k = 0; k < run; ++k) place(i++, c);
      } else {
        // Tested against the cut length, so colours beyond the last pixel need not be in the file.
        if (size_t(end - p) < run * bpp) return Fail(reason, "TGA RLE data is truncated", out);
        for (size_t k = 0; k < run; ++k, p += bpp) place(i++, colourAt(p));
      }
    }
  }
  if (badIndex) return Fail(reason, "TGA colour index outside the map", out);
  out.kind = TextureFileKind::Tga;
  out.width = int(h.width);
  out.height = int(h.height);
  out.mipLevels = 1;
  return true;
}

// ---- PNG ----

bool DecodePng(const uint8_t* data, size_t size, TextureImage& out, const char** reason) {
  png_image image;
  // libpng's simplified reader requires a zeroed structure with its version set before the first
  // call.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, size)) {
    png_image_free(&image);
    return Fail(reason, "PNG header is not valid", out);
  }
  // Only the header has been read so far, so an oversized image is turned away before its pixels
  // cost any memory. Every way out from here frees what libpng holds.
  if (!SizeAllowed(image.width, image.height)) {
    png_image_free(&image);
    return Fail(reason, "PNG size out of range", out);
  }
  // Setting the format after the header is read asks libpng to convert: palette, grey and 16-bit
  // files all arrive as 8-bit B, G, R, A.
  image.format = PNG_FORMAT_BGRA;
  const size_t count = size_t(image.width) * image.height;
  if (!out.pixels.Allocate(count)) {
    png_image_free(&image);
    return Fail(reason, "out of memory", out);
  }
  // The positive row stride puts the top row first. No background is needed because alpha is kept,
  // and no colour map because the output is not indexed.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), int(PNG_IMAGE_ROW_STRIDE(image)), nullptr)) {
    png_image_free(&image);
    return Fail(reason, "PNG pixel data is damaged", out);
  }
  png_image_free(&image);
  out.kind = TextureFileKind::Png;
  out.width = int(image.width);
  out.height = int(image.height);
  out.mipLevels = 1;
  return true;
}

// ---- DDS ----

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  // Packed with the first letter in the lowest byte, so the result can be compared with what U32
  // reads from the file.
  return uint32_t(uint8_t(a)) | (uint32_t(uint8_t(b)) << 8) | (uint32_t(uint8_t(c)) << 16) | (uint32_t(uint8_t(d)) << 24);
}

enum class BlockKind { None, Bc1, Bc2, Bc3 };

// Builds the four colours that a block's 2-bit indices choose from, out of two 5-6-5 endpoints.
// With c0 = 0xF800 (red) and c1 = 0x001F (blue), colour 2 is red 170, blue 85 and colour 3 is red
// 85, blue 170.
void DecodeColourBlock(const uint8_t* b, bool bc1, uint32_t colours[4]) {
  const uint32_t c0 = U16(b), c1 = U16(b + 2);
  uint32_t r[4], g[4], bl[4], a[4] = {255, 255, 255, 255};
  r[0] = Expand5(c0 >> 11), g[0] = Expand6((c0 >> 5) & 63u), bl[0] = Expand5(c0 & 31u);
  r[1] = Expand5(c1 >> 11), g[1] = Expand6((c1 >> 5) & 63u), bl[1] = Expand5(c1 & 31u);
  // In BC1 the order of the endpoints selects the mode: c0 not above c1 means three colours and a
  // transparent black. BC2 and BC3 carry their own alpha and use four colours whatever the order.
  if (!bc1 || c0 > c1) {
    r[2] = (2 * r[0] + r[1]) / 3, g[2] = (2 * g[0] + g[1]) / 3, bl[2] = (2 * bl[0] + bl[1]) / 3;
    r[3] = (r[0] + 2 * r[1]) / 3, g[3] = (g[0] + 2 * g[1]) / 3, bl[3] = (bl[0] + 2 * bl[1]) / 3;
  } else {
    r[2] = (r[0] + r[1]) / 2, g[2] = (g[0] + g[1]) / 2, bl[2] = (bl[0] + bl[1]) / 2;
    r[3] = g[3] = bl[3] = 0, a[3] = 0;
  }
  for (int i = 0; i < 4; ++i) colours[i] = Argb(a[i], r[i], g[i], bl[i]);
}

// Expands 4 x 4 blocks, stored row by row, into pixels. The caller must have checked that all of
// them are present: sides are rounded up, so a 5 x 5 image reads 2 x 2 blocks.
void DecodeBlocks(const uint8_t* p, int width, int height, BlockKind kind, uint32_t* pixels) {
  const int bw = (width + 3) / 4, bh = (height + 3) / 4;
  const size_t blockBytes = kind == BlockKind::Bc1 ? 8 : 16;
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx, p += blockBytes) {
      // BC2 and BC3 put 8 bytes of alpha ahead of a colour block laid out like BC1's.
      const uint8_t* colourBlock = kind == BlockKind::Bc1 ? p : p + 8;
      uint32_t colours[4];
      DecodeColourBlock(colourBlock, kind == BlockKind::Bc1, colours);
      const uint32_t indices = U32(colourBlock + 4);
      uint32_t alphas[8] = {};
      uint64_t alphaBits = 0;
      if (kind == BlockKind::Bc3) {
        const uint32_t a0 = p[0], a1 = p[1];
        alphas[0] = a0, alphas[1] = a1;
        // The order of the two alphas selects the mode. With 255 and 0, six steps lie between
        // them, from 218 down to 36. With 0 and 100 there are four, 20 to 80, and the last two
        // entries are fixed at 0 and 255.
        if (a0 > a1) {
          for (int i = 1; i < 7; ++i) alphas[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        } else {
          for (int i = 1; i < 5; ++i) alphas[i + 1] = ((5 - i) * a0 + i * a1) / 5;
          alphas[6] = 0, alphas[7] = 255;
        }
        // Sixteen 3-bit indices fill bytes 2 to 7; joined into one 48-bit number, an index that
        // straddles two bytes needs no special case.
        for (int i = 0; i < 6; ++i) alphaBits |= uint64_t(p[2 + i]) << (8 * i);
      }
      for (int k = 0; k < 16; ++k) {
        const int x = bx * 4 + (k & 3), y = by * 4 + (k >> 2);
        // Blocks on the right and bottom edges may reach beyond the image; those texels are
        // dropped.
        if (x >= width || y >= height) continue;
        uint32_t c = colours[(indices >> (2 * k)) & 3u];
        if (kind == BlockKind::Bc2) {
          // Two pixels share a byte, the even one in the low half: pixel 5 is the high half of
          // byte 2. Multiplying by 17 spreads 0 to 15 over 0 to 255.
          const uint32_t nibble = (p[k / 2] >> ((k & 1) * 4)) & 15u;
          c = (c & 0x00FFFFFFu) | ((nibble * 17u) << 24);
        } else if (kind == BlockKind::Bc3) {
          c = (c & 0x00FFFFFFu) | (alphas[(alphaBits >> (3 * k)) & 7u] << 24);
        }
        pixels[size_t(y) * width + x] = c;
      }
    }
  }
}

// Extracts one channel and scales it to 0 to 255 with rounding. With mask 0x7C00 the shift is 10
// and the maximum 31, so a stored 16 gives (4080 + 15) / 31 = 132. An absent channel takes the
// given value instead. The product is 64-bit because a mask may cover the whole word.
uint32_t MaskChannel(uint32_t value, uint32_t mask, uint32_t otherwise) {
  if (mask == 0) return otherwise;
  const int shift = std::countr_zero(mask);
  const uint32_t max = mask >> shift;
  const uint32_t v = (value & mask) >> shift;
  return max == 0 ? otherwise : uint32_t((uint64_t(v) * 255u + max / 2) / max);
}

// Header flags and capabilities the decoder reads.
constexpr uint32_t kDdsPitch = 0x8u;
constexpr uint32_t kDdsMipCount = 0x20000u;
constexpr uint32_t kDdsCubeMap = 0x200u;
// The six face bits of a cube map, +x to -z.
constexpr uint32_t kDdsCubeFaces = 0xFC00u;

// The channel masks of an uncompressed file.
struct DdsPixels {
  // Bytes per pixel, not bits; 1 to 4 whenever ConvertRows is called.
  size_t bpp;
  uint32_t rMask, gMask, bMask, aMask;
  // With luminance set, the red mask describes the grey value and is used for all three colours.
  bool hasAlpha, luminance;
};

// Writes width * height ARGB words to dst, which need not be word-aligned.
void ConvertRows(const uint8_t* src, size_t rowStep, size_t width, size_t height, const DdsPixels& f, uint8_t* dst) {
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* row = src + y * rowStep;
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* px = row + x * f.bpp;
      uint32_t v = 0;
      for (size_t k = 0; k < f.bpp; ++k) v |= uint32_t(px[k]) << (8 * k);
      const uint32_t a = f.hasAlpha ? MaskChannel(v, f.aMask, 255u) : 255u;
      const uint32_t r = MaskChannel(v, f.rMask, 0);
      const uint32_t g = f.luminance ? r : MaskChannel(v, f.gMask, 0);
      const uint32_t b = f.luminance ? r : MaskChannel(v, f.bMask, 0);
      const uint32_t word = Argb(a, r, g, b);
      // Copied bytewise because dst may be the byte buffer of out.data as well as the pixels.
      std::memcpy(dst + (y * width + x) * 4, &word, 4);
    }
  }
}

bool DecodeDds(const uint8_t* data, size_t size, TextureImage& out, const char** reason) {
  if (size < 128) return Fail(reason, "DDS header is short", out);
  // The two fixed size fields, of the header and of the pixel format within it, must hold their
  // standard values before other offsets are believed.
  if (U32(data + 4) != 124 || U32(data + 76) != 32) return Fail(reason, "DDS header is not valid", out);
  const uint32_t flags = U32(data + 8);
  const uint32_t height = U32(data + 12), width = U32(data + 16), pitch = U32(data + 20);
  const uint32_t mips = U32(data + 28);
  const uint32_t pfFlags = U32(data + 80), fourCC = U32(data + 84), bits = U32(data + 88);
  const uint32_t rMask = U32(data + 92), gMask = U32(data + 96), bMask = U32(data + 100), aMask = U32(data + 104);
  const uint32_t caps2 = U32(data + 112);
  if (!SizeAllowed(width, height)) return Fail(reason, "DDS size out of range", out);
  size_t faces = 1;
  if (caps2 & kDdsCubeMap) {
    if ((caps2 & kDdsCubeFaces) != kDdsCubeFaces) return Fail(reason, "DDS cube map lacks some of its six faces", out);
    if (width != height) return Fail(reason, "DDS cube map faces are not square", out);
    faces = 6;
  }
  // A chain ends at 1 x 1. A longer count is a damaged header: read as given, it would place
  // every face after the first at the wrong bytes.
  const size_t mipLevels = (flags & kDdsMipCount) && mips > 0 ? mips : 1;
  // For 256 x 64 the width of 256 in bits is 9, the levels from 256 down to 1. The bound also
  // keeps the later shifts by level below 32 bits.
  if (mipLevels > size_t(std::bit_width(std::max(width, height))))
    return Fail(reason, "DDS mip count is more than its size allows", out);
  // Filled in before the pixel format is known, because an unsupported one still returns true with
  // these set. The pixels are then empty, so a caller that needs them must check for that.
  out.kind = TextureFileKind::Dds;
  out.width = int(width);
  out.height = int(height);
  out.mipLevels = int(mipLevels);
  out.faces = int(faces);

  size_t pos = 128;
  BlockKind blocks = BlockKind::None;
  bool sizeOnly = false;
  if (pfFlags & 0x4u) {
    // DXT2 and DXT4 differ from DXT3 and DXT5 only in having colours premultiplied by alpha. They
    // are decoded alike, and the colours stay premultiplied.
    if (fourCC == FourCC('D', 'X', 'T', '1')) blocks = BlockKind::Bc1;
    else if (fourCC == FourCC('D', 'X', 'T', '2') || fourCC == FourCC('D', 'X', 'T', '3')) blocks = BlockKind::Bc2;
    else if (fourCC == FourCC('D', 'X', 'T', '4') || fourCC == FourCC('D', 'X', 'T', '5')) blocks = BlockKind::Bc3;
    else if (fourCC == FourCC('D', 'X', '1', '0')) {
      if (size < 148) return Fail(reason, "DDS extended header is short", out);
      pos = 148;
      // Each pair is the plain and the sRGB form of one DXGI block format. Both give the same
      // blocks, so the difference does not reach out.format.
      switch (U32(data + 128)) {
        case 71: case 72: blocks = BlockKind::Bc1; break;
        case 74: case 75: blocks = BlockKind::Bc2; break;
        case 77: case 78: blocks = BlockKind::Bc3; break;
        default: sizeOnly = true; break;
      }
    } else {
      sizeOnly = true;
    }
  } else if (!(pfFlags & (0x40u | 0x20000u | 0x2u)) || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    sizeOnly = true;
  }
  // A pixel format this decoder does not read: the size is still the file's.
  if (sizeOnly) return true;

  const size_t blockBytes = blocks == BlockKind::Bc1 ? 8 : 16;
  const DdsPixels pixelFormat{bits / 8u, rMask, gMask, bMask, aMask, (pfFlags & (0x1u | 0x2u)) != 0,
                              (pfFlags & 0x20000u) != 0};
  // Only the first level of each face follows the header's pitch; smaller levels have no pitch
  // of their own and are packed.
  const size_t rowBytes = size_t(width) * pixelFormat.bpp;
  // A pitch too small for a row is ignored in favour of packed rows. At 3 pixels of 24 bits a row
  // is 9 bytes: a pitch of 12 is followed, one of 8 is not.
  const size_t firstRowStep = ((flags & kDdsPitch) && pitch >= rowBytes) ? pitch : rowBytes;

  // Every level of every face must be whole before anything is allocated.
  struct Span {
    size_t offset, rowStep;
  };
  std::vector<TextureLevel> levels;
  std::vector<Span> spans;
  levels.reserve(faces * mipLevels);
  spans.reserve(faces * mipLevels);
  // at never exceeds size, so size - at below cannot wrap. Levels follow one another within a
  // face, and the faces come one after another.
  size_t at = pos, dataBytes = 0;
  for (size_t face = 0; face < faces; ++face) {
    for (size_t level = 0; level < mipLevels; ++level) {
      // A side that reaches 1 stays there while the other shrinks: 8 x 2, 4 x 1, 2 x 1, 1 x 1.
      const size_t w = std::max<size_t>(1, width >> level), h = std::max<size_t>(1, height >> level);
      size_t extent, step, rowStep = 0;
      if (blocks != BlockKind::None) {
        extent = step = ((w + 3) / 4) * ((h + 3) / 4) * blockBytes;
      } else {
        rowStep = level == 0 ? firstRowStep : w * pixelFormat.bpp;
        // The last row of a level needs no padding after it.
        extent = rowStep * (h - 1) + w * pixelFormat.bpp;
        // extent is what must be present, step the distance to the next level. Two rows of 9 bytes
        // at a pitch of 12 need 21 bytes but step 24.
        step = rowStep * h;
      }
      if (extent > size - at) {
        const bool first = face == 0 && level == 0;
        return Fail(reason, first ? "DDS pixel data is truncated" : "DDS mip levels or cube faces are truncated", out);
      }
      // Blocks keep their size in out.data, while uncompressed texels grow or stay at 4 bytes.
      // dataBytes therefore runs apart from at, the position in the file.
      const size_t texelBytes = blocks != BlockKind::None ? extent : w * h * 4;
      levels.push_back(TextureLevel{int(w), int(h), dataBytes, texelBytes});
      spans.push_back(Span{at, rowStep});
      dataBytes += texelBytes;
      // The step may reach past the end when the last row lacks its padding. Stopping at size lets
      // the final level pass, while a further one still fails the extent test.
      at += std::min(step, size - at);
    }
  }

  // Pixels always hold the first level of the first face, decoded even for a compressed file.
  if (!out.pixels.Allocate(size_t(width) * height)) return Fail(reason, "out of memory", out);
  if (blocks != BlockKind::None) {
    DecodeBlocks(data + spans[0].offset, int(width), int(height), blocks, out.pixels.data());
  } else {
    ConvertRows(data + spans[0].offset, spans[0].rowStep, width, height, pixelFormat,
                reinterpret_cast<uint8_t*>(out.pixels.data()));
  }
  // A plain image is uploaded from its pixels; compressed blocks, chains and faces from data.
  if (blocks == BlockKind::None && levels.size() == 1) return true;
  if (!out.data.Allocate(dataBytes)) return Fail(reason, "out of memory", out);
  for (size_t i = 0; i < levels.size(); ++i) {
    const TextureLevel& level = levels[i];
    uint8_t* to = out.data.data() + level.offset;
    if (blocks != BlockKind::None) {
      std::memcpy(to, data + spans[i].offset, level.size);
    } else if (i == 0) {
      // This level was converted just above. Only index 0 qualifies: the first levels of the other
      // faces must still be converted from the file.
      std::memcpy(to, out.pixels.data(), level.size);
    } else {
      ConvertRows(data + spans[i].offset, spans[i].rowStep, size_t(level.width), size_t(level.height), pixelFormat, to);
    }
  }
  switch (blocks) {
    case BlockKind::Bc1: out.format = TexelFormat::Dxt1; break;
    case BlockKind::Bc2: out.format = TexelFormat::Dxt3; break;
    case BlockKind::Bc3: out.format = TexelFormat::Dxt5; break;
    case BlockKind::None: out.format = TexelFormat::Argb32; break;
  }
  out.levels = std::move(levels);
  return true;
}

// ---- JPEG ----

static_assert(sizeof(unsigned long) >= sizeof(size_t), "libjpeg takes the size of its memory source as unsigned long");

// libjpeg's error handler must not return: it jumps back to ReadJpeg, across nothing but
// libjpeg's own frames and these handlers, none of which holds an object with a destructor.
struct JpegErrors {
  // Must stay the first member: the handlers get only a pointer to the manager and cast it back to
  // the whole structure.
  jpeg_error_mgr manager;
  jmp_buf jump;
  // Set once the header has been read; from then on JpegMessage treats every warning as an error.
  bool headerRead;
};

// The reason of a refused JPEG is libjpeg's message, kept until this thread's next decode.
thread_local char t_jpegReason[JMSG_LENGTH_MAX + 32];

[[noreturn]] void JpegRefuse(j_common_ptr cinfo, const char* prefix, const char* text) {
  // The text may sit in the stack frame of JpegError, which the jump abandons, so it is copied out
  // first.
  std::snprintf(t_jpegReason, sizeof t_jpegReason, "%s%s", prefix, text);
  longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

[[noreturn]] void JpegError(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  JpegRefuse(cinfo, "libjpeg: ", message);
}

// libjpeg only warns about damaged image data and fills in what it lacks; such a picture is
// not the file's, so past the header (and at the end of the bytes, anywhere) a warning refuses
// it. Header warnings (an odd revision, stray bytes before a marker) leave the image whole.
void JpegMessage(j_common_ptr cinfo, int level) {
  // libjpeg passes -1 for a warning and zero or more for trace messages, which are ignored.
  if (level >= 0) return;
  if (reinterpret_cast<JpegErrors*>(cinfo->err)->headerRead || cinfo->err->msg_code == JWRN_JPEG_EOF) JpegError(cinfo);
}

// Replaces the default output handler, which would print to stderr.
void JpegQuiet(j_common_ptr) {}

// Each scan of a progressive file is a pass over the whole image, and a few bytes make one:
// encoders write a few dozen at most, so more is taken as damage rather than decoded for
// minutes.
constexpr int kMaxJpegScans = 100;

// libjpeg calls this repeatedly while it works, so a file with too many scans is stopped at scan
// 101 even in the middle of a single library call.
void JpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans)
    JpegRefuse(cinfo, "", "JPEG has more scans than any encoder writes");
}

// False with the reason in failure. The caller destroys cinfo either way.
bool ReadJpeg(const uint8_t* data, size_t size, jpeg_decompress_struct& cinfo, JpegErrors& errors,
              jpeg_progress_mgr& progress, TextureImage& out, const char*& failure) {
  // The first pass returns 0 and goes on; a jump from JpegRefuse returns here with 1. It is set
  // before any libjpeg call that can fail, and this frame is still live whenever a handler runs.
  if (setjmp(errors.jump)) {
    failure = t_jpegReason;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // Set after creation, which clears the structure apart from its error manager.
  cinfo.progress = &progress;
  // The bytes are not copied, so data must stay valid until the last row is read.
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  errors.headerRead = true;
  // Before jpeg_start_decompress, which sizes its buffers (a progressive file's hold the whole
  // image) from the header.
  if (!SizeAllowed(cinfo.image_width, cinfo.image_height)) {
    failure = "JPEG size out of range";
    return false;
  }
  // Bytes B, G, R, 255: the little-endian ARGB word. libjpeg refuses what it cannot turn into
  // them (CMYK).
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  const size_t width = cinfo.output_width;
  if (!out.pixels.Allocate(width * cinfo.output_height)) {
    failure = "out of memory";
    return false;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(out.pixels.data() + size_t(cinfo.output_scanline) * width);
    // A memory source never suspends; a row not given would only loop here.
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) {
      failure = "JPEG rows stop early";
      return false;
    }
  }
  // Reads on to the end of the file's image, so damage or missing bytes after the last row can
  // still refuse it through the handlers.
  jpeg_finish_decompress(&cinfo);
  out.width = int(cinfo.output_width);
  out.height = int(cinfo.output_height);
  return true;
}

bool DecodeJpeg(const uint8_t* data, size_t size, TextureImage& out, const char** reason) {
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  // The error manager must be in place before ReadJpeg creates the decompressor, since creation
  // itself can fail. The defaults come first and three handlers then replace theirs; the other
  // order would lose them.
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = JpegError;
  errors.manager.emit_message = JpegMessage;
  errors.manager.output_message = JpegQuiet;
  errors.headerRead = false;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = JpegProgress;
  const char* failure = nullptr;
  const bool read = ReadJpeg(data, size, cinfo, errors, progress, out, failure);
  // Runs on success and failure alike, as a jump skips libjpeg's own cleanup. The failure text
  // does not live in cinfo, so it is still there for Fail.
  jpeg_destroy_decompress(&cinfo);
  if (!read) return Fail(reason, failure, out);
  out.kind = TextureFileKind::Jpeg;
  out.mipLevels = 1;
  return true;
}

}  // namespace

// The formats with a signature are tried first; TGA comes last because it is recognised only by
// plausible header values. Each length is tested before the bytes are read.
TextureFileKind DetectTextureKind(const uint8_t* data, size_t size) {
  if (!data) return TextureFileKind::Unknown;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return TextureFileKind::Png;
  if (size >= 4 && std::memcmp(data, "DDS ", 4) == 0) return TextureFileKind::Dds;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return TextureFileKind::Jpeg;
  if (size >= 18 && PlausibleTga(ReadTgaHeader(data))) return TextureFileKind::Tga;
  return TextureFileKind::Unknown;
}

// True means that the file was accepted, with size and kind set. Null data counts as unknown and
// is refused.
bool DecodeTexture(const uint8_t* data, size_t size, TextureImage& out, const char** reason) {
  // An image decoded before leaves nothing behind.
  Clear(out);
  switch (DetectTextureKind(data, size)) {
    case TextureFileKind::Png: return DecodePng(data, size, out, reason);
    case TextureFileKind::Dds: return DecodeDds(data, size, out, reason);
    case TextureFileKind::Jpeg: return DecodeJpeg(data, size, out, reason);
    case TextureFileKind::Tga: return DecodeTga(data, size, out, reason);
    default: return Fail(reason, "not a TGA, PNG or DDS file", out);
  }
}

}  // namespace tln::render
