#pragma once
// The kernel's frame timer as a plug-in reaches it. Kernel::GetTimer hands out the engine's
// cmn::Timer, which has this as its only base, so a plug-in, which does not link the engine,
// reads it by slot. The slot order is part of the plug-ins' binary boundary.
namespace tln::cmn {

class ITimer {
 public:
  // The scaled time of the timer's last update, in milliseconds; not refreshed, and safe
  // from any thread.
  virtual double _GetCurTime() const = 0;  // 0

 protected:
  ITimer() = default;
  ITimer(const ITimer&) = default;
  ITimer& operator=(const ITimer&) = default;
  ~ITimer() = default;
};

}  // namespace tln::cmn
