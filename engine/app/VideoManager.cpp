// Video playback: the catalogue, the open videos and the Ogg Theora decoder.
#include "engine/app/VideoManager.h"

#include <ogg/ogg.h>
#include <theora/theora.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/app/Application.h"
#include "engine/core/Log.h"
#include "engine/core/Timer.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/file/XmlFile.h"
#include "sound/ISound.h"

namespace tln {

namespace {

const char kSource[] = ".\\tlnapp\\video";

void LogInfo(unsigned line, const CStr& text) { KernelLog(kSource, line, text.c_str(), kLogInfo); }

constexpr unsigned kChunkSize = 8192;

VideoClock g_clock = nullptr;

// Never reused, so an event of a closed video never names a later one.
std::atomic<intptr_t> g_nextEventId{1};

}  // namespace

// ---- clock, sound and tables ---------------------------------------------------------------

unsigned KernelVideoClock() {
  // Without a kernel or timer the time reads as 0.
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  if (!timer) return 0;
  const double ms = timer->GetCurTimeUnscaled();
  // The negated test catches NaN as well as negative times. Together with the upper bound it keeps
  // the cast below in range, since converting an out-of-range double to unsigned is undefined.
  if (!(ms >= 0.0)) return 0;
  if (ms >= static_cast<double>(UINT_MAX)) return UINT_MAX;
  return static_cast<unsigned>(ms);
}

void SetVideoClock(VideoClock clock) { g_clock = clock; }

unsigned VideoClockNow() { return g_clock ? g_clock() : KernelVideoClock(); }

snd::ISound* VideoSound() { return g_App ? g_App->GetSound() : nullptr; }

// The lambda runs once, on the first call, and later calls return the same tables. An entry is the
// chroma distance from 128 times a coefficient, in 16.16 form. V = 255 gives 127 * 1.371 =
// 174.117, which becomes 174 after the shift by 16. V = 0 gives -175.488, and the shift rounds
// down to -176.
const YuvTables& BuildYuvTables() {
  static const YuvTables tables = [] {
    YuvTables t{};
    for (int i = 0; i < 256; ++i) {
      const float d = static_cast<float>((i - 128) * 65536);
      t.redFromV[i] = static_cast<int>(d * 1.371000051498413f);
      t.greenFromV[i] = static_cast<int>(d * 0.6980000138282776f);
      t.greenFromU[i] = static_cast<int>(d * 0.335999995470047f);
      t.blueFromU[i] = static_cast<int>(d * 1.7319999933242798f);
    }
    return t;
  }();
  return tables;
}

// ---- the video file ------------------------------------------------------------------------

IVideoFile::IVideoFile() : m_eventId(g_nextEventId.fetch_add(1)) {}

// What is initialised is tracked one state at a time, so that closing clears exactly that.
struct VideoFile::Codec {
  ogg_sync_state sync{};
  // Page and packet are scratch space refilled by each read. The packet's data points into stream
  // memory, so it has to be used before the next page or packet is pulled.
  ogg_page page{};
  ogg_packet packet{};
  ogg_stream_state theoraStream{};
  theora_comment comment{};
  theora_info info{};
  theora_state decoder{};
  // The plane pointers refer to the decoder's own buffers, so a picture has to be converted before
  // the next packet goes in.
  yuv_buffer image{};
  bool syncInit = false;
  bool infoInit = false;
  bool streamInit = false;
  bool decoderInit = false;
  bool scanDone = false;
  // Theora header packets accepted so far: 0 while no stream is chosen, 1 after the scan finds
  // one, 3 when decoding can be set up.
  int headers = 0;

