// The sound library over OpenAL Soft and libsndfile. Every channel is one OpenAL source fed
// by a buffer queue: a sample channel queues its sample's buffer (several times over when it
// loops, so that the worker sees each pass end), a stream queues chunks the worker decodes.
#include "platform/bass/bass.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <sndfile.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStreamChunkFrames = 4096;
constexpr int kStreamBuffers = 4;
// A looping sample keeps at least this much queued, and at least two passes.
constexpr int kLoopQueueMs = 200;
// The worker's step while a slide runs, and how long it sleeps at most; in between it sleeps
// until the earliest moment a queued buffer can end, or until a call wakes it.
constexpr auto kWorkerPeriod = std::chrono::milliseconds(10);
constexpr auto kWorkerRest = std::chrono::milliseconds(100);
// OpenAL sources kept for reuse once their channels are gone.
constexpr size_t kSparedVoices = 256;
// Decoded samples beyond this many values are refused as out of memory.
constexpr size_t kMaxSampleValues = size_t{1} << 27;
constexpr uint32_t kMaxHandle = 0x7fffffffu;

thread_local int t_error = BASS_OK;

bool Fail(int code) {
  t_error = code;
  return false;
}
bool Ok() {
  t_error = BASS_OK;
  return true;
}

struct Sync {
  HSYNC handle = 0;
  uint32_t type = 0;
  SYNCPROC* proc = nullptr;
  void* user = nullptr;
};

struct Slide {
  bool active = false;
  float from = 0.0f, to = 0.0f;
  Clock::time_point start;
  uint32_t ms = 0;
};

struct Placement {
  BASS_3DVECTOR position, velocity;
  int mode = BASS_3DMODE_NORMAL;
  float minDistance = 1.0f, maxDistance = 1.0e9f;
};

// Reads a memory block or the caller's file procedures for libsndfile.
struct Source {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  BASS_FILEPROCS procs{};
  void* user = nullptr;
  uint64_t position = 0;
  bool file = false;
};

sf_count_t SourceLength(void* p) {
  auto* s = static_cast<Source*>(p);
  return static_cast<sf_count_t>(std::min<uint64_t>(s->size, INT64_MAX));
}
sf_count_t SourceSeek(sf_count_t offset, int whence, void* p) {
  auto* s = static_cast<Source*>(p);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(s->position);
  if (whence == SEEK_END) base = static_cast<int64_t>(s->size);
  const int64_t target = base + offset;
  if (target < 0 || static_cast<uint64_t>(target) > s->size) return -1;
  if (s->file && !s->procs.seek(static_cast<uint64_t>(target), s->user)) return -1;
  s->position = static_cast<uint64_t>(target);
  return target;
}
sf_count_t SourceRead(void* out, sf_count_t count, void* p) {
  auto* s = static_cast<Source*>(p);
  if (count <= 0) return 0;
  if (s->file) {
    const uint32_t want = static_cast<uint32_t>(std::min<sf_count_t>(count, 1 << 20));
    const uint32_t got = std::min(s->procs.read(out, want, s->user), want);
    s->position += got;
    return got;
  }
  const uint64_t left = s->size - std::min(s->position, s->size);
  const uint64_t n = std::min<uint64_t>(left, static_cast<uint64_t>(count));
  std::memcpy(out, s->data + s->position, n);
  s->position += n;
  return static_cast<sf_count_t>(n);
}
sf_count_t SourceWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t SourceTell(void* p) { return static_cast<sf_count_t>(static_cast<Source*>(p)->position); }

SF_VIRTUAL_IO g_io{&SourceLength, &SourceSeek, &SourceRead, &SourceWrite, &SourceTell};

// Frames of the decoder's channels folded into out channels (1 or 2).
void Fold(const std::vector<short>& in, int channels, int outChannels, size_t frames, std::vector<short>& out) {
  out.resize(frames * static_cast<size_t>(outChannels));
  for (size_t f = 0; f < frames; ++f) {
    const short* frame = &in[f * static_cast<size_t>(channels)];
    if (outChannels == 1) {
      int sum = 0;
      for (int c = 0; c < channels; ++c) sum += frame[c];
      out[f] = static_cast<short>(sum / channels);
    } else {
      out[f * 2] = frame[0];
      out[f * 2 + 1] = channels > 1 ? frame[1] : frame[0];
    }
  }
}

int OutChannels(int fileChannels, uint32_t flags) {
  // OpenAL places only mono sources.
  return (flags & BASS_SAMPLE_3D) || fileChannels == 1 ? 1 : 2;
}

// An OpenAL source and what was last sent to it, so that nothing unchanged is sent again.
struct Voice {
  ALuint id = 0;
  float gain = 1.0f, rolloff = 1.0f, reference = 1.0f, maximum = FLT_MAX;
  BASS_3DVECTOR position, velocity;
  bool relative = false;
  bool loaded = false;   // buffers queued
  ALuint attached = 0;   // a sample's buffer set as its one static buffer
  bool started = false;  // played since its last stop

  void Play() {
    alSourcePlay(id);
    started = true;
  }
  // A non-looping sample plays from a static buffer: starting and stopping it again sends
  // only the play and the stop.
  void Attach(ALuint buffer) {
    Empty();
    if (attached != buffer) alSourcei(id, AL_BUFFER, static_cast<ALint>(buffer));
    attached = buffer;
  }
  // Before buffers are queued.
  void Detach() {
    Empty();
    if (attached) alSourcei(id, AL_BUFFER, 0);
    attached = 0;
  }

