/*
 * Answers with fixed values and keeps no state, so calls may come in any order and nothing that is
 * set can be read back. Start-up and update report success, while adding, finding and playing
 * sounds fail.
 */
#pragma once
// A sound interface that does nothing: every operation answers as a sound plug-in without
// sounds would. Test fakes derive from it and override what they watch.
#include <vector>

#include "core/maths.h"
#include "core/stringtln.h"
#include "sound/ISound.h"

namespace tln_test {

// No method here calls another, so a fake that overrides a setter must also override the matching
// getter to make the change visible.
class NullSound : public snd::ISound {
 public:
  // Deletes nothing and keeps no count: 0 comes back even after AddRef, so whoever made the object
  // still has to end its life.
  int Release() override { return 0; }
  int AddRef() override { return 1; }
  void* QueryInterface(int) override { return nullptr; }
  bool Init(snd::LogCallback, int, int, int) override { return true; }
  int Update(double, float) override { return 1; }
  void Stub6(int) override {}
  void Stub7(int) override {}
  double GetVolume(int) override { return 0.0; }
  bool SetVolume(int, float, int) override { return false; }
  bool SetCueVolume(int, float) override { return false; }
  int SetGroupVolume(const CStr&, float) override { return 0; }
  bool SetGroupVolumeByIndex(int, float) override { return false; }
  bool IsPlaying(int) override { return false; }
  bool IsCuePlaying(int) override { return false; }
  bool PauseGroup(int, bool) override { return false; }
  bool PauseAll(int, int) override { return true; }
  // The -1 stays consistent when passed on: IsPlaying(-1) and Stop(-1) both answer false.
  int Play(int, int, bool, int) override { return -1; }
  bool Stub18(int, int) override { return true; }
  int Stub19(int) override { return 0; }
  bool Stub20(int, int) override { return true; }
  bool Set3D(int, const CVector&, const CVector&) override { return false; }
  bool SetListener(const CVector&, const CVector&, const CVector&, const CVector&) override { return false; }
  bool Stop(int) override { return false; }
  bool Stub24(int) override { return true; }
  int StopAll() override { return 0; }
  int AddSound(const CStr&, int, int, int, int) override { return -1; }
  bool ReleaseCue(int) override { return false; }
  bool Unload(bool) override { return false; }
  bool Stub29(int, int) override { return true; }
  bool Stub30(int, int, int, int) override { return true; }
  float Stub31() override { return 0.0f; }
  int Stub32(int) override { return 0; }
  int GetGroupIndex(const CStr&) override { return -1; }
  CStr GetGroupName(int) override { return CStr(); }
  // Leaves both floats unwritten, so a caller must check the result before reading them.
  bool GetGroupDistances(int, float*, float*) override { return false; }
  // Accepts the distances without storing them; GetDefaultDistances still answers false
  // afterwards.
  bool SetDefaultDistances(int, float, float) override { return true; }
  bool Stub37(int, int, int) override { return true; }
  bool Stub38(int, int) override { return true; }
  bool Stub39(int) override { return true; }
  bool GetDefaultDistances(float*, float*) override { return false; }
  // The list is not cleared: one that arrives with two entries leaves with the same two.
  void GetDsps(std::vector<CStr>&) override {}
  void GetCuesFromSoundBank(const CStr&, std::vector<CStr>&) override {}
  void SetDsp(const CStr&) override {}
  bool Stub44() override { return false; }
  int GetInfoLines(std::vector<CStr>&) override { return 0; }
};

}  // namespace tln_test