  ~Codec() { Clear(); }
  // The decoder goes first because it was initialised from info, which is cleared after it. Each
  // flag drops as its state is released, so a second call does nothing; that matters because Close
  // calls this and the destructor then calls it again.
  void Clear() {
    if (decoderInit) theora_clear(&decoder);
    decoderInit = false;
    if (infoInit) {
      theora_comment_clear(&comment);
      theora_info_clear(&info);
    }
    infoInit = false;
    if (streamInit) ogg_stream_clear(&theoraStream);
    streamInit = false;
    headers = 0;
    if (syncInit) ogg_sync_clear(&sync);
    syncInit = false;
  }
};

VideoFile::VideoFile() = default;

VideoFile::~VideoFile() { Close(); }

// Moves the next piece of the file into the sync buffer, from which ogg_sync_pageout cuts pages.
// Callers take 0 as the end of the file.
unsigned VideoFile::ReadChunk() {
  if (!m_stream || !m_codec) return 0;
  char* buffer = ogg_sync_buffer(&m_codec->sync, kChunkSize);
  if (!buffer) return 0;
  const unsigned read = m_stream->Read(buffer, kChunkSize);
  // The count given to ogg_sync_wrote must not exceed the size requested from ogg_sync_buffer, so
  // a larger result from the stream is capped.
  const unsigned count = read > kChunkSize ? kChunkSize : read;
  ogg_sync_wrote(&m_codec->sync, static_cast<long>(count));
  return count;
}

// Opens the stream, reads the three Theora headers, checks the sizes they state and only then
// starts the decoder. Nothing is decoded yet; Play or Prefetch fills the queue. A failure past the
// file open goes through Close, which leaves the object ready for another Open.
bool VideoFile::Open(const CStr& fileName) {
  if (m_open) Close();
  LogInfo(__LINE__, CStr("Video: OpenFile( \"") + fileName + "\")");
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  fs::FileStream* stream = files ? files->CreateStream() : nullptr;
  // Until it is stored in m_stream the stream belongs to this function, so this failure path
  // deletes it itself.
  if (!stream || !stream->Open(fileName, fs::FileStream::kModeRead)) {
    LogInfo(__LINE__, CStr("Can't open file: ") + fileName);
    delete stream;
    return false;
  }
  m_stream = stream;
  m_fileName = fileName;
  // The cue is reset here, so SetSound has to follow Open; VideoMan::OpenFile keeps that order.
  m_cue = -1;
  m_channel = -1;
  m_conversion = 1;
  m_alpha = 255;
  // Set before the headers are read because Close skips the release of stream and codec while
  // m_open is false. The failure paths below depend on it.
  m_open = true;
  m_codec = std::make_unique<Codec>();
  Codec& c = *m_codec;
  ogg_sync_init(&c.sync);
  c.syncInit = true;
  theora_comment_init(&c.comment);
  theora_info_init(&c.info);
  c.infoInit = true;
  if (!ReadHeaders()) {
    Close();
    return false;
  }

  const theora_info& info = c.info;
  // This bounds the memory of a frame too: at 8192 x 8192, 4 bytes a pixel come to 268435456
  // bytes.
  if (info.frame_width > kMaxVideoSide || info.frame_height > kMaxVideoSide) {
    LogInfo(__LINE__, FormatStr("Video: the picture of %u x %u is larger than %u x %u: ", info.frame_width,
                                info.frame_height, kMaxVideoSide, kMaxVideoSide) +
                          fileName);
    Close();
    return false;
  }
  // The coded frame exceeds the picture only by its offset (under 256) and the rounding to whole
  // macroblocks; a larger one would only make the decoder allocate planes nobody shows.
  constexpr unsigned kMaxCodedSide = kMaxVideoSide + 256;
  if (info.width > kMaxCodedSide || info.height > kMaxCodedSide) {
    LogInfo(__LINE__, FormatStr("Video: the coded frame of %u x %u is larger than %u x %u: ", info.width,
                                info.height, kMaxCodedSide, kMaxCodedSide) +
                          fileName);
    Close();
    return false;
  }
  // The picture must lie inside the coded frame, or decoding would read outside the planes.
  if (static_cast<uint64_t>(info.offset_x) + info.frame_width > info.width ||
      static_cast<uint64_t>(info.offset_y) + info.frame_height > info.height) {
    LogInfo(__LINE__, CStr("Video: the picture lies outside the coded frame: ") + fileName);
    Close();
    return false;
  }
  if (theora_decode_init(&c.decoder, &c.info) != 0) {
    LogInfo(__LINE__, CStr("Error init Theora decoder!"));
    Close();
    return false;
  }
  // Set only after theora_decode_init succeeded, so that Clear never passes theora_clear a decoder
  // that was not set up.
  c.decoderInit = true;

  // The size shown is that of the picture, not of the coded frame, which is rounded to macroblocks
  // of 16: a 1920 x 1080 picture is typically coded as 1920 x 1088.
  m_info.width = info.frame_width;
  m_info.height = info.frame_height;
  const unsigned numerator = info.fps_numerator;
  const unsigned denominator = info.fps_denominator;
  // A zero term gives no rate rather than a division by zero.
  m_info.fps = denominator != 0 ? static_cast<float>(numerator) / static_cast<float>(denominator) : 0.0f;
  // 30000 / 1001 gives about 29.97 frames a second and 0.0334 seconds a frame. A zero numerator
  // gives 0 for both.
  m_info.secondsPerFrame = m_info.fps > 0.0f ? 1.0f / m_info.fps : 0.0f;
  return true;
}

// Works in two phases. The first looks through the opening pages of the logical streams, which Ogg
// places ahead of all data pages, and picks the Theora stream. The second pulls the two remaining
// headers from it. Needs the sync, comment and info states that Open initialises.
bool VideoFile::ReadHeaders() {
  Codec& c = *m_codec;
  // The first page of each logical stream: the first one whose first packet is a Theora
  // header becomes the video's stream.
  while (!c.scanDone) {
    if (ReadChunk() == 0) break;
    while (ogg_sync_pageout(&c.sync, &c.page) > 0) {
      if (ogg_page_bos(&c.page)) {
        // A trial stream with the page's serial number is needed to extract the first packet and
        // see what it holds.
        ogg_stream_state test{};
        ogg_stream_init(&test, ogg_page_serialno(&c.page));
        ogg_stream_pagein(&test, &c.page);
        const bool packet = ogg_stream_packetout(&test, &c.packet) == 1;
        // Once a stream is chosen the first test fails, so a second Theora stream cannot overwrite
        // the info already read.
        if (c.headers == 0 && packet && theora_decode_header(&c.info, &c.comment, &c.packet) >= 0) {
          // The copy takes over the buffers test points to, so test must not be cleared on this
          // branch; doing so would free memory theoraStream still uses. Codec::Clear releases it
          // through streamInit.
          std::memcpy(&c.theoraStream, &test, sizeof test);
          c.streamInit = true;
          c.headers = 1;
        } else {
          LogInfo(__LINE__, CStr("Found unknown stream header"));
          ogg_stream_clear(&test);
        }
      } else {
        // The first page that opens no stream ends the scan. It has already left the sync state
        // and may carry the next headers, so it is handed over here or it would be lost.
        if (c.headers > 0) ogg_stream_pagein(&c.theoraStream, &c.page);
        c.scanDone = true;
        break;
      }
    }
  }
  if (c.headers == 0) {
    LogInfo(__LINE__, CStr("Video: no Theora stream in ") + m_fileName);
    return false;
  }

  // The comment and setup headers: pages and chunks are read until both are there, however
  // the file spreads them over its pages; only the end of the file fails.
  while (c.headers < 3) {
    const int got = ogg_stream_packetout(&c.theoraStream, &c.packet);
    // A gap is fatal here, unlike in NextPacket, because the decoder cannot be set up with a
    // header missing.
    if (got < 0 || (got > 0 && theora_decode_header(&c.info, &c.comment, &c.packet) < 0)) {
      LogInfo(__LINE__, FormatStr("Error parsing Theora stream headers %i; corrupt stream?", c.headers + 1));
      return false;
    }
    if (got > 0) {
      ++c.headers;
      continue;
    }
    if (ogg_sync_pageout(&c.sync, &c.page) > 0) {
      // ogg_stream_pagein refuses pages with another serial number, so pages of other streams in
      // the file, such as audio, drop out here without a test.
      ogg_stream_pagein(&c.theoraStream, &c.page);
    } else if (ReadChunk() == 0) {
      LogInfo(__LINE__, FormatStr("Error parsing Theora stream headers %i; the file ends: ", c.headers + 1) +
                            m_fileName);
      return false;
    }
  }
  return true;
}

bool VideoFile::GetInfo(VideoInfo* info) {
  if (!info) return false;
  *info = m_info;
  return true;
}

// Leaves the next packet of the Theora stream in the codec's packet. It tries the cheapest source
// first: packets already assembled, then pages already buffered, then a new chunk of the file.
// False means that no further chunk could be read.
bool VideoFile::NextPacket() {
  Codec& c = *m_codec;
  for (;;) {
    const int got = ogg_stream_packetout(&c.theoraStream, &c.packet);
    if (got > 0) return true;
    // A hole in the stream (got < 0) is skipped: the next packet follows it.
    if (got < 0) continue;
    // Pages already read come first: a small file is read whole with its headers, and its
    // frames must not wait for a chunk that never comes.
    if (ogg_sync_pageout(&c.sync, &c.page) > 0) {
      ogg_stream_pagein(&c.theoraStream, &c.page);
      continue;
    }
    if (ReadChunk() == 0) return false;
  }
}

namespace {

// The milliseconds of a time in seconds, truncated; out-of-range and NaN times saturate.
int FrameMs(float seconds) {
  const float ms = seconds * 1000.0f;
  if (!(ms == ms)) return 0;
  if (ms >= 2147483520.0f) return INT_MAX;
  if (ms <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(ms);
}

// One row of plane data: the stride may be negative (rows stored bottom up).
inline const unsigned char* Row(const unsigned char* plane, int stride, unsigned row) {
  return plane + static_cast<ptrdiff_t>(row) * stride;
}

}  // namespace

namespace {

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// memcpy because the output bytes need not be aligned for a 32-bit store. The pixel's low byte
// lands first on a little-endian machine.
inline void Put(uint8_t* out, uint32_t pixel) { std::memcpy(out, &pixel, sizeof pixel); }

// The colour conversion of one row. Since Y' = Y << 16 is a whole multiple of 65536,
// (Y' + term) >> 16 equals Y + (term >> 16): each chroma sample gives three small offsets, and
// a pixel's channel is its luma plus the offset, clamped. The offsets of the row's pixels are
// kept while the chroma row stays the same (two luma rows of 4:2:0 share one).
class RowConverter {
 public:
  // Offsets fills the three arrays and Convert reads them, so neither may be given a width above
  // this one.
  explicit RowConverter(unsigned width) : m_blue(width), m_green(width), m_red(width) {}

