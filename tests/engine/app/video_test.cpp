/*
 * Tests the video manager and the video file class end to end: reading the catalogue, opening Ogg
 * Theora files, decoding frames to four-byte pixels, and playing them on a clock with sound and
 * events. Input comes from clips that a script makes with ffmpeg, and from copies of them that
 * Repage takes apart and writes again with edited headers or smaller pages. The fixture installs a
 * hand-driven clock, an application and a recording sound through globals, so a case sets the time
 * itself and then reads back the posted events and the sound calls. Decoded pixels are compared
 * byte by byte with ffmpeg's raw output.
 */
#include "engine/app/VideoManager.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Kernel.h"
#include "engine/app/Application.h"
#include "engine/core/AppEvent.h"
#include "tests/support/file_read.h"
#include "tests/support/log_read.h"
#include "tests/support/recording_sound.h"
#include "tests/support/temp_folder.h"

namespace {

using tln::IVideoFile;
using tln::VideoFile;
using tln::VideoInfo;
using tln::VideoMan;

// ---- fixtures ------------------------------------------------------------------------------

// The fixtures ffmpeg makes, once per build folder (see tests/data/video/make_fixtures.sh).
const std::string& FixtureDir() {
  // The script runs on the first call in the process and the result is kept. A non-zero exit
  // status gives an empty string, which VideoTest::SetUp turns into a failure before a case builds
  // a path from it.
  static const std::string dir = [] {
    const std::string script = tln_test::DataPath("video/make_fixtures.sh");
    const std::string out = std::filesystem::absolute("video-fixtures").string();
    const std::string command = "sh '" + script + "' '" + out + "'";
    return std::system(command.c_str()) == 0 ? out : std::string();
  }();
  return dir;
}

std::string FixturePath(const std::string& file) { return FixtureDir() + "/" + file; }
// Absolute paths on disk are handed to the engine with a leading colon. The catalogue case writes
// the same colon into its videoFile attribute.
CStr DiskName(const std::string& path) { return CStr((":" + path).c_str()); }
CStr Fixture(const std::string& file) { return DiskName(FixturePath(file)); }

// Rewrites an Ogg file packet by packet: every logical stream's packets go through edit (which
// may change them) and come out on pages of at most segmentsPerPage lacing segments (255 bytes
// each), so that with few segments a header spreads over many pages.
using PacketEdit = std::function<void(int index, std::string& packet)>;
// The whole file goes into one sync buffer, is split into packets by libogg, and is written out
// again by hand. Every packet starts a page of its own. segmentsPerPage must be 1 to 255: with 0
// the page loop would take no bytes and not end, and above 255 the count would not fit its one
// header byte.
std::string Repage(const std::string& bytes, int segmentsPerPage, const PacketEdit& edit = nullptr) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));
  struct Stream {
    int serial;
    ogg_stream_state in;
    int packets = 0;
    long pages = 0;
  };
  std::vector<std::unique_ptr<Stream>> streams;
  std::string result;
  // One page: the header, the lacing values and the body, with its checksum.
  const auto writePage = [&](Stream& s, const std::vector<unsigned char>& lacing, const std::string& body,
                             bool continued, bool first, bool last, int64_t granule) {
    // 27 bytes is the fixed part of an Ogg page header. The version byte stays 0, and so do the
    // four checksum bytes at 22 to 25 until the checksum is set; the lacing values follow from
    // byte 27.
    std::string header(27, '\0');
    std::memcpy(header.data(), "OggS", 4);
    // Ogg's page flags: 1 for a page that goes on with a packet begun earlier, 2 for the first
    // page of a stream, 4 for its last.
    header[5] = static_cast<char>((continued ? 1 : 0) | (first ? 2 : 0) | (last ? 4 : 0));
    // Ogg stores its numbers low byte first. The cast to unsigned makes a granule position of -1
    // come out as eight 0xff bytes, the mark of a page on which no packet ends.
    for (int i = 0; i < 8; ++i) header[6 + i] = static_cast<char>(static_cast<uint64_t>(granule) >> (8 * i));
    for (int i = 0; i < 4; ++i) header[14 + i] = static_cast<char>(static_cast<uint32_t>(s.serial) >> (8 * i));
    for (int i = 0; i < 4; ++i) header[18 + i] = static_cast<char>(static_cast<uint32_t>(s.pages) >> (8 * i));
    header[26] = static_cast<char>(lacing.size());
    header.append(reinterpret_cast<const char*>(lacing.data()), lacing.size());
    ogg_page page;
    page.header = reinterpret_cast<unsigned char*>(header.data());
    page.header_len = static_cast<long>(header.size());
    std::string copy = body;
    page.body = reinterpret_cast<unsigned char*>(copy.data());
    page.body_len = static_cast<long>(copy.size());
    // This has to follow every other change to the header and body, because it sums both. It
    // writes the result into header through page.header, so the string is appended to the result
    // only afterwards.
    ogg_page_checksum_set(&page);
    result += header;
    result += copy;
    ++s.pages;
  };
  ogg_page page;
  // All the bytes are in the buffer already, so any answer but 1 ends the loop; there is no more
  // input to supply.
  while (ogg_sync_pageout(&sync, &page) == 1) {
    const int serial = ogg_page_serialno(&page);
    Stream* s = nullptr;
    for (auto& stream : streams) {
      if (stream->serial == serial) s = stream.get();
    }
    // A serial number not met before starts a stream with its own packet and page counters, so a
    // file with video and sound keeps two separate numberings.
    if (!s) {
      streams.push_back(std::make_unique<Stream>());
      s = streams.back().get();
      s->serial = serial;
      ogg_stream_init(&s->in, serial);
    }
    ogg_stream_pagein(&s->in, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&s->in, &packet) == 1) {
      std::string body(reinterpret_cast<const char*>(packet.packet), static_cast<size_t>(packet.bytes));
      // The index counts within one stream, so the first packet of each stream has index 0. The
      // edit comes before the split into segments and may therefore change the packet's length
      // too.
      if (edit) edit(s->packets, body);
      ++s->packets;
      // The packet's segments, segmentsPerPage to a page; the page where it ends carries its
      // granule position, the others -1.
      size_t offset = 0;
      bool continued = false;
      // A segment below 255 bytes ends the packet. With one segment per page, 600 bytes become
      // pages of 255, 255 and 90. A packet of exactly 510 bytes needs a third segment of length 0,
      // since a closing 255 would mean that more follows.
      for (;;) {
        std::vector<unsigned char> lacing;
        std::string part;
        bool ends = false;
        while (static_cast<int>(lacing.size()) < segmentsPerPage) {
          const size_t n = std::min<size_t>(255, body.size() - offset);
          lacing.push_back(static_cast<unsigned char>(n));
          part.append(body, offset, n);
          offset += n;
          if (n < 255) {
            ends = true;
            break;
          }
        }
        // pages is still 0 for the stream's first page, as writePage raises it at its end. The
        // end-of-stream flag waits for the page that finishes the last packet, even when that
        // packet spreads over several.
        writePage(*s, lacing, part, continued, s->pages == 0, ends && packet.e_o_s, ends ? packet.granulepos : -1);
        if (ends) break;
        continued = true;
      }
    }
  }
  for (auto& stream : streams) ogg_stream_clear(&stream->in);
  ogg_sync_clear(&sync);
  return result;
}