  void Gain(float v) {
    if (v != gain) alSourcef(id, AL_GAIN, gain = v);
  }
  void Float(ALenum what, float& cached, float v) {
    if (v != cached) alSourcef(id, what, cached = v);
  }
  // The engine is left-handed, OpenAL right-handed.
  void Vector(ALenum what, BASS_3DVECTOR& cached, const BASS_3DVECTOR& v) {
    if (v.x != cached.x || v.y != cached.y || v.z != cached.z) {
      cached = v;
      alSource3f(id, what, v.x, v.y, -v.z);
    }
  }
  void Relative(bool on) {
    if (on != relative) alSourcei(id, AL_SOURCE_RELATIVE, (relative = on) ? AL_TRUE : AL_FALSE);
  }
  void Empty() {
    if (loaded) {
      alSourceStop(id);
      alSourcei(id, AL_BUFFER, 0);
      loaded = false;
    } else if (started) {
      alSourceStop(id);
    }
    started = false;
  }
};

struct Channel;

struct Sample {
  HSAMPLE handle = 0;
  ALuint buffer = 0;
  uint32_t flags = 0;
  uint32_t max = 1;
  int rate = 44100;
  size_t frames = 0;
  // Its channels' records, oldest first (the map owns them).
  std::vector<Channel*> channels;
};

struct Channel {
  uint32_t handle = 0;
  HSAMPLE sample = 0;  // 0 for a stream
  Sample* owner = nullptr;  // the sample's record, which outlives its channels
  uint32_t flags = 0;
  Voice voice;
  uint32_t state = BASS_ACTIVE_STOPPED;
  float volume = 1.0f;
  Slide slide;
  std::vector<Sync> syncs;
  Placement pending, applied;
  bool dirty3D = false;
  Clock::time_point started;
  // Before this the oldest queued buffer cannot have ended: the worker need not ask.
  Clock::time_point due;
  // Whether each queued buffer, oldest first, ends a pass.
  std::vector<bool> queuedEnds;
  // A stream's decoder, its file and its chunk buffers.
  std::unique_ptr<Source> file;
  SNDFILE* decoder = nullptr;
  int fileChannels = 1, outChannels = 1, rate = 44100;
  std::vector<ALuint> buffers;
  std::vector<ALuint> freeBuffers;
  bool atEnd = false;

  bool Is3D() const { return (flags & BASS_SAMPLE_3D) != 0; }
  bool Loops() const { return (flags & BASS_SAMPLE_LOOP) != 0; }
};

// The channels by handle, in handle order, owned. A flat sorted array of pointers: new handles
// come last, and a few dozen records are searched and moved faster in one block than through a
// tree.
class ChannelTable {
 public:
  using Owned = std::unique_ptr<Channel>;
  ChannelTable() = default;
  ChannelTable(const ChannelTable&) = delete;
  ChannelTable& operator=(const ChannelTable&) = delete;
  ~ChannelTable() {
    for (Channel* c : m_items) delete c;
  }
  Channel* Find(uint32_t handle) const {
    auto it = std::lower_bound(m_items.begin(), m_items.end(), handle, Before);
    return it != m_items.end() && (*it)->handle == handle ? *it : nullptr;
  }
  // The record's handle is set.
  Channel* Add(Owned c) {
    auto at = m_items.empty() || m_items.back()->handle < c->handle
                  ? m_items.end()
                  : std::lower_bound(m_items.begin(), m_items.end(), c->handle, Before);
    return *m_items.insert(at, c.release());
  }
  // Null when no channel has the handle.
  Owned Take(uint32_t handle) {
    auto it = std::lower_bound(m_items.begin(), m_items.end(), handle, Before);
    if (it == m_items.end() || (*it)->handle != handle) return nullptr;
    Owned c(*it);
    m_items.erase(it);
    return c;
  }
  bool Empty() const { return m_items.empty(); }
  // The largest handle in use, 0 without channels.
  uint32_t Last() const { return m_items.empty() ? 0 : m_items.back()->handle; }
  std::vector<Channel*>::const_iterator begin() const { return m_items.begin(); }
  std::vector<Channel*>::const_iterator end() const { return m_items.end(); }

 private:
  static bool Before(const Channel* c, uint32_t handle) { return c->handle < handle; }
  std::vector<Channel*> m_items;
};

struct Pending {
  uint32_t channel;
  HSYNC sync;
  uint32_t data;
};

struct State {
  std::mutex lock;
  std::condition_variable syncDone;
  std::condition_variable wake;
  Clock::time_point nextWake;  // when the worker means to wake by itself
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  bool initialised = false;
  // Between BASS_Stop and BASS_Start the playing channels' sources hold still. (OpenAL Soft's
  // device pause is not used: its wave writer rewrites its file's start when paused.)
  bool outputStopped = false;
  BASS_INFO info;
  uint32_t volumes[2] = {10000, 10000};  // samples, streams
  uint32_t nextHandle = 0;
  HSYNC nextSync = 0;
  std::map<uint32_t, std::unique_ptr<Sample>> samples;
  ChannelTable channels;
  // Records of channels gone, with their sources, kept for new channels.
  std::vector<std::unique_ptr<Channel>> spareChannels;
  std::vector<uint32_t> dirty3D;
  // The channel found last: a caller's calls come in runs on one channel.
  Channel* lastFound = nullptr;
  bool listenerDirty = false;
  BASS_3DVECTOR listener[4] = {{}, {}, {0, 0, 1}, {0, 1, 0}};
  std::thread worker;
  bool stop = false;
  HSYNC runningSync = 0;