  // Spreads the chroma row over the pixels of the picture, starting at column offsetX of the coded
  // frame. With offsetX 3, shiftX 1 and width 4, pixel 0 takes sample 1, pixels 1 and 2 take
  // sample 2, and pixel 3 takes sample 3.
  void Offsets(const unsigned char* uRow, const unsigned char* vRow, unsigned offsetX, unsigned shiftX,
               unsigned width) {
    const YuvTables& t = BuildYuvTables();
    const auto sample = [&](unsigned cx, unsigned x, unsigned count) {
      const int u = uRow[cx];
      const int v = vRow[cx];
      const auto blue = static_cast<int16_t>(t.blueFromU[u] >> 16);
      // Both green terms are added before the shift, so the sum is rounded once. All three offsets
      // lie between -222 and 219 and fit 16 bits easily.
      const auto green = static_cast<int16_t>((-t.greenFromU[u] - t.greenFromV[v]) >> 16);
      const auto red = static_cast<int16_t>(t.redFromV[v] >> 16);
      for (unsigned i = 0; i < count; ++i) {
        m_blue[x + i] = blue;
        m_green[x + i] = green;
        m_red[x + i] = red;
      }
    };
    if (shiftX == 0) {
      for (unsigned x = 0; x < width; ++x) sample(offsetX + x, x, 1);
      return;
    }
    // Two pixels a chroma sample; a picture starting at an odd column starts with one.
    unsigned x = 0;
    if (width > 0 && (offsetX & 1u)) {
      sample(offsetX >> 1, 0, 1);
      x = 1;
    }
    for (; x + 2 <= width; x += 2) sample((offsetX + x) >> 1, x, 2);
    if (x < width) sample((offsetX + x) >> 1, x, 1);
  }

