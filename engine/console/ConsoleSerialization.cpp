// The console variables in the "config" element of an XML file: one attribute per saved
// variable, in the order of the variable list.
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/console/ConsoleImp.h"
#include "engine/core/Log.h"
#include "engine/file/XmlFile.h"

namespace tln {
namespace {

const char kSource[] = ".\\console\\console_serialization";
constexpr unsigned kInformation = 18;
constexpr unsigned kSaveLine = 58;
constexpr unsigned kLoadLine = 72;
constexpr unsigned kNodeLine = 122;
const char kRootName[] = "config";

void LogInfo(unsigned line, const CStr& text) {
  KernelLog(kSource, line, text.c_str(), kInformation);
}

}  // namespace

int ConsoleImp::LoadVariables(const CStr& fileName) {
  CStr error;
  ref_ptr<cmn::XmlFile> xml(ReadXmlFile(fileName, &error, true));
  if (!xml) {
    LogInfo(kLoadLine, CStr("Console:: cannot load ") + fileName + CStr(" err: ") + error);
    return 0;
  }
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  if (!root || !xml->FirstChild(root.get(), kRootName)) {
    LogInfo(kNodeLine, CStr("Config:: cannot find 'config' node"));
    return 0;
  }
  ref_ptr<cmn::XmlAttrib> attrib(root->CreateAttrib());
  if (!attrib) return 1;
  for (bool more = root->FirstAttribute(attrib.get()); more && !attrib->IsNull(); more = attrib->Next(attrib.get())) {
    const char* name = attrib->GetName();
    const char* value = attrib->GetValue();
    if (!name) continue;
    if (!value) value = "";
    // The first value of a name waits for a variable registered later; a registered one
    // (read-only too) takes every load's value.
    AddLoadedValue(CStr(name), CStr(value));
    if (CVar* var = FindVariable(name)) var->SetFromText(value, true);
  }
  return 1;
}

int ConsoleImp::SaveVariables(const CStr& fileName) {
  ref_ptr<cmn::XmlFile> xml(g_Kernel ? g_Kernel->CreateXmlFile() : nullptr);
  if (!xml) return 0;
  // CreateNode hands back a handle that owns the new element until it is linked.
  ref_ptr<cmn::XmlNode> root(xml->CreateNode(2, kRootName));
  if (!root) return 0;
  for (const CVar* var : m_vars) {
    if (var->GetFlags() & CVar::kFlagNoSave) continue;
    root->SetAttribute(var->GetName().c_str(), var->GetText().c_str());
  }
  xml->LinkEndChild(root.get());
  CStr error;
  if (!WriteXmlFile(fileName, xml.get(), &error)) {
    LogInfo(kSaveLine, CStr("Console:: cannot save ") + fileName + CStr(" err: ") + error);
    return 0;
  }
  return 1;
}

}  // namespace tln