// Big-endian fields of the Theora identification header, by bit offset from its start.
void PutBits(std::string& packet, int bitOffset, int bits, uint32_t value) {
  // The highest bit of the value goes first. Writing 513 (0x0201) as 16 bits at offset 80 sets
  // byte 10 to 2 and byte 11 to 1. Bits outside the range keep their values, and the packet must
  // reach to bitOffset + bits.
  for (int i = 0; i < bits; ++i) {
    const int bit = bitOffset + i;
    const unsigned mask = 0x80u >> (bit & 7);
    auto& byte = reinterpret_cast<unsigned char&>(packet[static_cast<size_t>(bit >> 3)]);
    if ((value >> (bits - 1 - i)) & 1u) byte |= mask;
    else byte &= static_cast<unsigned char>(~mask);
  }
}
// After "\x80theora" and the three version bytes: frame size in macroblocks, picture size,
// picture offset and frame rate.
constexpr int kFmbw = 80, kFmbh = 96, kPicw = 112, kPich = 136, kPicx = 160, kPicy = 168, kFrn = 176, kFrd = 208;

// Only the first packet of a Theora stream is edited: it has a type byte and then "theora". The
// first packet of a stream of another kind passes unchanged. Repage computes new page checksums,
// without which libogg would drop the edited page.
std::string EditIdent(const std::function<void(std::string&)>& edit, const char* source = "plain.ogv") {
  return Repage(tln_test::ReadFile(FixturePath(source)), 255, [&](int index, std::string& packet) {
    if (index == 0 && packet.size() > 7 && packet.compare(1, 6, "theora") == 0) edit(packet);
  });
}

// ---- the clock, the application and the sound ------------------------------------------------