  // Uses the offsets of the last Offsets call. The vector loop and the scalar loop give the same
  // bytes: blue, green, red, alpha.
  void Convert(const unsigned char* yRow, unsigned width, uint8_t alpha, uint8_t* out) const {
    unsigned x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
    // Runs only while 16 whole pixels remain, so it neither reads nor writes past the row. At
    // width 20 it handles 16 pixels and leaves 4 to the scalar loop.
    for (; x + 16 <= width; x += 16) {
      const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yRow + x));
      const __m128i lo = _mm_unpacklo_epi8(luma, zero);
      const __m128i hi = _mm_unpackhi_epi8(luma, zero);
      const auto channel = [&](const int16_t* off) {
        const __m128i o0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(off + x));
        const __m128i o1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(off + x + 8));
        // Luma plus offset stays between -222 and 474, so the 16-bit sums cannot overflow. The
        // unsigned saturating pack then clamps them to 0..255 exactly as Clamp255 does.
        return _mm_packus_epi16(_mm_add_epi16(lo, o0), _mm_add_epi16(hi, o1));
      };
      const __m128i b = channel(m_blue.data());
      const __m128i g = channel(m_green.data());
      const __m128i r = channel(m_red.data());
      // Interleaving bytes gives blue-green and red-alpha pairs; interleaving those pairs as
      // 16-bit units gives complete four-byte pixels in order.
      const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
      const __m128i raLo = _mm_unpacklo_epi8(r, a), raHi = _mm_unpackhi_epi8(r, a);
      uint8_t* o = out + 4 * static_cast<size_t>(x);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(bgLo, raLo));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(bgLo, raLo));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_unpacklo_epi16(bgHi, raHi));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm_unpackhi_epi16(bgHi, raHi));
    }
