// Writes a short Ogg Theora clip of a moving test picture: the sample's start-up videos.
//   video-writer <out.ogv> <width> <height> <frames> <fps>
// The picture: eight colour bars that slide one bar width over the clip, with a white band
// that runs down the frame, so that a frame's place in the clip can be seen.
#include <theora/theoraenc.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "video-writer: %s\n", why.c_str());
  return 1;
}

bool WritePages(ogg_stream_state& stream, std::FILE* out, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
    if (std::fwrite(page.header, 1, page.header_len, out) != static_cast<size_t>(page.header_len) ||
        std::fwrite(page.body, 1, page.body_len, out) != static_cast<size_t>(page.body_len)) {
      return false;
    }
  }
  return true;
}

// One frame's 4:2:0 planes of the test picture.
void Paint(int frame, int frames, int width, int height, std::vector<unsigned char>& y, std::vector<unsigned char>& cb,
           std::vector<unsigned char>& cr) {
  // Y, Cb, Cr of white, yellow, cyan, green, magenta, red, blue, black.
  static const unsigned char kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                            {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
  const int bar = std::max(width / 8, 1);
  const int shift = frames > 1 ? frame * bar / (frames - 1) : 0;
  const int band = frames > 1 ? frame * (height - 8) / (frames - 1) : 0;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      const int index = ((col + shift) / bar) % 8;
      const bool inBand = row >= band && row < band + 8;
      y[static_cast<size_t>(row) * width + col] = inBand ? 235 : kBars[index][0];
      if ((row & 1) == 0 && (col & 1) == 0) {
        const size_t c = static_cast<size_t>(row / 2) * (width / 2) + col / 2;
        cb[c] = inBand ? 128 : kBars[index][1];
        cr[c] = inBand ? 128 : kBars[index][2];
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return Fail("usage: video-writer <out.ogv> <width> <height> <frames> <fps>");
  const std::string path = argv[1];
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  const int frames = std::atoi(argv[4]);
  const int fps = std::atoi(argv[5]);
  if (width < 16 || height < 16 || width > 4096 || height > 4096 || (width % 2) || (height % 2)) {
    return Fail("width and height must be even, between 16 and 4096");
  }
  // The coded frame is whole 16-pixel blocks; the picture is its top-left part.
  const int codedWidth = (width + 15) & ~15;
  const int codedHeight = (height + 15) & ~15;
  if (frames < 1 || frames > 10000 || fps < 1 || fps > 120) return Fail("frames 1..10000 and fps 1..120");

  th_info info;
  th_info_init(&info);
  info.frame_width = static_cast<ogg_uint32_t>(codedWidth);
  info.frame_height = static_cast<ogg_uint32_t>(codedHeight);
  info.pic_width = static_cast<ogg_uint32_t>(width);
  info.pic_height = static_cast<ogg_uint32_t>(height);
  info.fps_numerator = static_cast<ogg_uint32_t>(fps);
  info.fps_denominator = 1;
  info.aspect_numerator = 1;
  info.aspect_denominator = 1;
  info.pixel_fmt = TH_PF_420;
  info.colorspace = TH_CS_UNSPECIFIED;
  info.quality = 48;
  info.target_bitrate = 0;
  th_enc_ctx* encoder = th_encode_alloc(&info);
  th_info_clear(&info);
  if (!encoder) return Fail("the encoder refused the settings");

  const std::string temp = path + ".tmp";
  std::FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) {
    th_encode_free(encoder);
    return Fail("cannot create " + temp);
  }
  ogg_stream_state stream;
  ogg_stream_init(&stream, 0x5eed);
  bool ok = true;
  th_comment comment;
  th_comment_init(&comment);
  ogg_packet packet;
  while (ok && th_encode_flushheader(encoder, &comment, &packet) > 0) {
    ok = ogg_stream_packetin(&stream, &packet) == 0;
    // The first header alone on the first page, as players expect.
    if (ok && packet.b_o_s) ok = WritePages(stream, out, true);
  }
  th_comment_clear(&comment);
  ok = ok && WritePages(stream, out, true);

  std::vector<unsigned char> y(static_cast<size_t>(codedWidth) * codedHeight);
  std::vector<unsigned char> cb(static_cast<size_t>(codedWidth / 2) * (codedHeight / 2));
  std::vector<unsigned char> cr(cb.size());
  for (int frame = 0; ok && frame < frames; ++frame) {
    Paint(frame, frames, codedWidth, codedHeight, y, cb, cr);
    th_ycbcr_buffer planes;
    planes[0] = {codedWidth, codedHeight, codedWidth, y.data()};
    planes[1] = {codedWidth / 2, codedHeight / 2, codedWidth / 2, cb.data()};
    planes[2] = {codedWidth / 2, codedHeight / 2, codedWidth / 2, cr.data()};
    ok = th_encode_ycbcr_in(encoder, planes) == 0;
    const int last = frame == frames - 1 ? 1 : 0;
    while (ok && th_encode_packetout(encoder, last, &packet) > 0) ok = ogg_stream_packetin(&stream, &packet) == 0;
    ok = ok && WritePages(stream, out, false);
  }
  ok = ok && WritePages(stream, out, true);
  ogg_stream_clear(&stream);
  th_encode_free(encoder);
  ok = std::fclose(out) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return Fail("cannot write " + path);
  }
  return 0;
}
