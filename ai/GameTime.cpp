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
  // A step past the 64-bit range (an infinite multiplier) moves nothing rather than wrapping.
  if (!(ms > -9.2e18 && ms < 9.2e18)) return;
  m_seconds += static_cast<int64_t>(ms);
}

float GameTime::GetElapsed() const { return static_cast<float>(m_seconds - m_seconds0) / 1000.0f; }

float GameTime::GetElapsedReal(const GlobalProperties& properties) const {
  return GetElapsed() / properties.GameTimeMult;
}

void GameTime::SetDate(int hour, int minute, int day, int month, int year) {
  Set(Encode(Clamp(hour, 0, 23), Clamp(minute, 0, 59), Clamp(day, 1, 30), Clamp(month, 1, 12), year));
}

int64_t GameTime::Encode(int hour, int minute, int day, int month, int year) {
  return ((((static_cast<int64_t>(year) * 13 + month) * 32 + day) * 24 + hour) * 60 + minute) * 60000;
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