#endif
    for (; x < width; ++x) {
      const int luma = yRow[x];
      uint8_t* o = out + 4 * static_cast<size_t>(x);
      o[0] = Clamp255(luma + m_blue[x]);
      o[1] = Clamp255(luma + m_green[x]);
      o[2] = Clamp255(luma + m_red[x]);
      o[3] = alpha;
    }
  }

 private:
  std::vector<int16_t> m_blue, m_green, m_red;
};

// The picture region of the decoded planes into 4 bytes a pixel.
void ConvertPicture(const yuv_buffer& img, unsigned offsetX, unsigned offsetY, unsigned width, unsigned height,
                    unsigned shiftX, unsigned shiftY, int mode, uint8_t alphaByte, uint8_t* out) {
  const uint32_t alpha = static_cast<uint32_t>(alphaByte) << 24;
  // Only mode 1 uses the offsets, so the other modes allocate no room for them.
  RowConverter converter(mode == 1 ? width : 0);
  // A value no real chroma row reaches, so the first row always computes its offsets.
  unsigned convertedChromaRow = ~0u;
  for (unsigned y = 0; y < height; ++y) {
    // Only the luma pointer is advanced by offsetX. The chroma index has to be taken from the sum
    // (offsetX + x) >> shiftX, because shifting the parts separately goes wrong when both are odd:
    // columns 1 + 1 belong to sample 1, not 0.
    const unsigned char* const yRow = Row(img.y, img.y_stride, offsetY + y) + offsetX;
    const unsigned chromaRow = (offsetY + y) >> shiftY;
    const unsigned char* const uRow = Row(img.u, img.uv_stride, chromaRow);
    const unsigned char* const vRow = Row(img.v, img.uv_stride, chromaRow);
    uint8_t* const row = out + static_cast<size_t>(y) * width * 4;
    if (mode == 0) {
      for (unsigned x = 0; x < width; ++x) {
        const unsigned cx = (offsetX + x) >> shiftX;
        Put(row + 4 * static_cast<size_t>(x),
            yRow[x] | static_cast<uint32_t>(uRow[cx]) << 8 | static_cast<uint32_t>(vRow[cx]) << 16 | alpha);
      }
    } else if (mode == 1) {
      if (chromaRow != convertedChromaRow) {
        converter.Offsets(uRow, vRow, offsetX, shiftX, width);
        convertedChromaRow = chromaRow;
      }
      converter.Convert(yRow, width, alphaByte, row);
    } else {
      for (unsigned x = 0; x < width; ++x) {
        const uint32_t grey = yRow[x];
        Put(row + 4 * static_cast<size_t>(x), grey | grey << 8 | grey << 16 | alpha);
      }
    }
  }
}

}  // namespace