  // A process that ends without BASS_Free still has the worker: it is stopped and joined
  // (before the libraries under it go), never left running into std::thread's destructor.
  ~State() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stop = true;
      wake.notify_all();
    }
    if (worker.joinable()) worker.join();
  }
};

State& S() {
  static State state;
  return state;
}

using Hold = std::unique_lock<std::mutex>;

uint32_t NewHandle(State& s) {
  for (;;) {
    s.nextHandle = s.nextHandle >= kMaxHandle ? 1 : s.nextHandle + 1;
    // Until the count wraps, a handle above every one in use is free without a search.
    const bool above = (s.samples.empty() || s.samples.rbegin()->first < s.nextHandle) &&
                       s.channels.Last() < s.nextHandle;
    if (above || (!s.samples.count(s.nextHandle) && !s.channels.Find(s.nextHandle))) return s.nextHandle;
  }
}

Channel* FindChannel(State& s, uint32_t handle) {
  if (s.lastFound && s.lastFound->handle == handle) return s.lastFound;
  Channel* c = s.channels.Find(handle);
  if (c) s.lastFound = c;
  return c;
}

void ApplyGain(State& s, Channel& c) {
  const float global = static_cast<float>(s.volumes[c.sample ? 0 : 1]) / 10000.0f;
  c.voice.Gain(std::max(0.0f, c.volume * global));
}

void PushPlacement(Channel& c) {
  const Placement& p = c.pending;
  Voice& v = c.voice;
  const bool off = p.mode == BASS_3DMODE_OFF;
  v.Relative(off || p.mode == BASS_3DMODE_RELATIVE);
  v.Vector(AL_POSITION, v.position, off ? BASS_3DVECTOR{} : p.position);
  v.Float(AL_ROLLOFF_FACTOR, v.rolloff, off ? 0.0f : 1.0f);
  v.Vector(AL_VELOCITY, v.velocity, p.velocity);
  v.Float(AL_REFERENCE_DISTANCE, v.reference, p.minDistance);
  v.Float(AL_MAX_DISTANCE, v.maximum, p.maxDistance);
  c.applied = p;
  c.dirty3D = false;
}

void MarkDirty(State& s, Channel& c) {
  if (!c.dirty3D) s.dirty3D.push_back(c.handle);
  c.dirty3D = true;
}

void PushListener(State& s) {
  const BASS_3DVECTOR* l = s.listener;
  alListener3f(AL_POSITION, l[0].x, l[0].y, -l[0].z);
  alListener3f(AL_VELOCITY, l[1].x, l[1].y, -l[1].z);
  const ALfloat orientation[6] = {l[2].x, l[2].y, -l[2].z, l[3].x, l[3].y, -l[3].z};
  alListenerfv(AL_ORIENTATION, orientation);
  s.listenerDirty = false;
}

// Back to a new record's state, its lists emptied but keeping their storage: a spare record is
// taken again at the next start, and its syncs and queue marks then need no new blocks.
void Recycle(Channel& c) {
  std::vector<Sync> syncs = std::move(c.syncs);
  std::vector<bool> queuedEnds = std::move(c.queuedEnds);
  std::vector<ALuint> buffers = std::move(c.buffers), freeBuffers = std::move(c.freeBuffers);
  c = Channel();
  syncs.clear();
  queuedEnds.clear();
  buffers.clear();
  freeBuffers.clear();
  c.syncs = std::move(syncs);
  c.queuedEnds = std::move(queuedEnds);
  c.buffers = std::move(buffers);
  c.freeBuffers = std::move(freeBuffers);
}

Channel* NewChannel(State& s, HSAMPLE sample, uint32_t flags) {
  Voice voice;
  std::unique_ptr<Channel> record;
  if (!s.spareChannels.empty()) {
    record = std::move(s.spareChannels.back());
    s.spareChannels.pop_back();
    voice = record->voice;
    Recycle(*record);
  } else {
    alGetError();
    alGenSources(1, &voice.id);
    if (alGetError() != AL_NO_ERROR) {
      t_error = BASS_ERROR_NOCHAN;
      return nullptr;
    }
  }
  if (!record) record = std::make_unique<Channel>();
  record->handle = NewHandle(s);
  Channel* c = s.channels.Add(std::move(record));
  c->sample = sample;
  c->flags = flags;
  c->voice = voice;
  if (!c->Is3D()) c->pending.mode = BASS_3DMODE_OFF;
  // Placed when it starts or at the next Apply3D, whichever comes first.
  MarkDirty(s, *c);
  ApplyGain(s, *c);
  return c;
}

void Unqueue(Channel& c) {
  c.voice.Empty();
  c.queuedEnds.clear();
  c.freeBuffers = c.buffers;
}

// Fills one chunk of a stream into buffer; false when the stream has no more data.
bool DecodeChunk(Channel& c, ALuint buffer, bool& passEnd) {
  passEnd = false;
  std::vector<short> raw(static_cast<size_t>(kStreamChunkFrames) * static_cast<size_t>(c.fileChannels));
  size_t frames = 0;
  bool wrapped = false;
  while (frames < static_cast<size_t>(kStreamChunkFrames) && !c.atEnd) {
    const sf_count_t got =
        sf_readf_short(c.decoder, raw.data() + frames * static_cast<size_t>(c.fileChannels),
                       static_cast<sf_count_t>(kStreamChunkFrames - static_cast<int>(frames)));
    if (got > 0) {
      frames += static_cast<size_t>(got);
      wrapped = false;
      continue;
    }
    // The end of a pass: a looping stream starts again, unless a pass gave nothing at all.
    passEnd = true;
    if (!c.Loops() || wrapped || sf_seek(c.decoder, 0, SEEK_SET) != 0) {
      c.atEnd = true;
      break;
    }
    wrapped = true;
  }
  if (frames == 0) return false;
  std::vector<short> out;
  Fold(raw, c.fileChannels, c.outChannels, frames, out);
  alBufferData(buffer, c.outChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, out.data(),
               static_cast<ALsizei>(out.size() * sizeof(short)), c.rate);
  return true;
}

