#pragma once
// How the particle files' attributes are read: numbers as a "%f" or "%d" scan would read them
// (a missing or unreadable one keeps the value it had), texts as they stand.
#include "core/maths.h"
#include "core/stringtln.h"

namespace tln::cmn {
class XmlNode;
}

namespace tln {

// The attribute's text, or null (also for an empty node).
const char* ParticleAttribute(cmn::XmlNode* node, const char* name);
// Present and not empty.
bool HasParticleAttribute(cmn::XmlNode* node, const char* name);
// A leading decimal number after blanks; false (out unchanged) when there is none.
bool ScanParticleFloat(cmn::XmlNode* node, const char* name, float* out);
bool ScanParticleInt(cmn::XmlNode* node, const char* name, int* out);
// Leading decimal digits, 0 when none or missing.
int ParticleLeadingInt(cmn::XmlNode* node, const char* name);
// Writes a float as "%.3f".
void WriteParticleFloat(cmn::XmlNode* node, const char* name, float value);
void WriteParticleInt(cmn::XmlNode* node, const char* name, int value);

}  // namespace tln
