#pragma once
// The game-wide AI settings, read from the global properties file at every level load; values
// the file leaves out keep what they were.
namespace tln::cmn {
class XmlFile;
class XmlNode;
}  // namespace tln::cmn

namespace ai {

class GlobalProperties {
 public:
  GlobalProperties() = default;
  virtual ~GlobalProperties() = default;

  // From the "Properties" element node: its "GameTimeMult", then its first "UnitProperties"
  // child's "DisapearTimeout", "AABBSelectCoeff" and "CursorDistance". A text that is no
  // number reads 0; nothing is range-checked.
  virtual void LoadFromXml(tln::cmn::XmlFile* file, tln::cmn::XmlNode* node);
  // The properties are never written.
  virtual void SaveToXml(tln::cmn::XmlFile*, tln::cmn::XmlNode*) {}

  float GameTimeMult = 60.0f;      // game seconds per real second
  float DisapearTimeout = 0.0f;    // seconds a killed model node stays
  float AABBSelectCoeff = 1.0f;    // the cursor pick's bounding-box coefficient
  float CursorDistance = 1000.0f;  // loaded and kept
};

}  // namespace ai
