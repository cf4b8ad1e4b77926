#pragma once
// The game's calendar clock and the game-wide AI settings, both held by the object container.
// The clock counts milliseconds; a date encodes as
//   ((((year * 13 + month) * 32 + day) * 24 + hour) * 60 + minute) * 60000
// so a year has 13 months of 32 days.
#include <cstdint>

#include "ai/GlobalProperties.h"

namespace ai {

class GameTime {
 public:
  GameTime() = default;
  virtual ~GameTime() = default;

  // "Seconds" then "Seconds0", each only when present and a decimal within 64 bits; true when
  // "Seconds0" was read.
  virtual bool LoadFromXml(tln::cmn::XmlFile* file, tln::cmn::XmlNode* node);
  virtual void SaveToXml(tln::cmn::XmlFile* file, tln::cmn::XmlNode* node);

  // Both times become ms; returns ms.
  int64_t Set(int64_t ms);
  int64_t Get() const { return m_seconds; }
  int64_t GetStart() const { return m_seconds0; }
  // Adds seconds * 1000, truncated toward zero.
  void Advance(float seconds);
  // Game seconds since the last Set.
  float GetElapsed() const;
  // Real seconds since the last Set: the game seconds over the game-time multiplier.
  float GetElapsedReal(const GlobalProperties& properties) const;
  // Clamps month to 1..12, day to 1..30, hour to 0..23 and minute to 0..59, then sets the
  // clock to the date's encoding.
  void SetDate(int hour, int minute, int day, int month, int year);

  // The encoding of a date, unclamped.
  static int64_t Encode(int hour, int minute, int day, int month, int year);
  struct Date {
    int hour = 0;
    int minute = 0;
    int day = 0;
    int month = 0;
    int64_t year = 0;
  };
  // The reverse of Encode.
  static Date Decode(int64_t ms);

 private:
  int64_t m_seconds = 0;   // "Seconds": the current game time
  int64_t m_seconds0 = 0;  // "Seconds0": the game time at the last Set
};

}  // namespace ai