void QueueSample(Channel& c) {
  Sample* sample = c.owner;
  if (!c.Loops()) {
    c.voice.Attach(sample->buffer);
    return;
  }
  const size_t ms = sample->frames * 1000 / static_cast<size_t>(std::max(1, sample->rate));
  const int copies = static_cast<int>(std::max<size_t>(2, kLoopQueueMs / std::max<size_t>(1, ms) + 1));
  c.voice.Detach();
  for (int i = 0; i < copies; ++i) {
    alSourceQueueBuffers(c.voice.id, 1, &sample->buffer);
    c.queuedEnds.push_back(true);
  }
  c.voice.loaded = true;
}

void QueueStream(Channel& c) {
  while (!c.freeBuffers.empty() && !c.atEnd) {
    const ALuint buffer = c.freeBuffers.back();
    bool passEnd = false;
    if (!DecodeChunk(c, buffer, passEnd)) {
      // The pass ended on a chunk border: the last queued chunk ends it.
      if (passEnd && !c.queuedEnds.empty()) c.queuedEnds.back() = true;
      break;
    }
    c.freeBuffers.pop_back();
    if (c.voice.attached) c.voice.Detach();
    alSourceQueueBuffers(c.voice.id, 1, &buffer);
    c.voice.loaded = true;
    c.queuedEnds.push_back(passEnd);
  }
}

void FreeStreamData(Channel& c) {
  if (c.decoder) sf_close(c.decoder);
  c.decoder = nullptr;
  if (c.file && c.file->procs.close) c.file->procs.close(c.file->user);
  c.file.reset();
}

void DestroyChannel(State& s, uint32_t handle) {
  std::unique_ptr<Channel> record = s.channels.Take(handle);
  if (!record) return;
  Channel& c = *record;
  if (s.lastFound == &c) s.lastFound = nullptr;
  c.voice.Empty();
  if (!c.buffers.empty()) alDeleteBuffers(static_cast<ALsizei>(c.buffers.size()), c.buffers.data());
  FreeStreamData(c);
  if (c.owner) {
    auto& list = c.owner->channels;
    list.erase(std::remove(list.begin(), list.end(), &c), list.end());
  }
  if (s.spareChannels.size() < kSparedVoices) {
    s.spareChannels.push_back(std::move(record));
  } else {
    alDeleteSources(1, &c.voice.id);
  }
}

bool AutoFrees(const Channel& c) { return !c.sample && (c.flags & BASS_STREAM_AUTOFREE); }

void Halt(Channel& c) {
  Unqueue(c);
  c.state = BASS_ACTIVE_STOPPED;
  c.slide.active = false;
}

void StopChannel(State& s, Channel& c) {
  Halt(c);
  if (AutoFrees(c)) DestroyChannel(s, c.handle);
}

void CollectSyncs(Channel& c, uint32_t type, std::vector<Pending>& out) {
  for (const Sync& sync : c.syncs) {
    if ((sync.type & ~BASS_SYNC_ONETIME) == type) out.push_back({c.handle, sync.handle, 0});
  }
}

// When the oldest buffer queued now ends at the earliest, less two worker passes.
void SetDue(Channel& c, Clock::time_point from) {
  double seconds = static_cast<double>(kStreamChunkFrames) / std::max(1, c.rate);
  if (c.sample) {
    const Sample& sample = *c.owner;
    seconds = static_cast<double>(sample.frames) / std::max(1, sample.rate);
  }
  c.due = from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)) - 2 * kWorkerPeriod;
}

