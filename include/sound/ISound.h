#pragma once
// The sound plug-in's interface ("Sonvox.dll", factory createISound). The executable holds
// one object and reaches it only through these virtual operations, so their order is part
// of the plug-in boundary (IBase's four first; the numbered stubs keep their places):
//    4 Init, 5 Update, 6-7 stubs, 8 GetVolume, 9 SetVolume, 10 SetCueVolume,
//   11 SetGroupVolume, 12 SetGroupVolumeByIndex, 13 IsPlaying, 14 IsCuePlaying, 15 PauseGroup,
//   16 PauseAll, 17 Play, 18-20 stubs, 21 Set3D, 22 SetListener, 23 Stop, 24 stub, 25 StopAll,
//   26 AddSound, 27 ReleaseCue, 28 Unload, 29-32 stubs, 33 GetGroupIndex, 34 GetGroupName,
//   35 GetGroupDistances, 36 SetDefaultDistances, 37-39 stubs, 40 GetDefaultDistances,
//   41 GetDsps, 42 GetCuesFromSoundBank, 43 SetDsp, 44 Stub44 (the music-support query),
//   45 GetInfoLines.
// Threads: the executable's music thread calls only Update; everything else comes from the
// main thread.
#include <memory>
#include <mutex>
#include <vector>

#include "core/IBase.h"
#include "core/maths.h"
#include "core/stringtln.h"

namespace tln {
class Kernel;
}

namespace snd {

using LogCallback = void (*)(const CStr& text);

class ISound : public IBase {
 protected:
  ~ISound() override = default;

 public:
  // False when already initialised or the device cannot be opened (the reason goes to log).
  virtual bool Init(LogCallback log, int sampleRate, int bitsPerSample, int maxSounds) = 0;
  // The kernel timer's time scale and the real seconds since the previous call.
  virtual int Update(double timeScale, float elapsed) = 0;
  virtual void Stub6(int) = 0;
  virtual void Stub7(int) = 0;
  virtual double GetVolume(int channel) = 0;
  virtual bool SetVolume(int channel, float volume, int reserved) = 0;
  virtual bool SetCueVolume(int channel, float volume) = 0;
  virtual int SetGroupVolume(const CStr& group, float volume) = 0;
  virtual bool SetGroupVolumeByIndex(int group, float volume) = 0;
  virtual bool IsPlaying(int channel) = 0;
  virtual bool IsCuePlaying(int channel) = 0;
  virtual bool PauseGroup(int group, bool pause) = 0;
  virtual bool PauseAll(int reserved, int pause) = 0;
  // The channel, or -1 when the sound cannot play.
  virtual int Play(int soundId, int group, bool looped, int reserved) = 0;
  virtual bool Stub18(int, int) = 0;
  virtual int Stub19(int) = 0;
  virtual bool Stub20(int, int) = 0;
  // Channel -1 keeps the values for the next channel that starts.
  virtual bool Set3D(int channel, const CVector& position, const CVector& velocity) = 0;
  virtual bool SetListener(const CVector& position, const CVector& velocity, const CVector& front,
                           const CVector& top) = 0;
  virtual bool Stop(int channel) = 0;
  virtual bool Stub24(int) = 0;
  virtual int StopAll() = 0;
  // Registers a sound by file or cue name; -1 for an empty name or before Init.
  virtual int AddSound(const CStr& name, int a, int b, int c, int d) = 0;
  virtual bool ReleaseCue(int soundId) = 0;
  virtual bool Unload(bool keepMarked) = 0;
  virtual bool Stub29(int, int) = 0;
  virtual bool Stub30(int, int, int, int) = 0;
  virtual float Stub31() = 0;
  virtual int Stub32(int) = 0;
  virtual int GetGroupIndex(const CStr& name) = 0;
  virtual CStr GetGroupName(int index) = 0;
  virtual bool GetGroupDistances(int index, float* minDistance, float* maxDistance) = 0;
  // Only channel 0 stores the default 3D distances.
  virtual bool SetDefaultDistances(int channel, float minDistance, float maxDistance) = 0;
  virtual bool Stub37(int, int, int) = 0;
  virtual bool Stub38(int, int) = 0;
  virtual bool Stub39(int) = 0;
  virtual bool GetDefaultDistances(float* minDistance, float* maxDistance) = 0;
  virtual void GetDsps(std::vector<CStr>& out) = 0;
  virtual void GetCuesFromSoundBank(const CStr& bank, std::vector<CStr>& out) = 0;
  virtual void SetDsp(const CStr& name) = 0;
  // The music-support query: with sound switched off the executable starts its music thread
  // only when this answers true.
  virtual bool Stub44() = 0;
  // Appends the plug-in's status lines; returns the list's size.
  virtual int GetInfoLines(std::vector<CStr>& out) = 0;

  // The application's name for the music-support query.
  bool HasMusic() { return Stub44(); }
};

// The lock the plug-in holds around its channel operations and the executable holds while
// it stops its music thread: named "TLNMusicMutex" in the original, one object per process
// here. Whoever asks first creates it; it lives while anybody holds it. Defined in the system
// library (libtln_system.so), which the executable and the plug-in share.
inline constexpr const char kMusicMutexName[] = "TLNMusicMutex";
std::shared_ptr<std::recursive_mutex> OpenMusicMutex();

}  // namespace snd

// Exported by the plug-in with C linkage.
using CreateISoundFn = snd::ISound* (*)(tln::Kernel* kernel);
