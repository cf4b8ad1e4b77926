#pragma once
// What the material and shader readers share of the XML facade: a document read through the
// file server, telling a file that does not open from one that does not parse, and element
// walks that skip other kinds of node.
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "core/stringtln.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "file/Xml.h"

namespace tln::model_xml {

enum class Read { kOk, kCannotOpen, kCannotParse };

// A document that does not parse leaves the parser's reason in why (when not null).
inline Read ReadDocument(const CStr& name, ref_ptr<cmn::XmlFile>& out, CStr* why = nullptr) {
  fs::FileServer* files = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  fs::FileStream* stream = files ? files->CreateStream() : nullptr;
  if (!stream || !stream->Open(name, fs::IFileStream::kModeRead)) {
    delete stream;
    return Read::kCannotOpen;
  }
  out = ref_ptr<cmn::XmlFile>(g_Kernel->CreateXmlFile());
  const bool parsed = out && out->Load(stream, true) && !out->GetError();
  stream->Close();
  delete stream;
  if (!parsed && why) *why = CStr(out && out->GetError() ? out->GetError() : "out of memory");
  return parsed ? Read::kOk : Read::kCannotParse;
}

// The document's first top-level element of that name into out.
inline bool FirstRoot(cmn::XmlFile* xml, cmn::XmlNode* out, const char* name) {
  bool found = xml->FirstChild(out, name);
  while (found && !out->IsType(2)) found = out->NextSibling(out, name);
  return found;
}

inline bool FirstElement(cmn::XmlNode* parent, cmn::XmlNode* out, const char* name) {
  for (bool more = parent->FirstChild(out, name); more; more = out->NextSibling(out, name)) {
    if (out->IsType(2)) return true;
  }
  return false;
}

inline bool NextElement(cmn::XmlNode* node, const char* name) {
  while (node->NextSibling(node, name)) {
    if (node->IsType(2)) return true;
  }
  return false;
}

}  // namespace tln::model_xml