// Takes one packet through the decoder and returns a frame that owns its pixels. Null ends the
// decoding loops of Update and Prefetch, whether the stream ran out or a step failed.
std::unique_ptr<VideoFrame> VideoFile::DecodeFrame() {
  if (!m_open || !m_codec || m_codec->headers == 0 || !m_codec->decoderInit) return nullptr;
  Codec& c = *m_codec;
  if (!NextPacket()) return nullptr;
  if (theora_decode_packetin(&c.decoder, &c.packet) != 0) {
    LogInfo(__LINE__, CStr("Error decode frame!"));
    return nullptr;
  }
  const float seconds = static_cast<float>(theora_granule_time(&c.decoder, c.decoder.granulepos));
  if (theora_decode_YUVout(&c.decoder, &c.image) != 0) {
    LogInfo(__LINE__, CStr("Error decode frame!"));
    return nullptr;
  }

  const yuv_buffer& img = c.image;
  const unsigned width = m_info.width;
  const unsigned height = m_info.height;
  const unsigned offsetX = c.info.offset_x;
  const unsigned offsetY = c.info.offset_y;
  // Chroma planes as wide or as high as the luma plane are not subsampled in that direction
  // (4:2:2, 4:4:4).
  const unsigned shiftX = img.uv_width < img.y_width ? 1 : 0;
  const unsigned shiftY = img.uv_height < img.y_height ? 1 : 0;
  // The planes delivered are checked again before any pointer arithmetic. Signs are tested before
  // the casts to unsigned, and the sums are 64-bit so they cannot wrap. The chroma test concerns
  // the last pixel: at width 321 without an offset it uses sample 320 >> 1 = 160, so 161 samples
  // are needed.
  const bool fits = img.y && img.u && img.v && img.y_width >= 0 && img.y_height >= 0 && img.uv_width >= 0 &&
                    img.uv_height >= 0 && static_cast<uint64_t>(offsetX) + width <= static_cast<unsigned>(img.y_width) &&
                    static_cast<uint64_t>(offsetY) + height <= static_cast<unsigned>(img.y_height) &&
                    (width == 0 || ((offsetX + width - 1) >> shiftX) < static_cast<unsigned>(img.uv_width)) &&
                    (height == 0 || ((offsetY + height - 1) >> shiftY) < static_cast<unsigned>(img.uv_height));
  if (!fits) {
    LogInfo(__LINE__, CStr("Error decode frame!"));
    return nullptr;
  }

  auto frame = std::make_unique<VideoFrame>();
  frame->time = FrameMs(seconds);
  frame->byteCount = static_cast<size_t>(width) * height * 4;
  // At least one byte is allocated, so an empty picture still has a non-null pointer and null from
  // GetFrame keeps meaning that there is no frame.
  frame->pixels.reset(new (std::nothrow) uint8_t[frame->byteCount == 0 ? 1 : frame->byteCount]);
  if (!frame->pixels) {
    LogInfo(__LINE__, FormatStr("Video: no memory for a frame of %zu bytes: ", frame->byteCount) + m_fileName);
    return nullptr;
  }

  // Mode and alpha are applied here, at decoding. A later SetConversion or SetAlpha leaves frames
  // already queued as they are.
  ConvertPicture(img, offsetX, offsetY, width, height, shiftX, shiftY, m_conversion, m_alpha, frame->pixels.get());
  return frame;
}

// Passes the event number rather than a pointer, so a handler that runs after the video was closed
// finds nothing instead of touching freed memory.
void VideoFile::Post(int type) {
  if (g_App) g_App->PostEvent(type, GetEventId(), 0, 0, 0, m_fileName);
}

// start is a time on the playback clock and must not be 0, because a zero m_startTime means not
// playing. Play does not rewind the file: decoding goes on from where it had got to.
bool VideoFile::Play(unsigned start) {
  if (!m_open) return false;
  m_channel = -1;
  if (m_cue != -1) {
    // Picture and sound begin together: the sound's start-up time moves the picture's start.
    const unsigned t0 = VideoClockNow();
    if (snd::ISound* sound = VideoSound()) m_channel = sound->Play(m_cue, 3, false, 1);
    const unsigned t1 = VideoClockNow();
    // If starting the sound takes 40 ms, a start of 1000 becomes 1040. The unsigned difference
    // stays right even when the clock wraps between the readings.
    start += t1 - t0;
  }
  m_startTime = start;
  Post(kEventVideoStarted);
  // Called with the start time itself, so the elapsed time is 0 and a first frame is decoded at
  // once if none is queued.
  Update(start, 0);
  return true;
}

