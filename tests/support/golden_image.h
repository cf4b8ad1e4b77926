#pragma once
// Frames against golden pictures: PNG files in tests/data compared channel by channel within a
// tolerance. A frame that does not match is written beside the test as "<name>.actual.png";
// with TLN_UPDATE_GOLDENS=1 in the environment the golden is (re)written from the frame.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tln_test {

// 0xAARRGGBB pixels, rows top to bottom.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline bool ReadPng(const std::string& path, Picture& out) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;  // in memory B, G, R, A: 0xAARRGGBB little-endian words
  out.width = int(image.width);
  out.height = int(image.height);
  out.pixels.assign(size_t(image.width) * image.height, 0);
  const bool ok = png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

inline bool WritePng(const std::string& path, const Picture& picture) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(picture.width);
  image.height = png_uint_32(picture.height);
  image.format = PNG_FORMAT_BGRA;
  return png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), 0, nullptr) != 0;
}

// The largest difference of one channel (alpha included) between two colours.
inline int ChannelDistance(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
  }
  return most;
}

// Empty when the frame matches the golden file within the tolerance, else what differs.
inline std::string CompareWithGolden(const Picture& frame, const std::string& goldenPath, int tolerance,
                                     const std::string& name) {
  const char* update = std::getenv("TLN_UPDATE_GOLDENS");
  if (update && std::string(update) == "1") {
    return WritePng(goldenPath, frame) ? std::string() : "cannot write " + goldenPath;
  }
  Picture golden;
  std::string problem;
  if (!ReadPng(goldenPath, golden)) {
    problem = "no golden picture " + goldenPath;
  } else if (golden.width != frame.width || golden.height != frame.height) {
    problem = "size " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + ", golden " +
              std::to_string(golden.width) + "x" + std::to_string(golden.height);
  } else {
    int off = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < frame.height; ++y) {
      for (int x = 0; x < frame.width; ++x) {
        if (ChannelDistance(frame.At(x, y), golden.At(x, y)) <= tolerance) continue;
        if (off++ == 0) {
          firstX = x;
          firstY = y;
        }
      }
    }
    if (off > 0) {
      char text[160];
      std::snprintf(text, sizeof text, "%d pixels differ by more than %d, the first at (%d, %d): 0x%08X, golden 0x%08X",
                    off, tolerance, firstX, firstY, frame.At(firstX, firstY), golden.At(firstX, firstY));
      problem = text;
    }
  }
  if (!problem.empty()) WritePng(name + ".actual.png", frame);
  return problem;
}

}  // namespace tln_test
