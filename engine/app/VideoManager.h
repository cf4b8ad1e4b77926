#pragma once
// Video playback as the frame loop reaches it. (Placeholder: least form until video playback lands: it
// plays nothing and remembers its last update.)

namespace tln {

class VideoManager {
 public:
  VideoManager() = default;
  VideoManager(const VideoManager&) = delete;
  VideoManager& operator=(const VideoManager&) = delete;
  virtual ~VideoManager() = default;

  // Per frame: the unscaled time in whole milliseconds and the update period.
  virtual void Update(int timeMs, int period) {
    m_lastTime = timeMs;
    m_lastPeriod = period;
    ++m_updates;
  }
  int GetUpdateCount() const { return m_updates; }
  int GetLastTime() const { return m_lastTime; }
  int GetLastPeriod() const { return m_lastPeriod; }

 private:
  int m_updates = 0;
  int m_lastTime = 0;
  int m_lastPeriod = 0;
};

}  // namespace tln