// One pass of the worker over the playing channels, under the lock; the syncs due are
// returned for calling outside it, and the streams that ended and free themselves, for
// freeing after their end syncs.
Clock::time_point Tick(State& s, std::vector<Pending>& due, std::vector<uint32_t>& ended) {
  const Clock::time_point now = Clock::now();
  Clock::time_point next = now + kWorkerRest;
  if (s.outputStopped) return next;
  for (const auto& owned : s.channels) {
    Channel& c = *owned;
    const uint32_t handle = c.handle;
    if (c.state != BASS_ACTIVE_PLAYING) continue;
    if (c.slide.active) next = std::min(next, now + kWorkerPeriod);
    if (c.slide.active) {
      const double t = c.slide.ms ? std::chrono::duration<double, std::milli>(now - c.slide.start).count() / c.slide.ms : 1.0;
      c.volume = t >= 1.0 ? c.slide.to : c.slide.from + (c.slide.to - c.slide.from) * static_cast<float>(t);
      ApplyGain(s, c);
      if (t >= 1.0) {
        c.slide.active = false;
        CollectSyncs(c, BASS_SYNC_SLIDE, due);
      }
    }
    // Before its oldest buffer can have ended, and while it has used up none of its queue, a
    // source plays on.
    if (now < c.due) {
      next = std::min(next, c.due);
      continue;
    }
    next = std::min(next, now + kWorkerPeriod);
    if (c.voice.attached) {
      // A static buffer reports nothing processed: its end is its source stopping.
      ALint state = AL_STOPPED;
      alGetSourcei(c.voice.id, AL_SOURCE_STATE, &state);
      if (state != AL_PLAYING) ended.push_back(handle);
      continue;
    }
    ALint processed = 0;
    alGetSourcei(c.voice.id, AL_BUFFERS_PROCESSED, &processed);
    if (processed == 0) continue;
    SetDue(c, now);
    next = std::min(next, c.due);
    for (ALint i = 0; i < processed; ++i) {
      ALuint buffer = 0;
      alSourceUnqueueBuffers(c.voice.id, 1, &buffer);
      const bool passEnd = !c.queuedEnds.empty() && c.queuedEnds.front();
      if (!c.queuedEnds.empty()) c.queuedEnds.erase(c.queuedEnds.begin());
      if (c.sample) {
        if (c.Loops()) {
          alSourceQueueBuffers(c.voice.id, 1, &buffer);
          c.queuedEnds.push_back(true);
        }
      } else {
        c.freeBuffers.push_back(buffer);
      }
      if (passEnd && c.Loops()) CollectSyncs(c, BASS_SYNC_END, due);
    }
    if (!c.sample) QueueStream(c);
    ALint playing = AL_STOPPED;
    alGetSourcei(c.voice.id, AL_SOURCE_STATE, &playing);
    if (playing == AL_PLAYING) continue;
    ALint queued = 0;
    alGetSourcei(c.voice.id, AL_BUFFERS_QUEUED, &queued);
    if (queued > 0) {
      alSourcePlay(c.voice.id);  // starved: play on with what was refilled
      continue;
    }
    ended.push_back(handle);
  }
  for (uint32_t handle : ended) {
    Channel& c = *s.channels.Find(handle);
    if (!c.Loops()) CollectSyncs(c, BASS_SYNC_END, due);
    Halt(c);
  }
  return next;
}

void CallSyncs(State& s, Hold& hold, std::vector<Pending>& due) {
  for (const Pending& p : due) {
    Channel* c = FindChannel(s, p.channel);
    if (!c) continue;
    auto it = std::find_if(c->syncs.begin(), c->syncs.end(), [&](const Sync& x) { return x.handle == p.sync; });
    if (it == c->syncs.end()) continue;
    const Sync sync = *it;
    if (sync.type & BASS_SYNC_ONETIME) c->syncs.erase(it);
    s.runningSync = sync.handle;
    hold.unlock();
    sync.proc(sync.handle, p.channel, p.data, sync.user);
    hold.lock();
    s.runningSync = 0;
    s.syncDone.notify_all();
  }
  due.clear();
}

void Worker() {
  State& s = S();
  std::vector<Pending> due;
  std::vector<uint32_t> ended;
  Hold hold(s.lock);
  while (!s.stop) {
    const Clock::time_point next = Tick(s, due, ended);
    CallSyncs(s, hold, due);
    for (uint32_t handle : ended) {
      Channel* c = FindChannel(s, handle);
      if (c && c->state == BASS_ACTIVE_STOPPED && AutoFrees(*c)) DestroyChannel(s, handle);
    }
    ended.clear();
    s.nextWake = next;
    if (!s.stop) s.wake.wait_until(hold, next);
  }
}

// Wakes the worker when it would sleep past the moment given.
void WakeBy(State& s, Clock::time_point moment) {
  if (moment < s.nextWake) {
    s.nextWake = moment;
    s.wake.notify_all();
  }
}

bool Ready(State& s) { return s.initialised || Fail(BASS_ERROR_INIT); }

// The channel of a handle, or null with BASS_ERROR_HANDLE.
Channel* Lookup(State& s, uint32_t handle) {
  if (!Ready(s)) return nullptr;
  Channel* c = FindChannel(s, handle);
  if (!c) t_error = BASS_ERROR_HANDLE;
  return c;
}

}  // namespace

int BASS_ErrorGetCode() { return t_error; }

bool BASS_Init(int device, uint32_t freq, uint32_t flags, void*, void*) {
  State& s = S();
  Hold hold(s.lock);
  if (s.initialised) return Fail(BASS_ERROR_ALREADY);
  if (device != -1 && device != 1) return Fail(BASS_ERROR_DEVICE);
  s.device = alcOpenDevice(nullptr);
  if (!s.device) return Fail(BASS_ERROR_DRIVER);
  const ALCint attributes[] = {ALC_FREQUENCY, static_cast<ALCint>(freq ? freq : 44100), 0};
  s.context = alcCreateContext(s.device, attributes);
  if (!s.context || !alcMakeContextCurrent(s.context)) {
    if (s.context) alcDestroyContext(s.context);
    alcCloseDevice(s.device);
    s.context = nullptr;
    s.device = nullptr;
    return Fail(BASS_ERROR_DRIVER);
  }
  alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
  s.info.initflags = flags;
  s.info.freq = freq;
  s.listener[0] = s.listener[1] = {};
  s.listener[2] = {0, 0, 1};
  s.listener[3] = {0, 1, 0};
  PushListener(s);
  s.initialised = true;
  s.outputStopped = false;
  s.stop = false;
  s.worker = std::thread(&Worker);
  return Ok();
}

bool BASS_GetInfo(BASS_INFO* info) {
  State& s = S();
  Hold hold(s.lock);
  if (!Ready(s)) return false;
  if (!info) return Fail(BASS_ERROR_ILLPARAM);
  *info = s.info;
  return Ok();
}