// Ends playback but keeps the file, the decoder and the queued frames; releasing those is left to
// Close. The finished event is posted on every call, playing or not.
void VideoFile::Stop() {
  m_startTime = 0;
  if (snd::ISound* sound = VideoSound()) sound->Stop(m_channel);
  Post(kEventVideoFinished);
}

// Removes frames whose time has passed, which leaves the due frame at the front. With a start of
// 1000 and now 1100, elapsed is 100: frames at 40 and 80 go, and one at 100 or 120 stays. Before
// the start nothing is dropped.
void VideoFile::DropLate(unsigned now) {
  if (m_startTime == 0 || now < m_startTime) return;
  const int64_t elapsed = static_cast<int64_t>(now) - m_startTime;
  while (!m_queue.empty() && m_queue.front()->time < elapsed) m_queue.pop_front();
}

// Makes sure one due or future frame is queued, and decodes only when dropping the late ones has
// emptied the queue. Building a longer queue is left to Prefetch.
void VideoFile::Update(unsigned now, int /*count*/) {
  if (m_startTime == 0 || now < m_startTime) return;
  const int64_t elapsed = static_cast<int64_t>(now) - m_startTime;
  DropLate(now);
  if (!m_queue.empty()) return;
  // Late frames are decoded and dropped until one is due or the stream ends.
  while (std::unique_ptr<VideoFrame> frame = DecodeFrame()) {
    // Every packet still has to pass through the decoder, since Theora frames build on earlier
    // ones; only the late result is thrown away.
    if (frame->time < elapsed) continue;
    m_queue.push_back(std::move(frame));
    break;
  }
}

// Fills the queue up to count frames. Unlike Update it also works before the start time is
// reached, and it queues frames without comparing their times; late ones go at the next DropLate.
void VideoFile::Prefetch(unsigned now, int count) {
  if (m_startTime == 0) return;
  DropLate(now);
  // The size is compared as a signed value, so a negative count decodes nothing instead of turning
  // into a huge unsigned number.
  while (static_cast<int64_t>(m_queue.size()) < count) {
    std::unique_ptr<VideoFrame> frame = DecodeFrame();
    if (!frame) break;
    m_queue.push_back(std::move(frame));
  }
}

// While playing, it returns the front frame after dropping late ones, and decodes if the queue is
// empty. The pixels stay owned by the queue, so a later call that drops the frame frees them.
const uint8_t* VideoFile::GetFrame(unsigned now) {
  if (m_startTime != 0 && now >= m_startTime) {
    DropLate(now);
    if (!m_queue.empty()) return m_queue.front()->pixels.get();
    Update(now, 0);
    if (!m_queue.empty()) return m_queue.front()->pixels.get();
    // Nothing more to show: the video has ended.
    Stop();
    return nullptr;
  }
  // Not playing, or not yet at the start time: a frame left in the queue is shown without dropping
  // or decoding anything.
  return m_queue.empty() ? nullptr : m_queue.front()->pixels.get();
}

// Can be called repeatedly: once m_open is false only the queue is cleared. It posts no finished
// event, so code waiting for one has to call Stop first.
void VideoFile::Close() {
  m_queue.clear();
  if (!m_open) return;
  if (m_codec) m_codec->Clear();
  m_codec.reset();
  if (m_stream) m_stream->Close();
  delete m_stream;
  m_stream = nullptr;
  m_startTime = 0;
  if (m_cue != -1) {
    // The cue was handed over by SetSound, and this is where it is given back; resetting it to -1
    // prevents a second release.
    if (snd::ISound* sound = VideoSound()) sound->ReleaseCue(m_cue);
    m_cue = -1;
  }
  m_open = false;
}

// ---- the manager ---------------------------------------------------------------------------

VideoMan::~VideoMan() { CloseAll(); }