unsigned g_now = 0;
// Time moves only when a case writes g_now, so the results do not depend on the speed of the
// machine.
unsigned DrivenClock() { return g_now; }

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes first because a failed assertion leaves SetUp at once, before the clock and the
    // application are installed.
    ASSERT_FALSE(FixtureDir().empty()) << "the video fixtures could not be made";
    tln::SetVideoClock(&DrivenClock);
    g_now = 0;
    tln::g_App = &m_app;
    m_app.m_sound = &m_sound;
  }
  void TearDown() override {
    // The globals and the sound pointer are cleared here because the fixture's members are
    // destroyed after TearDown; m_sound, declared last, goes before m_app.
    m_app.m_sound = nullptr;
    tln::g_App = nullptr;
    tln::SetVideoClock(nullptr);
  }
  // The events posted since the last call, taken off the ring.
  std::vector<tln::AppEvent> Posted() {
    std::vector<tln::AppEvent> out;
    tln::AppEvent e;
    // Passing true takes each event off the ring, so cases also call Posted just to discard what
    // came before the step they check.
    while (m_app.PeekEvent(e, true)) {
      tln::AppEvent copy;
      copy.CopyFrom(e);
      out.push_back(copy);
    }
    return out;
  }

  tln::Application m_app;
  tln_test::RecordingSound m_sound;
};

// The reference decode of a fixture: planes per frame in ffmpeg's raw layout.
struct Reference {
  int width, height, chromaShiftX, chromaShiftY;
  std::string bytes;
  // Rounds up, so that an odd width keeps a chroma sample for its last column: 321 with a shift of
  // 1 gives 161, as 322 does.
  int ChromaWidth() const { return (width + (1 << chromaShiftX) - 1) >> chromaShiftX; }
  int ChromaHeight() const { return (height + (1 << chromaShiftY) - 1) >> chromaShiftY; }
  // For 320 x 240 with both shifts 1 this is 76800 + 2 * 160 * 120 = 115200 bytes. With both
  // shifts 0 all three planes have the same size.
  size_t FrameSize() const { return static_cast<size_t>(width) * height + 2u * ChromaWidth() * ChromaHeight(); }
  int Frames() const { return static_cast<int>(bytes.size() / FrameSize()); }
  // Y, U, V of a pixel of a frame.
  void Yuv(int frame, int x, int y, int out[3]) const {
    const unsigned char* f = reinterpret_cast<const unsigned char*>(bytes.data()) + FrameSize() * frame;
    const unsigned char* u = f + static_cast<size_t>(width) * height;
    const unsigned char* v = u + static_cast<size_t>(ChromaWidth()) * ChromaHeight();
    // Neighbouring pixels share a chroma sample: with both shifts 1, pixel (5, 3) reads column 2
    // of row 1.
    const size_t c = static_cast<size_t>(y >> chromaShiftY) * ChromaWidth() + (x >> chromaShiftX);
    out[0] = f[static_cast<size_t>(y) * width + x];
    out[1] = u[c];
    out[2] = v[c];
  }
};

// The colour conversion's 16.16 fixed-point arithmetic on one pixel: blue, green, red.
void ToBgr(const int yuv[3], int bgr[3]) {
  // The product is taken in float and then cut to int. The order and the types matter, because the
  // decoded bytes must match exactly. For a V of 228 the red term is about 137.1 in 16.16, so a Y
  // of 100 gives red 237 and a Y of 200 is clamped to 255. Chroma of 128 adds nothing and gives
  // grey.
  const auto term = [](int i, double k) { return static_cast<int>(static_cast<float>((i - 128) * 65536) * static_cast<float>(k)); };
  const int y = yuv[0] << 16;
  const auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  bgr[2] = clamp((y + term(yuv[2], 1.371000051498413)) >> 16);
  bgr[1] = clamp((y - term(yuv[1], 0.335999995470047) - term(yuv[2], 0.6980000138282776)) >> 16);
  bgr[0] = clamp((y + term(yuv[1], 1.7319999933242798)) >> 16);
}

// ---- catalogue -----------------------------------------------------------------------------

// Runs in a folder of its own, where "data/video/video.xml" is the case's catalogue.
class VideoCatalogue : public VideoTest {
 protected:
  void SetUp() override {
    // The base must run before the folder changes: it makes the fixtures on first use, and their
    // folder is resolved against the current directory.
    VideoTest::SetUp();
    ASSERT_FALSE(m_dir.path().empty());
    m_cwd = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.path());
  }
  void TearDown() override {
    // The current directory belongs to the whole process, so it is put back for the cases that
    // follow.
    std::filesystem::current_path(m_cwd);
    VideoTest::TearDown();
  }
  tln_test::TempFolder m_dir{"tln_video_"};
  std::filesystem::path m_cwd;
};

// Equality is exact, also for aspect, so an expected value has to be the very float that the
// catalogue yields.
struct Entry {
  std::string name, videoFile, soundFile, description;
  float aspect;
  bool operator==(const Entry&) const = default;
};
// GoogleTest finds this by its name and argument type, and prints readable entries when two lists
// differ.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << e.name << "|" << e.videoFile << "|" << e.soundFile << "|" << e.description << "|" << e.aspect;
}

