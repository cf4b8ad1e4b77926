#include "ai/GameTime.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>

#include "ai/GlobalProperties.h"
#include "core/stringtln.h"
#include "file/Xml.h"

namespace ai {
namespace {

// A signed decimal within 64 bits into out; anything else leaves out as it was.
bool ReadInt64(tln::cmn::XmlNode* node, const char* name, int64_t* out) {
  const char* text = node ? node->GetAttribute(name) : nullptr;
  if (!text || !*text) return false;
  const locale_t c = tln::str_detail::CLocale();
  char* end = nullptr;
  errno = 0;
  const long long value = c ? strtoll_l(text, &end, 10, c) : std::strtoll(text, &end, 10);
  if (end == text || errno == ERANGE) return false;
  *out = static_cast<int64_t>(value);
  return true;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

bool GameTime::LoadFromXml(tln::cmn::XmlFile*, tln::cmn::XmlNode* node) {
  if (!node || node->IsNull()) return false;
  ReadInt64(node, "Seconds", &m_seconds);
  return ReadInt64(node, "Seconds0", &m_seconds0);
}

void GameTime::SaveToXml(tln::cmn::XmlFile*, tln::cmn::XmlNode* node) {
  if (!node || node->IsNull()) return;
  char text[32];
  tln::str_detail::FormatC(text, sizeof text, "%" PRId64, m_seconds);
  node->SetAttribute("Seconds", text);
  tln::str_detail::FormatC(text, sizeof text, "%" PRId64, m_seconds0);
  node->SetAttribute("Seconds0", text);
}

int64_t GameTime::Set(int64_t ms) {
  m_seconds = ms;
  m_seconds0 = ms;
  return ms;
}

void GameTime::Advance(float seconds) {
  const double ms = static_cast<double>(seconds) * 1000.0;
  // A step past the 64-bit range (an infinite multiplier), or one that would carry the clock
  // past it (a saved time near its end), leaves the clock where it is.
  if (!(ms > -9.2e18 && ms < 9.2e18)) return;
  int64_t sum = 0;
  if (!__builtin_add_overflow(m_seconds, static_cast<int64_t>(ms), &sum)) m_seconds = sum;
}

float GameTime::GetElapsed() const {
  // In doubles: the two times of a saved game may lie further apart than 64 bits hold.
  return static_cast<float>((static_cast<double>(m_seconds) - static_cast<double>(m_seconds0)) / 1000.0);
}

float GameTime::GetElapsedReal(const GlobalProperties& properties) const {
  return GetElapsed() / properties.GameTimeMult;
}

void GameTime::SetDate(int hour, int minute, int day, int month, int year) {
  Set(Encode(Clamp(hour, 0, 23), Clamp(minute, 0, 59), Clamp(day, 1, 30), Clamp(month, 1, 12), year));
}

int64_t GameTime::Encode(int hour, int minute, int day, int month, int year) {
  // Unsigned, so that a year past the clock's range wraps instead of overflowing.
  const auto u = [](int v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); };
  return static_cast<int64_t>(((((u(year) * 13 + u(month)) * 32 + u(day)) * 24 + u(hour)) * 60 + u(minute)) * 60000);
}

GameTime::Date GameTime::Decode(int64_t ms) {
  Date d;
  int64_t rest = ms / 60000;
  d.minute = static_cast<int>(rest % 60);
  rest /= 60;
  d.hour = static_cast<int>(rest % 24);
  rest /= 24;
  d.day = static_cast<int>(rest % 32);
  rest /= 32;
  d.month = static_cast<int>(rest % 13);
  d.year = rest / 13;
  return d;
}

}  // namespace ai