namespace {

float CatalogueAspect(const char* text) {
  if (!text) return kDefaultVideoAspect;
  const double value = tln::str_detail::StrToDouble(text);
  // Missing, non-numeric, zero, negative or infinite aspects fall back to the default. The bound
  // 3.4e38 lies just under the largest float, so the cast stays finite.
  if (!std::isfinite(value) || !(value > 0.0) || value > 3.4e38) return kDefaultVideoAspect;
  return static_cast<float>(value);
}

}  // namespace

void VideoMan::Init() {
  // Built up front so that the first converted frame does not have to wait for the tables.
  BuildYuvTables();
  m_catalogue.clear();
  const CStr fileName(kCatalogue);
  CStr error;
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(fileName, &error, true));
  if (!xml) {
    LogInfo(__LINE__, CStr("Can't init video manager from ") + fileName + " (" + error + ")");
    return;
  }
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  ref_ptr<cmn::XmlNode> item(xml->CreateNode(0, nullptr));
  if (!root || !item || !xml->FirstChild(root.get(), "Video")) {
    LogInfo(__LINE__, CStr("Can't find root node in ") + fileName);
    return;
  }
  // The same node object serves as a cursor: each step refills item with the next sibling.
  for (bool more = root->FirstChild(item.get(), "Item"); more; more = item->NextSibling(item.get(), "Item")) {
    VideoRecord record;
    record.videoFile = CStr(item->GetAttribute("videoFile"));
    const char* name = item->GetAttribute("name");
    record.name = name ? CStr(name) : record.videoFile;
    // An entry needs a name or a video file; with only the file, the file name serves as the name.
    if (!name && !item->GetAttribute("videoFile")) continue;
    record.soundFile = CStr(item->GetAttribute("soundFile"));
    record.description = CStr(item->GetAttribute("diz"));
    record.aspect = CatalogueAspect(item->GetAttribute("aspect"));
    bool replaced = false;
    for (VideoRecord& entry : m_catalogue) {
      if (entry.name == record.name) {
        // A later item of the same name takes over the earlier one's place, so names stay unique
        // and OpenVideo has at most one match.
        entry = record;
        replaced = true;
        break;
      }
    }
    if (!replaced) m_catalogue.push_back(record);
  }
}

IVideoFile* VideoMan::OpenVideo(const CStr& name) {
  for (const VideoRecord& entry : m_catalogue) {
    if (entry.name == name) return OpenFile(entry.videoFile, entry.soundFile, entry.aspect);
  }
  return nullptr;
}

// The video joins the list only after a successful Open, so the list never holds one that failed.
IVideoFile* VideoMan::OpenFile(const CStr& file, const CStr& sound, float aspect) {
  auto* video = new (std::nothrow) VideoFile();
  if (!video) return nullptr;
  if (!video->Open(file)) {
    delete video;
    return nullptr;
  }
  if (!sound.IsEmpty()) {
    // Comes after Open, which resets the cue. Without a sound interface the video keeps cue -1 and
    // plays silently.
    if (snd::ISound* plugin = VideoSound()) video->SetSound(plugin->AddSound(sound, 2, 1, 128, 0));
  }
  video->SetAspect(aspect);
  m_videos.push_back(video);
  return video;
}

// The pointer is looked up by value before it is used, so one that is not in the list is ignored
// and not dereferenced.
void VideoMan::CloseVideo(IVideoFile* video) {
  if (!video) return;
  for (auto it = m_videos.begin(); it != m_videos.end(); ++it) {
    if (*it == video) {
      // The iterator is invalid after the erase, which is why the function returns straight from
      // the loop.
      m_videos.erase(it);
      video->Close();
      delete video;
      return;
    }
  }
}

// Deletes every video, so pointers handed out by OpenVideo and OpenFile are dead afterwards.
void VideoMan::CloseAll() {
  for (IVideoFile* video : m_videos) {
    video->Close();
    delete video;
  }
  m_videos.clear();
}

void VideoMan::UpdateAll(unsigned now, int count) {
  ++m_updates;
  m_lastCount = count;
  for (IVideoFile* video : m_videos) video->Update(now, count);
}

// Returns null once the video has been closed, which is how a handler recognises an event that
// arrives too late.
IVideoFile* VideoMan::FindVideo(intptr_t eventId) const {
  for (IVideoFile* video : m_videos) {
    if (video->GetEventId() == eventId) return video;
  }
  return nullptr;
}

}  // namespace tln