TEST_F(VideoCatalogue, ReadsItemsInOrderAndReplacesByName) {
  struct Case {
    const char* what;
    const char* xml;  // null: no file
    std::vector<Entry> entries;
    const char* logLine;
  };
  const float k43 = 1.3333334f;
  // This row reads the sample catalogue itself, so a change to that file's entries needs the same
  // change in the last row of the table.
  const std::string sample = tln_test::ReadFile(tln_test::DataPath("../../sample/data/video/video.xml"));
  ASSERT_FALSE(sample.empty());
  const Case cases[] = {
      {"an item without a name goes under its video file",
       "<Video><Item videoFile='a.ogv' soundFile='s' diz='d' aspect='1.5'/></Video>",
       {{"a.ogv", "a.ogv", "s", "d", 1.5f}}, nullptr},
      {"a later item of the same name replaces the whole entry",
       "<Video><Item name='x' videoFile='a.ogv' soundFile='s' aspect='2'/><Item name='y' videoFile='b.ogv'/>"
       "<Item name='x' videoFile='c.ogv'/></Video>",
       {{"x", "c.ogv", "", "", k43}, {"y", "b.ogv", "", "", k43}}, nullptr},
      {"an item with neither name nor file is skipped",
       "<Video><Item soundFile='s'/><Item name='n'/></Video>", {{"n", "", "", "", k43}}, nullptr},
      {"an aspect that is no positive finite number is 4/3",
       "<Video><Item name='a' aspect='0'/><Item name='b' aspect='-2'/><Item name='c' aspect='nan'/>"
       "<Item name='d' aspect='inf'/><Item name='e' aspect='1e99'/><Item name='f' aspect='x'/></Video>",
       {{"a", "", "", "", k43}, {"b", "", "", "", k43}, {"c", "", "", "", k43}, {"d", "", "", "", k43},
        {"e", "", "", "", k43}, {"f", "", "", "", k43}},
       nullptr},
      {"a missing file leaves the catalogue empty", nullptr, {},
       "Can't init video manager from data/video/video.xml (ReadXmlFile: Cannot open file data/video/video.xml)"},
      {"a file without the root leaves it empty", "<Other><Item name='a'/></Other>", {},
       "Can't find root node in data/video/video.xml"},
      {"a file that does not parse leaves it empty", "<Video><Item", {}, "Can't init video manager from "},
      {"the sample data folder's catalogue: its two start-up clips", sample.c_str(),
       {{"logo_start", "data/video/logo_start.ogv", "", "The start-up logo", k43},
        {"intro", "data/video/intro.ogv", "", "The intro", 1.7777778f}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous row's catalogue; without this, the row with no file would read the one
    // before it. The relative path lies in the case's own folder, which SetUp made current.
    std::filesystem::remove_all("data");
    if (c.xml) tln_test::WriteFile("data/video/video.xml", c.xml);
    tln_test::LogTail log;
    VideoMan man;
    man.Init();
    std::vector<Entry> got;
    for (const tln::VideoRecord& r : man.GetCatalogue()) {
      got.push_back({r.name.c_str(), r.videoFile.c_str(), r.soundFile.c_str(), r.description.c_str(), r.aspect});
    }
    // The order counts as well. A replaced entry keeps its first place: x stays before y but has
    // the later file, no sound and the default aspect. The sample's logo_start before intro shows
    // file order rather than alphabetical order.
    EXPECT_EQ(got, c.entries);
    if (c.logLine) {
      EXPECT_TRUE(log.Has(c.logLine)) << log.Text();
    } else {
      EXPECT_FALSE(log.Has("Can't")) << log.Text();
    }
  }
}

TEST_F(VideoCatalogue, OpensByExactNameWithTheEntrysSoundAndAspect) {
  tln_test::WriteFile("data/video/video.xml", "<Video><Item name='Intro' videoFile=':" + FixturePath("plain.ogv") +
                                                  "' soundFile='intro_voice' aspect='1.75'/>"
                                                  "<Item name='broken' videoFile='missing.ogv'/></Video>");
  // The recording sound answers AddSound with this cue, which the opened video must then report
  // and give back when it is closed.
  m_sound.cueAnswer = 4;
  VideoMan man;
  man.Init();
  // Two ways to get null: names are compared with their case, so "intro" does not find "Intro",
  // and "broken" is in the catalogue but its file cannot be opened. Neither counts as an open
  // video.
  EXPECT_EQ(man.OpenVideo(CStr("intro")), nullptr);
  EXPECT_EQ(man.OpenVideo(CStr("broken")), nullptr);
  EXPECT_EQ(man.GetOpenCount(), 0);
  IVideoFile* video = man.OpenVideo(CStr("Intro"));
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(man.GetOpenCount(), 1);
  VideoInfo info;
  ASSERT_TRUE(video->GetInfo(&info));
  EXPECT_FLOAT_EQ(info.aspect, 1.75f);
  EXPECT_EQ(static_cast<VideoFile*>(video)->GetSoundCue(), 4);
  using Call = tln_test::RecordingSound::Call;
  EXPECT_EQ(m_sound.calls, (std::vector<Call>{{"AddSound", "intro_voice", 2, 1, 128, 0}}));
  man.CloseVideo(video);
  EXPECT_EQ(man.GetOpenCount(), 0);
  EXPECT_EQ(m_sound.calls.back(), (Call{"ReleaseCue", "", 4}));
}

// ---- opening -------------------------------------------------------------------------------

TEST_F(VideoTest, OpenReadsTheHeadersOrRefusesTheFile) {
  tln_test::TempFolder dir("tln_video_");
  const std::string plain = tln_test::ReadFile(FixturePath("plain.ogv"));
  // With one segment a page carries at most 255 bytes of a packet, so any longer header runs over
  // several pages.
  dir.Put("paged.ogv", Repage(plain, 1));
  dir.Put("garbage.ogv", std::string(20000, '\x5a'));
  dir.Put("empty.ogv", "");
  // 513 macroblocks of 16 pixels make a coded side of 8208, which still holds the 8200 picture.
  // The header is thus consistent, and the size limit alone is the reason to refuse it.
  dir.Put("huge.ogv", EditIdent([](std::string& p) {
            PutBits(p, kFmbw, 16, 513);
            PutBits(p, kFmbh, 16, 513);
            PutBits(p, kPicw, 24, 8200);
            PutBits(p, kPich, 24, 8200);
          }));
  dir.Put("wide.ogv", EditIdent([](std::string& p) {
            PutBits(p, kFmbw, 16, 513);
            PutBits(p, kPicw, 24, 8193);
          }));
  // The picture stays 320 x 240 while the coded frame grows to 600 * 16 = 9600 on each side, so a
  // check of the picture size alone would let this file through.
  dir.Put("padded.ogv", EditIdent([](std::string& p) {
            PutBits(p, kFmbw, 16, 600);
            PutBits(p, kFmbh, 16, 600);
          }));
  dir.Put("fps_zero.ogv", EditIdent([](std::string& p) { PutBits(p, kFrd, 32, 0); }));
  dir.Put("fps_num_zero.ogv", EditIdent([](std::string& p) { PutBits(p, kFrn, 32, 0); }));
  struct Case {
    const char* what;
    CStr name;
    bool opens;
    unsigned width, height;
    float fps;
    const char* logLine;
  };
  const CStr missing = DiskName(dir / "missing.ogv");
  const Case cases[] = {
      {"320 x 240 at 25 fps", Fixture("plain.ogv"), true, 320, 240, 25.0f, "Video: OpenFile( \""},
      {"the picture size, not the coded one", Fixture("offset.ogv"), true, 322, 242, 25.0f, nullptr},
      {"a Vorbis stream beside the video", Fixture("sound.ogv"), true, 320, 240, 25.0f, "Found unknown stream header"},
      {"headers spread over many small pages", DiskName(dir / "paged.ogv"), true, 320, 240, 25.0f, nullptr},
      {"an Ogg file without Theora", Fixture("audio.ogg"), false, 0, 0, 0, "Found unknown stream header"},
      {"a file cut inside its headers", Fixture("cut_headers.ogv"), false, 0, 0, 0,
       "Error parsing Theora stream headers "},
      {"no such file", missing, false, 0, 0, 0, "Can't open file: "},
      {"bytes that are no Ogg", DiskName(dir / "garbage.ogv"), false, 0, 0, 0, nullptr},
      {"an empty file", DiskName(dir / "empty.ogv"), false, 0, 0, 0, nullptr},
      {"a picture above 8192 x 8192", DiskName(dir / "huge.ogv"), false, 0, 0, 0, "larger than 8192 x 8192"},
      {"a picture wider than 8192", DiskName(dir / "wide.ogv"), false, 0, 0, 0, "larger than 8192 x 8192"},
      {"a coded frame far larger than its picture", DiskName(dir / "padded.ogv"), false, 0, 0, 0,
       "the coded frame of 9600 x 9600 is larger than 8448 x 8448"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tln_test::LogTail log;
    VideoFile video;
    EXPECT_EQ(video.Open(c.name), c.opens);
    EXPECT_EQ(video.IsOpen(), c.opens);
    if (c.logLine) {
      EXPECT_TRUE(log.Has(c.logLine)) << log.Text();
    }
    if (!c.opens) continue;
    VideoInfo info;
    EXPECT_FALSE(video.GetInfo(nullptr));
    ASSERT_TRUE(video.GetInfo(&info));
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_FLOAT_EQ(info.fps, c.fps);
    EXPECT_FLOAT_EQ(info.secondsPerFrame, 1.0f / c.fps);
    // Every frame decodes to the picture's size.
    int frames = 0;
    while (auto frame = video.DecodeFrame()) {
      EXPECT_EQ(frame->byteCount, static_cast<size_t>(c.width) * c.height * 4);
      ++frames;
    }
    EXPECT_GT(frames, 0);
  }
  // A zero term of the frame rate never divides: the file is refused or has no rate.
  for (const char* file : {"fps_zero.ogv", "fps_num_zero.ogv"}) {
    SCOPED_TRACE(file);
    VideoFile video;
    // Both outcomes are accepted; only a file that does open must report finite numbers.
    if (video.Open(DiskName(dir / file))) {
      VideoInfo info;
      ASSERT_TRUE(video.GetInfo(&info));
      EXPECT_TRUE(std::isfinite(info.fps) && std::isfinite(info.secondsPerFrame));
    }
  }
}

// ---- decoding ------------------------------------------------------------------------------

TEST_F(VideoTest, FramesEqualTheReferenceDecodeInEveryMode) {
  // offset.ogv's picture moved inside its coded frame of 336 x 256, decoded by ffmpeg too.
  tln_test::TempFolder dir("tln_video_");
  // Returns the path without extension of a clip and its reference. The coded frame exceeds the
  // 322 x 242 picture by 14 pixels each way, so offsets of 14 and 14 push the picture to the far
  // corner.
  const auto moved = [&](const char* name, uint32_t x, uint32_t y) {
    dir.Put(std::string(name) + ".ogv", EditIdent([&](std::string& p) {
              PutBits(p, kPicx, 8, x);
              PutBits(p, kPicy, 8, y);
            }, "offset.ogv"));
    // ffmpeg crops exactly only when told that the planes need not stay aligned.
    const std::string command = "ffmpeg -hide_banner -loglevel fatal -nostdin -y -flags unaligned -i '" + dir / name +
                                ".ogv' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" + dir / name + ".yuv'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return dir / name;
  };
  struct Case {
    std::string file;  // without its extension
    int width, height, shiftX, shiftY;
  };
  const Case cases[] = {
      {FixturePath("plain"), 320, 240, 1, 1},
      {FixturePath("offset"), 322, 242, 1, 1},
      {moved("moved", 8, 6), 322, 242, 1, 1},
      {moved("moved_far", 14, 14), 322, 242, 1, 1},
      {FixturePath("c422"), 96, 64, 1, 0},
      {FixturePath("c444"), 96, 64, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Reference ref{c.width, c.height, c.shiftX, c.shiftY, tln_test::ReadFile(c.file + ".yuv")};
    ASSERT_GT(ref.Frames(), 0);
    for (int mode : {0, 1, 2}) {
      SCOPED_TRACE(mode);
      tln_test::LogTail log;
      VideoFile video;
      ASSERT_TRUE(video.Open(DiskName(c.file + ".ogv")));
      EXPECT_EQ(video.GetConversion(), 1);
      EXPECT_EQ(video.GetAlpha(), 255);
      video.SetConversion(mode);
      // Mode 2 gets an alpha other than the default 255, so a value set by SetAlpha can be told
      // from one left alone.
      const uint8_t alpha = mode == 2 ? 7 : 255;
      if (mode == 2) video.SetAlpha(alpha);
      int frame = 0;
      int mismatches = 0;
      while (auto decoded = video.DecodeFrame()) {
        // Stops before Yuv would read past the end of the reference when the decoder gives too
        // many frames; too few show up in the count after the loop.
        ASSERT_LT(frame, ref.Frames());
        ASSERT_EQ(decoded->byteCount, static_cast<size_t>(c.width) * c.height * 4);
        // Frame n ends at granule time (n + 1) / 25 seconds.
        EXPECT_EQ(decoded->time, static_cast<int>(static_cast<float>((frame + 1) / 25.0) * 1000.0f));
        for (int y = 0; y < c.height; ++y) {
          for (int x = 0; x < c.width; ++x) {
            int yuv[3];
            ref.Yuv(frame, x, y, yuv);
            // The bytes expected per mode: 0 gives Y, U, V and alpha; 1 replaces the first three
            // by blue, green and red; 2 repeats Y in all three.
            int want[4] = {yuv[0], yuv[1], yuv[2], alpha};
            if (mode == 1) ToBgr(yuv, want);
            if (mode == 2) want[1] = want[2] = yuv[0];
            const uint8_t* px = decoded->pixels.get() + (static_cast<size_t>(y) * c.width + x) * 4;
            for (int k = 0; k < 4; ++k) {
              // Every wrong byte is counted but only the first three are printed, so a badly
              // decoded clip does not flood the log.
              if (px[k] != want[k] && ++mismatches <= 3) {
                ADD_FAILURE() << "frame " << frame << " pixel " << x << "," << y << " byte " << k << ": "
                              << int(px[k]) << " != " << want[k];
              }
            }
          }
        }
        ++frame;
      }
      EXPECT_EQ(frame, ref.Frames()) << log.Text();
      EXPECT_EQ(mismatches, 0);
    }
  }
}

// ---- playback ------------------------------------------------------------------------------

// The frames of plain.ogv end at 40, 80, ... 480 ms; a frame is due while its time is not below
// the elapsed time.
TEST_F(VideoTest, PlaysOnTheClockDroppingLateFramesAndEnds) {
  VideoFile reference;
  ASSERT_TRUE(reference.Open(Fixture("plain.ogv")));
  std::vector<std::vector<uint8_t>> frames;
  while (auto f = reference.DecodeFrame()) frames.emplace_back(f->pixels.get(), f->pixels.get() + f->byteCount);
  ASSERT_EQ(frames.size(), 12u);
  // Tells which frame is shown by comparing whole pixel buffers with the reference decode; -1
  // stands for no frame or an unknown one.
  const auto frameAt = [&](const uint8_t* pixels) {
    for (size_t i = 0; i < frames.size(); ++i) {
      if (pixels && std::memcmp(pixels, frames[i].data(), frames[i].size()) == 0) return static_cast<int>(i);
    }
    return -1;
  };

  VideoFile video;
  EXPECT_FALSE(video.Play(1000));  // not open
  ASSERT_TRUE(video.Open(Fixture("plain.ogv")));
  Posted();
  EXPECT_FALSE(video.IsPlaying());
  EXPECT_EQ(video.GetFrame(5), nullptr);
  ASSERT_TRUE(video.Play(1000));
  EXPECT_TRUE(video.IsPlaying());
  std::vector<tln::AppEvent> events = Posted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, 51);
  EXPECT_EQ(events[0].p1, video.GetEventId());
  EXPECT_STREQ(events[0].text.c_str(), Fixture("plain.ogv").c_str());
  EXPECT_EQ(video.GetQueuedCount(), 1u);
  // Before the start the first queued frame shows.
  EXPECT_EQ(frameAt(video.GetFrame(900)), 0);

  struct Step {
    unsigned elapsed;
    int frame;  // -1: none
  };
  // At 41 the frame of 40 ms is late and the one of 80 shows. At 130 those of 80 and 120 are late,
  // so index 3 (160 ms) shows. The steps share one video and must rise in time, as a dropped frame
  // does not come back.
  const Step steps[] = {
      {0, 0}, {40, 0},    // due up to and including its own time
      {41, 1}, {130, 3},  // late frames are dropped
      {480, 11},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.elapsed);
    EXPECT_EQ(frameAt(video.GetFrame(1000 + s.elapsed)), s.frame);
  }
  EXPECT_TRUE(Posted().empty());
  // Past the last frame: the video stops, says so once, and shows nothing more.
  EXPECT_EQ(video.GetFrame(1481), nullptr);
  // No call to Stop was needed: asking for a frame after the last one had passed ended the
  // playback and posted the event.
  EXPECT_FALSE(video.IsPlaying());
  events = Posted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, 52);
  EXPECT_EQ(events[0].p1, video.GetEventId());
  EXPECT_EQ(video.GetFrame(1500), nullptr);
  EXPECT_TRUE(Posted().empty());
}

TEST_F(VideoTest, UpdateAndPrefetchFillTheQueue) {
  VideoFile video;
  ASSERT_TRUE(video.Open(Fixture("plain.ogv")));
  video.Prefetch(0, 5);  // not playing: nothing
  video.Update(50, 0);
  EXPECT_EQ(video.GetQueuedCount(), 0u);
  ASSERT_TRUE(video.Play(100));
  EXPECT_EQ(video.GetQueuedCount(), 1u);
  // Play has queued one frame already, so 5 is the length the queue is filled to, not the number
  // of frames added.
  video.Prefetch(100, 5);
  EXPECT_EQ(video.GetQueuedCount(), 5u);  // 40 .. 200 ms
  video.Update(100 + 120, 0);              // 40 and 80 are late; 120 .. 200 stay
  EXPECT_EQ(video.GetQueuedCount(), 3u);
  // 120, 160 and 200 are dropped from the queue, then 240 and 280 are decoded and found late too,
  // which leaves 320 alone.
  video.Update(100 + 300, 0);  // all late: decodes on until 320 is due
  EXPECT_EQ(video.GetQueuedCount(), 1u);
  video.Prefetch(100 + 300, 50);  // to the end of the stream
  EXPECT_EQ(video.GetQueuedCount(), 5u);  // 320 .. 480
  video.Update(100 + 300, 0);
  EXPECT_EQ(video.GetQueuedCount(), 5u);
  // A cut file ends early without a decoding error.
  tln_test::TempFolder dir("tln_video_");
  // Four segments keep a page body to 1020 bytes at most, so cutting off the last tenth loses
  // pages from the end and leaves the headers and earlier frames whole.
  const std::string paged = Repage(tln_test::ReadFile(FixturePath("plain.ogv")), 4);
  dir.Put("cut.ogv", paged.substr(0, paged.size() * 9 / 10));
  VideoFile cut;
  ASSERT_TRUE(cut.Open(DiskName(dir / "cut.ogv")));
  int frames = 0;
  while (cut.DecodeFrame()) ++frames;
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, 12);
}