bool BASS_Start() {
  State& s = S();
  Hold hold(s.lock);
  if (!Ready(s)) return false;
  if (s.outputStopped) {
    s.outputStopped = false;
    const Clock::time_point now = Clock::now();
    for (const auto& c : s.channels) {
      if (c->state != BASS_ACTIVE_PLAYING) continue;
      c->voice.Play();
      SetDue(*c, now);
      WakeBy(s, c->due);
    }
  }
  return Ok();
}

bool BASS_Stop() {
  State& s = S();
  Hold hold(s.lock);
  if (!Ready(s)) return false;
  if (!s.outputStopped) {
    s.outputStopped = true;
    for (const auto& c : s.channels) {
      if (c->state == BASS_ACTIVE_PLAYING) alSourcePause(c->voice.id);
    }
  }
  return Ok();
}

bool BASS_Free() {
  State& s = S();
  Hold hold(s.lock);
  if (!Ready(s)) return false;
  s.stop = true;
  s.wake.notify_all();
  std::thread worker = std::move(s.worker);
  hold.unlock();
  if (worker.joinable()) worker.join();
  hold.lock();
  while (!s.channels.Empty()) DestroyChannel(s, (*s.channels.begin())->handle);
  for (auto& spare : s.spareChannels) alDeleteSources(1, &spare->voice.id);
  s.spareChannels.clear();
  s.dirty3D.clear();
  for (auto& [handle, sample] : s.samples) alDeleteBuffers(1, &sample->buffer);
  s.samples.clear();
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(s.context);
  alcCloseDevice(s.device);
  s.context = nullptr;
  s.device = nullptr;
  s.initialised = false;
  return Ok();
}

bool BASS_SetConfig(uint32_t option, uint32_t value) {
  State& s = S();
  Hold hold(s.lock);
  if (option != BASS_CONFIG_GVOL_SAMPLE && option != BASS_CONFIG_GVOL_STREAM) return Fail(BASS_ERROR_ILLTYPE);
  s.volumes[option == BASS_CONFIG_GVOL_SAMPLE ? 0 : 1] = std::min<uint32_t>(value, 10000);
  if (s.initialised) {
    for (const auto& c : s.channels) ApplyGain(s, *c);
  }
  return Ok();
}

uint32_t BASS_GetConfig(uint32_t option) {
  State& s = S();
  Hold hold(s.lock);
  if (option != BASS_CONFIG_GVOL_SAMPLE && option != BASS_CONFIG_GVOL_STREAM) {
    t_error = BASS_ERROR_ILLTYPE;
    return 0xffffffffu;
  }
  t_error = BASS_OK;
  return s.volumes[option == BASS_CONFIG_GVOL_SAMPLE ? 0 : 1];
}

HSAMPLE BASS_SampleLoad(bool mem, const void* file, uint64_t offset, uint32_t length, uint32_t max,
                        uint32_t flags) {
  State& s = S();
  Hold hold(s.lock);
  if (!Ready(s)) return 0;
  if (!mem || !file) return Fail(BASS_ERROR_FILEOPEN);
  if (max == 0 || max > 65535) return Fail(BASS_ERROR_ILLPARAM);
  Source source;
  source.data = static_cast<const uint8_t*>(file) + offset;
  source.size = length;
  SF_INFO info{};
  SNDFILE* decoder = sf_open_virtual(&g_io, SFM_READ, &info, &source);
  if (!decoder) return Fail(BASS_ERROR_FILEFORM);
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(decoder, &sf_close);
  if (info.channels < 1 || info.channels > 64 || info.samplerate < 1 || info.samplerate > 384000) {
    return Fail(BASS_ERROR_FORMAT);
  }
  const size_t channels = static_cast<size_t>(info.channels);
  std::vector<short> raw;
  std::vector<short> chunk(65536 * channels);
  for (;;) {
    const sf_count_t got = sf_readf_short(decoder, chunk.data(), 65536);
    if (got <= 0) break;
    if (raw.size() + static_cast<size_t>(got) * channels > kMaxSampleValues) return Fail(BASS_ERROR_MEM);
    raw.insert(raw.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(got) * channels));
  }
  const size_t frames = raw.size() / channels;
  if (frames == 0) return Fail(BASS_ERROR_FILEFORM);
  const int outChannels = OutChannels(info.channels, flags);
  std::vector<short> out;
  Fold(raw, info.channels, outChannels, frames, out);
  alGetError();
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, outChannels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, out.data(),
               static_cast<ALsizei>(out.size() * sizeof(short)), info.samplerate);
  if (alGetError() != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer);
    return Fail(BASS_ERROR_MEM);
  }
  auto sample = std::make_unique<Sample>();
  sample->handle = NewHandle(s);
  sample->buffer = buffer;
  sample->flags = flags;
  sample->max = max;
  sample->rate = info.samplerate;
  sample->frames = frames;
  const HSAMPLE handle = sample->handle;
  s.samples[handle] = std::move(sample);
  t_error = BASS_OK;
  return handle;
}

bool BASS_SampleFree(HSAMPLE handle) {
  State& s = S();
  Hold hold(s.lock);
  if (!Ready(s)) return false;
  auto it = s.samples.find(handle);
  if (it == s.samples.end()) return Fail(BASS_ERROR_HANDLE);
  std::vector<HCHANNEL> channels;
  for (const Channel* c : it->second->channels) channels.push_back(c->handle);
  for (HCHANNEL c : channels) DestroyChannel(s, c);
  // The spare sources that kept its buffer let it go.
  for (auto& spare : s.spareChannels) {
    if (spare->voice.attached == it->second->buffer) spare->voice.Detach();
  }
  alDeleteBuffers(1, &it->second->buffer);
  s.samples.erase(it);
  return Ok();
}

