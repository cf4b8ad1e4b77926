/*
 * Reads the AI settings from an XML node straight into the fields.
 */
#include "ai/GlobalProperties.h"

#include "core/ref_ptr.h"
#include "core/stringtln.h"
#include "file/Xml.h"

namespace ai {

void GlobalProperties::LoadFromXml(tln::cmn::XmlFile* file, tln::cmn::XmlNode* node) {
  if (!node || node->IsNull()) return;
  ReadXmlFloat(&GameTimeMult, node, "GameTimeMult");
  // GameTimeMult is already stored here; the file is needed only to make the node that receives
  // the "UnitProperties" child.
  if (!file) return;
  ref_ptr<tln::cmn::XmlNode> unit(file->CreateNode(0, nullptr));
  if (!unit || !node->FirstChild(unit.get(), "UnitProperties") || !unit->IsType(2)) return;
  ReadXmlFloat(&DisapearTimeout, unit.get(), "DisapearTimeout");
  ReadXmlFloat(&AABBSelectCoeff, unit.get(), "AABBSelectCoeff");
  ReadXmlFloat(&CursorDistance, unit.get(), "CursorDistance");
}

}  // namespace ai