TEST_F(VideoTest, SoundStartsWithThePictureAndIsReleased) {
  using Call = tln_test::RecordingSound::Call;
  struct Case {
    const char* what;
    int cue;
    int channel;
    unsigned soundDelay;
    unsigned expectedStart;
    std::vector<Call> playCalls;
  };
  const Case cases[] = {
      {"without a cue the clock starts at the given time", -1, -1, 7, 2000, {}},
      {"with a cue the sound's start-up time moves the start", 5, 9, 7, 2007, {{"Play", "", 5, 3, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_sound.calls.clear();
    m_sound.channelAnswer = c.channel;
    // Stands for a sound that takes time to start: the clock moves on by 7 during the sound's
    // Play. Only that difference counts, not the 500 the clock starts from, so a start at 2000
    // becomes 2007. Without a cue the sound's Play is not called and the start stays at 2000.
    m_sound.onPlay = [&] { g_now += c.soundDelay; };
    g_now = 500;
    // Created with new so that the case chooses when the destructor runs and can look at the sound
    // calls it makes.
    auto* video = new VideoFile();
    ASSERT_TRUE(video->Open(Fixture("plain.ogv")));
    video->SetSound(c.cue);
    ASSERT_TRUE(video->Play(2000));
    EXPECT_EQ(m_sound.calls, c.playCalls);
    // The first frame ends at 40 ms after the start: due at start + 40, late at start + 41.
    EXPECT_NE(video->GetFrame(c.expectedStart + 40), nullptr);
    EXPECT_EQ(video->GetQueuedCount(), 1u);
    video->GetFrame(c.expectedStart + 41);
    EXPECT_EQ(video->GetQueuedCount(), 1u);
    Posted();
    m_sound.calls.clear();
    video->Stop();
    EXPECT_FALSE(video->IsPlaying());
    const std::vector<tln::AppEvent> events = Posted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 52);
    // Stop reaches the sound in both rows; without a cue it passes channel -1.
    EXPECT_EQ(m_sound.calls, (std::vector<Call>{{"Stop", "", c.channel}}));
    m_sound.calls.clear();
    delete video;
    // The cue outlives Stop and is released by the destructor, and a video whose cue is -1
    // releases nothing.
    const std::vector<Call> released = c.cue == -1 ? std::vector<Call>{} : std::vector<Call>{{"ReleaseCue", "", c.cue}};
    EXPECT_EQ(m_sound.calls, released);
  }
}

TEST_F(VideoTest, EventsNameAVideoByANumberNeverReused) {
  VideoMan man;
  IVideoFile* first = man.OpenFile(Fixture("plain.ogv"), CStr(), 1.0f);
  ASSERT_NE(first, nullptr);
  // The number is kept by value so that it can still be looked up once the video is closed. A
  // pointer would not serve as a name, since a new video may get the memory of an old one.
  const intptr_t firstId = first->GetEventId();
  EXPECT_EQ(man.FindVideo(firstId), first);
  man.CloseVideo(first);
  EXPECT_EQ(man.FindVideo(firstId), nullptr);
  IVideoFile* second = man.OpenFile(Fixture("plain.ogv"), CStr(), 1.0f);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->GetEventId(), firstId);
  EXPECT_EQ(man.FindVideo(firstId), nullptr);
  EXPECT_EQ(man.FindVideo(second->GetEventId()), second);
  // Without a sound name no cue is asked for; a failed open asks for none either.
  EXPECT_EQ(man.OpenFile(Fixture("audio.ogg"), CStr("voice"), 1.0f), nullptr);
  // Covers the whole case so far: two opens with an empty sound name, and one with a name whose
  // file was refused.
  EXPECT_TRUE(m_sound.calls.empty());
  // The frame loop's update reaches every open video.
  ASSERT_TRUE(second->Play(10));
  second->Prefetch(10, 3);
  // The elapsed time is 110 - 10 = 100 ms, so of the three prefetched frames those of 40 and 80
  // are dropped.
  man.UpdateAll(10 + 100, 50);
  EXPECT_EQ(static_cast<VideoFile*>(second)->GetQueuedCount(), 1u);  // 120 ms is due
  man.CloseAll();
  EXPECT_EQ(man.GetOpenCount(), 0);
}

}  // namespace
