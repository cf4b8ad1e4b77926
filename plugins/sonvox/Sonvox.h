#pragma once
// The sound plug-in's manager behind snd::ISound: the sound project's tables and cues, the
// group table, the channels it started, 3D placement and the music lock. Every block it
// takes comes from the kernel's allocator hooks.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/Kernel.h"
#include "core/stringtln.h"
#include "file/IFileServer.h"
#include "sound/ISound.h"

namespace snd {

void* KernelAlloc(size_t size);
void KernelFree(void* p);
// The host's file server, through which every file of the plug-in opens; null without one.
tln::fs::IFileServer* Files();

// Containers of the plug-in keep their elements on the kernel's heap.
template <class T>
struct KernelAllocator {
  using value_type = T;
  KernelAllocator() = default;
  template <class U>
  KernelAllocator(const KernelAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = KernelAlloc(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { KernelFree(p); }
  template <class U>
  bool operator==(const KernelAllocator<U>&) const { return true; }
};
template <class T>
using Vec = std::vector<T, KernelAllocator<T>>;

// Objects of the plug-in's own classes come from the kernel's heap.
struct KernelObject {
  // Null when the kernel has no memory left, so a new expression gives null.
  static void* operator new(size_t size) noexcept { return KernelAlloc(size); }
  static void operator delete(void* p) noexcept { KernelFree(p); }
};

enum SoundKind { kSound3D = 0, kSound2D = 1, kMusic = 2, kDialog = 3 };

struct SoundCategory {
  CStr name;
  float volume = 1.0f;
  int maxInstances = 255;
  int fadeIn = 0, fadeOut = 0;
};
struct WaveInfo {
  CStr name, file;
  int loadedIndex = -1;
};
struct WaveBank {
  CStr name;
  bool streaming = false;
  Vec<WaveInfo> waves;
};
struct WaveEntry {
  int waveBank = 0, wave = 0, loopCount = 0;
  float weight = 1.0f, weightMin = 1.0f;
};
struct SoundTrack {
  float volume = 1.0f;
  int entryCounter = -1;
  Vec<WaveEntry> entries;
};
struct SoundInfo {
  CStr name;
  float volume = 1.0f;
  int category = 0;
  int trackCounter = -1;
  SoundKind kind = kSound2D;
  Vec<SoundTrack> tracks;
};
struct CueVariation {
  int sound = 0;
  float weightMin = 1.0f, weightMax = 1.0f;
};
struct SoundCue {
  CStr name;
  bool newVariationOnLoop = false;
  bool loaded = false;
  int bank = -1;
  int variationCounter = -1;
  Vec<CueVariation> variations;
};
struct SoundBank {
  CStr name;
  Vec<SoundInfo> sounds;
  Vec<SoundCue> cues;
};

// The library-wide tables of the sound project, filled by the manager's Init and emptied when
// the manager goes.
struct SoundProject {
  Vec<SoundCategory> categories;
  Vec<WaveBank> waveBanks;
  Vec<SoundBank> soundBanks;
};
SoundProject& Project();
// Appends the file's tables; false when it cannot be opened or parsed. Elements that point
// outside the tables are dropped with a line through log.
bool LoadSoundProject(const CStr& fileName, LogCallback log);
// "sfx/a.wav" -> "sfx/a.ogg": a final four-character extension is replaced, anything else
// gets ".ogg" appended.
CStr OggName(const CStr& name);
// The text of a sound library error code; empty for codes it has none for.
CStr BassErrorText(int code);

struct LoadedSound : KernelObject {
  CStr name;
  uint32_t handle = 0;
  int streamWaveId = -1;
  int waveId = 0;
};

struct PlayingChannel : KernelObject {
  uint32_t channel = 0;
  int group = 0;
  uint8_t passes = 0;
  uint8_t loopCount = 0;
  uint32_t endSync = 0;
};

struct SoundGroup {
  CStr name;
  SoundKind kind = kSound3D;
  float volume = 1.0f;
  float minDistance = 0.0f, maxDistance = 0.0f;
  uint8_t maxInstances = 255;
  int fadeIn = 0, fadeOut = 0;
};

class SoundGroups : public ISound {
 public:
  virtual CStr LoadSoundGroups();
  int GetGroupIndex(const CStr& name) override;
  CStr GetGroupName(int index) override;
  bool GetGroupDistances(int index, float* minDistance, float* maxDistance) override;

 protected:
  ~SoundGroups() override = default;
  Vec<SoundGroup> m_groups;
};

class SonvoxManager final : public SoundGroups, public KernelObject {
 public:
  SonvoxManager();
  SonvoxManager(const SonvoxManager&) = delete;
  SonvoxManager& operator=(const SonvoxManager&) = delete;
  using KernelObject::operator new;
  using KernelObject::operator delete;

  int Release() override;
  int AddRef() override;
  void* QueryInterface(int id) override;
  bool Init(LogCallback log, int sampleRate, int bitsPerSample, int maxSounds) override;
  int Update(double timeScale, float elapsed) override;
  void Stub6(int) override {}
  void Stub7(int) override {}
  double GetVolume(int channel) override;
  bool SetVolume(int channel, float volume, int reserved) override;
  bool SetCueVolume(int channel, float volume) override;
  int SetGroupVolume(const CStr& group, float volume) override;
  bool SetGroupVolumeByIndex(int group, float volume) override;
  bool IsPlaying(int channel) override;
  bool IsCuePlaying(int channel) override;
  bool PauseGroup(int group, bool pause) override;
  bool PauseAll(int, int) override { return true; }
  int Play(int soundId, int group, bool looped, int reserved) override;
  bool Stub18(int, int) override { return true; }
  int Stub19(int) override { return 0; }
  bool Stub20(int, int) override { return true; }
  bool Set3D(int channel, const CVector& position, const CVector& velocity) override;
  bool SetListener(const CVector& position, const CVector& velocity, const CVector& front,
                   const CVector& top) override;
  bool Stop(int channel) override;
  bool Stub24(int) override { return true; }
  int StopAll() override;
  int AddSound(const CStr& name, int a, int b, int c, int d) override;
  bool ReleaseCue(int soundId) override;
  bool Unload(bool keepMarked) override;
  bool Stub29(int, int) override { return true; }
  bool Stub30(int, int, int, int) override { return true; }
  float Stub31() override { return 0.0f; }
  int Stub32(int) override { return 0; }
  bool SetDefaultDistances(int channel, float minDistance, float maxDistance) override;
  bool Stub37(int, int, int) override { return true; }
  bool Stub38(int, int) override { return true; }
  bool Stub39(int) override { return true; }
  bool GetDefaultDistances(float* minDistance, float* maxDistance) override;
  void GetDsps(std::vector<CStr>&) override {}
  void GetCuesFromSoundBank(const CStr&, std::vector<CStr>&) override {}
  void SetDsp(const CStr&) override {}
  bool Stub44() override { return false; }
  int GetInfoLines(std::vector<CStr>& out) override;

 private:
  ~SonvoxManager() override;
  using Lock = std::lock_guard<std::recursive_mutex>;

  void Log(const CStr& text) const;
  void LogBassError(const char* prefix) const;
  // Loads the waves of the cue of bank b, index c; true when one of them is loaded.
  bool LoadCueWaves(int bank, int cue);
  LoadedSound* LoadSample(const CStr& file, uint32_t flags);
  int StartChannel(LoadedSound& sound, int group, float volume, bool is3D, int loopCount, bool streaming);
  // Drops the records of channels no longer playing; calls action on the others.
  template <class Action>
  void WalkChannels(Action action);
  // Gives the record back for reuse, or to the kernel when enough are kept.
  void FreeChannel(PlayingChannel* record);
  // A fresh record, reused when one is spare; null when the kernel has no memory left.
  PlayingChannel* NewRecord();
  void ClearChannels();
  bool ChannelPlaying(uint32_t channel) const;

  std::atomic<int> m_refs{0};
  IBase* m_owner = nullptr;
  int m_bits = 16;
  int m_rate = 44100;
  std::atomic<bool> m_initialised{false};
  Vec<LoadedSound*> m_loaded;
  Vec<PlayingChannel*> m_channels;
  static constexpr size_t kSpareRecords = 256;
  Vec<PlayingChannel*> m_spareRecords;
  size_t m_sweepAt = 64;
  CVector m_pendingPosition{0, 0, 0}, m_pendingVelocity{0, 0, 0};
  float m_minDistance = 300.0f, m_maxDistance = 1000.0f;
  LogCallback m_log = nullptr;
  std::shared_ptr<std::recursive_mutex> m_mutex;
};

}  // namespace snd
