/*
 * Reads and writes numbers in XML attributes and scales the engine's random number to a float.
 * Each read goes through ParticleAttribute, which treats a null node like a missing attribute. The
 * scans stop at the first character that cannot belong to the number, so "12px" reads as 12, and
 * they write their output on success alone, so callers can load it with a default first.
 */
#include "engine/scene/particles/ParticleXml.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/scene/particles/ParticleRecord.h"
#include "core/random.h"
#include "file/Xml.h"

namespace tln {

namespace {

// std::from_chars skips no blanks itself, so the scans need this first.
const char* SkipBlanks(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f') ++text;
  return text;
}

}  // namespace

float ParticleRandom() { return static_cast<float>(Rand()) / static_cast<float>(kRandMax); }

const char* ParticleAttribute(cmn::XmlNode* node, const char* name) {
  if (!node || node->IsNull()) return nullptr;
  return node->GetAttribute(name);
}

bool HasParticleAttribute(cmn::XmlNode* node, const char* name) {
  const char* text = ParticleAttribute(node, name);
  return text && *text;
}

bool ScanParticleFloat(cmn::XmlNode* node, const char* name, float* out) {
  const char* text = ParticleAttribute(node, name);
  if (!text) return false;
  text = SkipBlanks(text);
  // from_chars refuses a leading plus sign.
  if (*text == '+') ++text;
  float value = 0.0f;
  const auto result = std::from_chars(text, text + std::strlen(text), value);
  if (result.ec == std::errc::result_out_of_range) {
    value = (*text == '-') ? -HUGE_VALF : HUGE_VALF;
  } else if (result.ec != std::errc()) {
    return false;
  }
  *out = value;
  return true;
}

bool ScanParticleInt(cmn::XmlNode* node, const char* name, int* out) {
  const char* text = ParticleAttribute(node, name);
  if (!text) return false;
  text = SkipBlanks(text);
  if (*text == '+') ++text;
  int value = 0;
  const auto result = std::from_chars(text, text + std::strlen(text), value);
  // A number past the range of int fails here, so ParticleLeadingInt gives 0 for "3000000000".
  if (result.ec != std::errc()) return false;
  *out = value;
  return true;
}

int ParticleLeadingInt(cmn::XmlNode* node, const char* name) {
  int value = 0;
  return ScanParticleInt(node, name, &value) ? value : 0;
}

void WriteParticleFloat(cmn::XmlNode* node, const char* name, float value) {
  // The longest float takes 45 bytes: sign, 39 digits, point, three decimals and the terminator.
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
  node->SetAttribute(name, text);
}

void WriteParticleInt(cmn::XmlNode* node, const char* name, int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  node->SetAttribute(name, text);
}

}  // namespace tln