HCHANNEL BASS_SampleGetChannel(HSAMPLE handle, bool) {
  State& s = S();
  Hold hold(s.lock);
  if (!Ready(s)) return 0;
  auto it = s.samples.find(handle);
  if (it == s.samples.end()) return Fail(BASS_ERROR_HANDLE);
  Sample& sample = *it->second;
  if (sample.channels.size() >= sample.max) {
    // A stopped channel gives way first, then the one played longest.
    const Channel* victim = nullptr;
    for (const Channel* c : sample.channels) {
      if (c->state == BASS_ACTIVE_STOPPED) victim = c;
    }
    if (!victim) {
      if (!(sample.flags & BASS_SAMPLE_OVER_POS)) return Fail(BASS_ERROR_NOCHAN);
      victim = sample.channels.front();
      for (const Channel* c : sample.channels) {
        if (c->started < victim->started) victim = c;
      }
    }
    DestroyChannel(s, victim->handle);
  }
  Channel* c = NewChannel(s, handle, sample.flags);
  if (!c) return 0;
  c->owner = &sample;
  sample.channels.push_back(c);
  t_error = BASS_OK;
  return c->handle;
}

HSTREAM BASS_StreamCreateFileUser(uint32_t system, uint32_t flags, const BASS_FILEPROCS* procs, void* user) {
  State& s = S();
  Hold hold(s.lock);
  auto closeFile = [&] {
    if (procs && procs->close) procs->close(user);
  };
  if (!Ready(s)) {
    closeFile();
    return 0;
  }
  if (system != STREAMFILE_NOBUFFER || !procs || !procs->read || !procs->length || !procs->seek) {
    closeFile();
    return Fail(BASS_ERROR_ILLPARAM);
  }
  auto file = std::make_unique<Source>();
  file->procs = *procs;
  file->user = user;
  file->file = true;
  file->size = procs->length(user);
  SF_INFO info{};
  SNDFILE* decoder = sf_open_virtual(&g_io, SFM_READ, &info, file.get());
  if (!decoder || info.channels < 1 || info.channels > 64 || info.samplerate < 1 || info.samplerate > 384000) {
    if (decoder) sf_close(decoder);
    closeFile();
    return Fail(BASS_ERROR_FILEFORM);
  }
  Channel* c = NewChannel(s, 0, flags);
  if (!c) {
    sf_close(decoder);
    closeFile();
    return 0;
  }
  c->file = std::move(file);
  c->decoder = decoder;
  c->fileChannels = info.channels;
  c->outChannels = OutChannels(info.channels, flags);
  c->rate = info.samplerate;
  c->buffers.resize(kStreamBuffers);
  alGenBuffers(kStreamBuffers, c->buffers.data());
  c->freeBuffers = c->buffers;
  QueueStream(*c);
  t_error = BASS_OK;
  return c->handle;
}

bool BASS_StreamFree(HSTREAM handle) {
  State& s = S();
  Hold hold(s.lock);
  Channel* c = Lookup(s, handle);
  if (!c) return false;
  if (c->sample) return Fail(BASS_ERROR_HANDLE);
  DestroyChannel(s, handle);
  return Ok();
}

bool BASS_ChannelPlay(uint32_t handle, bool restart) {
  State& s = S();
  Hold hold(s.lock);
  Channel* c = Lookup(s, handle);
  if (!c) return false;
  if (c->state == BASS_ACTIVE_PLAYING && !restart) return Ok();
  const Clock::time_point now = Clock::now();
  if (c->state == BASS_ACTIVE_STOPPED || restart) c->started = now;
  if (c->sample) {
    if (c->state == BASS_ACTIVE_STOPPED || restart) {
      Unqueue(*c);
      QueueSample(*c);
    }
  } else {
    // A stream goes on from where it is, its queued chunks kept, unless it restarts.
    if (restart) {
      Unqueue(*c);
      sf_seek(c->decoder, 0, SEEK_SET);
      c->atEnd = false;
    }
    QueueStream(*c);
  }
  if (c->dirty3D) PushPlacement(*c);
  ApplyGain(s, *c);
  if (!s.outputStopped) c->voice.Play();
  c->state = BASS_ACTIVE_PLAYING;
  SetDue(*c, now);
  WakeBy(s, c->due);
  return Ok();
}

bool BASS_ChannelStop(uint32_t handle) {
  State& s = S();
  Hold hold(s.lock);
  Channel* c = Lookup(s, handle);
  if (!c) return false;
  StopChannel(s, *c);
  return Ok();
}

bool BASS_ChannelPause(uint32_t handle) {
  State& s = S();
  Hold hold(s.lock);
  Channel* c = Lookup(s, handle);
  if (!c) return false;
  if (c->state != BASS_ACTIVE_PLAYING) return Fail(24);  // not playing
  alSourcePause(c->voice.id);
  c->state = BASS_ACTIVE_PAUSED;
  return Ok();
}

uint32_t BASS_ChannelIsActive(uint32_t handle) {
  State& s = S();
  Hold hold(s.lock);
  Channel* c = Lookup(s, handle);
  if (!c) return BASS_ACTIVE_STOPPED;
  t_error = BASS_OK;
  return c->state;
}

