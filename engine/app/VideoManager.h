#pragma once
// Video playback: the catalogue "data/video/video.xml", the open videos, and Ogg Theora files
// decoded ahead of time into 32-bit pixel buffers queued by presentation time. Nothing here
// draws: the game takes the due frame's pixels and shows them, and reacts to the application
// events 51 (a video started) and 52 (a video stopped).
//
// Events name a video by a number that is never reused (the first parameter word), so an event
// of a closed video never matches a later one; VideoMan::FindVideo turns it back into the
// video while that is open.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "core/stringtln.h"
#include "engine/core/AppEvent.h"

namespace snd {
class ISound;
}

namespace tln {

namespace fs {
class FileStream;
}

// The largest picture a video may have; larger ones are refused when opened.
inline constexpr unsigned kMaxVideoSide = 8192;

// The catalogue's default aspect, 4/3 in single precision.
inline constexpr float kDefaultVideoAspect = 1.3333334f;

struct VideoInfo {
  unsigned width = 0;   // the picture's width in pixels
  unsigned height = 0;  // the picture's height in pixels
  float fps = 0.0f;
  float secondsPerFrame = 0.0f;
  float aspect = 0.0f;
};

struct VideoRecord {
  CStr name;
  CStr description;
  CStr videoFile;
  CStr soundFile;
  float aspect = kDefaultVideoAspect;
};

// One decoded picture: 4 bytes a pixel, rows top to bottom without padding.
struct VideoFrame {
  int time = 0;  // milliseconds from the start of the video
  size_t byteCount = 0;
  std::unique_ptr<uint8_t[]> pixels;
};

// The clock playback runs on: unsigned milliseconds of the kernel timer's unscaled time.
using VideoClock = unsigned (*)();
unsigned KernelVideoClock();
// Replaces the clock (null: the kernel timer's); for tests that drive time.
void SetVideoClock(VideoClock clock);
unsigned VideoClockNow();

// The sound the videos play through: the application's sound interface (the plug-in Sonvox),
// of which videos use AddSound, Play, Stop and ReleaseCue; null without one.
snd::ISound* VideoSound();

// The 16.16 fixed-point tables of the colour conversion (red from V, green from V, green from
// U, blue from U), built once.
struct YuvTables {
  int redFromV[256];
  int greenFromV[256];
  int greenFromU[256];
  int blueFromU[256];
};
const YuvTables& BuildYuvTables();

class IVideoFile {
 public:
  IVideoFile();
  IVideoFile(const IVideoFile&) = delete;
  IVideoFile& operator=(const IVideoFile&) = delete;

  virtual bool Open(const CStr& fileName) = 0;
  // False when info is null.
  virtual bool GetInfo(VideoInfo* info) = 0;
  virtual void SetSound(int cue) = 0;
  virtual void SetAspect(float aspect) = 0;
  virtual void Prefetch(unsigned now, int count) = 0;
  // The due frame's pixels, or null; valid until the next call on this video.
  virtual const uint8_t* GetFrame(unsigned now) = 0;
  virtual void Update(unsigned now, int count) = 0;
  virtual bool Play(unsigned start) = 0;
  virtual void Stop() = 0;
  // 0 raw Y, U, V bytes; 1 blue, green, red; anything else grey (Y, Y, Y); then alpha.
  virtual void SetConversion(int mode) = 0;
  virtual int GetConversion() = 0;
  virtual void SetAlpha(uint8_t alpha) = 0;
  virtual uint8_t GetAlpha() = 0;
  virtual bool IsOpen() = 0;
  virtual bool IsPlaying() = 0;
  virtual void Close() = 0;
  virtual ~IVideoFile() = default;

  // The number events 51 and 52 carry for this video.
  intptr_t GetEventId() const { return m_eventId; }

 private:
  intptr_t m_eventId;
};

// An Ogg Theora file read through the file server.
class VideoFile : public IVideoFile {
 public:
  VideoFile();
  ~VideoFile() override;

  bool Open(const CStr& fileName) override;
  bool GetInfo(VideoInfo* info) override;
  void SetSound(int cue) override { m_cue = cue; }
  void SetAspect(float aspect) override { m_info.aspect = aspect; }
  void Prefetch(unsigned now, int count) override;
  const uint8_t* GetFrame(unsigned now) override;
  void Update(unsigned now, int count) override;
  bool Play(unsigned start) override;
  void Stop() override;
  void SetConversion(int mode) override { m_conversion = mode; }
  int GetConversion() override { return m_conversion; }
  void SetAlpha(uint8_t alpha) override { m_alpha = alpha; }
  uint8_t GetAlpha() override { return m_alpha; }
  bool IsOpen() override { return m_open; }
  bool IsPlaying() override { return m_startTime != 0; }
  void Close() override;

  // The next frame, decoded and converted; null at the end of the stream or when a packet
  // does not decode.
  std::unique_ptr<VideoFrame> DecodeFrame();
  size_t GetQueuedCount() const { return m_queue.size(); }
  int GetSoundCue() const { return m_cue; }
  const CStr& GetFileName() const { return m_fileName; }

 private:
  struct Codec;  // the libogg and libtheora states

  // Reads up to 8192 bytes into the sync state; the count read.
  unsigned ReadChunk();
  bool NextPacket();
  void DropLate(unsigned now);
  bool ReadHeaders();
  void Post(int type);

  CStr m_fileName;
  int m_conversion = 1;
  uint8_t m_alpha = 255;
  int m_cue = -1;
  int m_channel = -1;
  std::unique_ptr<Codec> m_codec;
  bool m_open = false;
  VideoInfo m_info;
  std::deque<std::unique_ptr<VideoFrame>> m_queue;
  unsigned m_startTime = 0;
  fs::FileStream* m_stream = nullptr;
};

class VideoMan {
 public:
  static constexpr const char* kCatalogue = "data/video/video.xml";

  VideoMan() = default;
  VideoMan(const VideoMan&) = delete;
  VideoMan& operator=(const VideoMan&) = delete;
  ~VideoMan();

  // Builds the colour tables and reads the catalogue (an unreadable one leaves it empty).
  void Init();
  // The first entry of exactly that name, opened; null for none or when it cannot be opened.
  IVideoFile* OpenVideo(const CStr& name);
  // The video with its sound cue when sound is not empty; the list owns it. Null on failure.
  IVideoFile* OpenFile(const CStr& file, const CStr& sound, float aspect);
  void CloseVideo(IVideoFile* video);
  void CloseAll();
  void UpdateAll(unsigned now, int count);
  int GetOpenCount() const { return static_cast<int>(m_videos.size()); }
  // The open video that events name with this number, or null.
  IVideoFile* FindVideo(intptr_t eventId) const;
  const std::vector<VideoRecord>& GetCatalogue() const { return m_catalogue; }

  // The frame loop's calls, counted for its tests.
  int GetUpdateCount() const { return m_updates; }
  int GetLastPeriod() const { return m_lastCount; }

 private:
  std::vector<IVideoFile*> m_videos;
  std::vector<VideoRecord> m_catalogue;
  int m_updates = 0;
  int m_lastCount = 0;
};

// The frame loop's older name.
using VideoManager = VideoMan;

}  // namespace tln
