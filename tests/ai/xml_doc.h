#pragma once
// A parsed XML document from text, for the game-logic tests that read saved forms.
#include <memory>
#include <string>

#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/file/FileServer.h"
#include "engine/file/XmlFile.h"
#include "tests/support/temp_folder.h"

namespace tln_test {

// The document of text (written to a scratch file and read through the file server), or null
// when it does not parse.
inline ref_ptr<tln::cmn::XmlFile> ParseXmlText(const std::string& text) {
  TempFolder temp("TlnAiXml_");
  temp.Put("doc.xml", text);
  std::unique_ptr<tln::fs::FileStream> stream(g_Kernel->GetFileServer()->CreateStream());
  if (!stream || !stream->Open(CStr((":" + (temp / "doc.xml")).c_str()), 1)) return nullptr;
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  if (!xml || !xml->Load(stream.get(), false) || xml->GetError()) return nullptr;
  return xml;
}

// The document's first top-level element named name (an empty node when there is none).
inline ref_ptr<tln::cmn::XmlNode> TopElement(tln::cmn::XmlFile* xml, const char* name) {
  ref_ptr<tln::cmn::XmlNode> node(xml->CreateNode(0, nullptr));
  xml->FirstChild(node.get(), name);
  return node;
}

}  // namespace tln_test