bool BASS_ChannelSetAttribute(uint32_t handle, uint32_t attrib, float value) {
  State& s = S();
  Hold hold(s.lock);
  Channel* c = Lookup(s, handle);
  if (!c) return false;
  if (attrib != BASS_ATTRIB_VOL) return Fail(BASS_ERROR_ILLTYPE);
  c->slide.active = false;
  c->volume = std::max(0.0f, value);
  ApplyGain(s, *c);
  return Ok();
}

bool BASS_ChannelGetAttribute(uint32_t handle, uint32_t attrib, float* value) {
  State& s = S();
  Hold hold(s.lock);
  Channel* c = Lookup(s, handle);
  if (!c) return false;
  if (attrib != BASS_ATTRIB_VOL) return Fail(BASS_ERROR_ILLTYPE);
  if (value) *value = c->volume;
  return Ok();
}

bool BASS_ChannelSlideAttribute(uint32_t handle, uint32_t attrib, float value, uint32_t time) {
  State& s = S();
  Hold hold(s.lock);
  Channel* c = Lookup(s, handle);
  if (!c) return false;
  if (attrib != BASS_ATTRIB_VOL) return Fail(BASS_ERROR_ILLTYPE);
  c->slide = {true, c->volume, std::max(0.0f, value), Clock::now(), time};
  WakeBy(s, c->slide.start + kWorkerPeriod);
  return Ok();
}

HSYNC BASS_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t, SYNCPROC* proc, void* user) {
  State& s = S();
  Hold hold(s.lock);
  Channel* c = Lookup(s, handle);
  if (!c) return 0;
  const uint32_t kind = type & ~BASS_SYNC_ONETIME;
  if (!proc || (kind != BASS_SYNC_END && kind != BASS_SYNC_SLIDE)) return Fail(BASS_ERROR_ILLTYPE);
  s.nextSync = s.nextSync >= kMaxHandle ? 1 : s.nextSync + 1;
  c->syncs.push_back({s.nextSync, type, proc, user});
  t_error = BASS_OK;
  return s.nextSync;
}

bool BASS_ChannelRemoveSync(uint32_t handle, HSYNC sync) {
  State& s = S();
  Hold hold(s.lock);
  bool found = false;
  if (Channel* c = Lookup(s, handle)) {
    auto it = std::find_if(c->syncs.begin(), c->syncs.end(), [&](const Sync& x) { return x.handle == sync; });
    found = it != c->syncs.end();
    if (found) c->syncs.erase(it);
  }
  // A call already under way finishes first, unless it is this thread's own.
  if (s.worker.get_id() != std::this_thread::get_id()) {
    s.syncDone.wait(hold, [&] { return sync == 0 || s.runningSync != sync; });
  }
  return found ? Ok() : Fail(BASS_ERROR_HANDLE);
}

bool BASS_ChannelSet3DPosition(uint32_t handle, const BASS_3DVECTOR* position, const BASS_3DVECTOR*,
                               const BASS_3DVECTOR* velocity) {
  State& s = S();
  Hold hold(s.lock);
  Channel* c = Lookup(s, handle);
  if (!c) return false;
  if (!c->Is3D()) return Fail(BASS_ERROR_NO3D);
  if (position) c->pending.position = *position;
  if (velocity) c->pending.velocity = *velocity;
  MarkDirty(s, *c);
  return Ok();
}

bool BASS_ChannelGet3DPosition(uint32_t handle, BASS_3DVECTOR* position, BASS_3DVECTOR* orientation,
                               BASS_3DVECTOR* velocity) {
  State& s = S();
  Hold hold(s.lock);
  Channel* c = Lookup(s, handle);
  if (!c) return false;
  if (!c->Is3D()) return Fail(BASS_ERROR_NO3D);
  if (position) *position = c->applied.position;
  if (orientation) *orientation = {};
  if (velocity) *velocity = c->applied.velocity;
  return Ok();
}

bool BASS_ChannelSet3DAttributes(uint32_t handle, int mode, float minDistance, float maxDistance, int, int, float) {
  State& s = S();
  Hold hold(s.lock);
  Channel* c = Lookup(s, handle);
  if (!c) return false;
  if (!c->Is3D()) return Fail(BASS_ERROR_NO3D);
  if (mode < -1 || mode > BASS_3DMODE_OFF) return Fail(BASS_ERROR_ILLPARAM);
  if (mode >= 0) c->pending.mode = mode;
  if (minDistance > 0.0f) c->pending.minDistance = minDistance;
  if (maxDistance > 0.0f) c->pending.maxDistance = maxDistance;
  c->pending.maxDistance = std::max(c->pending.maxDistance, c->pending.minDistance);
  MarkDirty(s, *c);
  return Ok();
}

bool BASS_Set3DPosition(const BASS_3DVECTOR* position, const BASS_3DVECTOR* velocity, const BASS_3DVECTOR* front,
                        const BASS_3DVECTOR* top) {
  State& s = S();
  Hold hold(s.lock);
  if (!Ready(s)) return false;
  if (position) s.listener[0] = *position;
  if (velocity) s.listener[1] = *velocity;
  if (front) s.listener[2] = *front;
  if (top) s.listener[3] = *top;
  s.listenerDirty = true;
  return Ok();
}

void BASS_Apply3D() {
  State& s = S();
  Hold hold(s.lock);
  if (!Ready(s)) return;
  if (s.listenerDirty) PushListener(s);
  for (uint32_t handle : s.dirty3D) {
    if (Channel* c = FindChannel(s, handle); c && c->dirty3D) PushPlacement(*c);
  }
  s.dirty3D.clear();
  t_error = BASS_OK;
}
