// Any bytes as an XML document whose first element holds the sections "BlockBits" and
// "PassMasks", read by the block-bit and pass-mask loaders. Reading must neither crash nor
// shift by a negative count, and every block bit read from the document is one bit.
#include <cstddef>
#include <cstdint>

#include "ai/PathManager.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/file/XmlFile.h"
#include "tests/support/memory_stream.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool IsOneBit(unsigned mask) { return mask != 0 && (mask & (mask - 1)) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tln_test::MemoryStream stream(data, size);
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  if (!xml || !xml->Load(&stream, false) || xml->GetError()) return 0;
  ref_ptr<tln::cmn::XmlNode> root(xml->CreateNode(0, nullptr));
  if (!root || !xml->FirstChild(root.get())) return 0;
  LoadBlockBits(xml.get(), root.get());
  LoadPassMasks(xml.get(), root.get());

  // Each named block bit with a value reads back as a single bit (a later one of the same name
  // may have replaced it, with another single bit).
  ref_ptr<tln::cmn::XmlNode> section(xml->CreateNode(0, nullptr));
  ref_ptr<tln::cmn::XmlNode> bit(xml->CreateNode(0, nullptr));
  if (!section || !bit || !root->FirstChild(section.get(), "BlockBits")) return 0;
  for (bool more = section->FirstChild(bit.get(), "BlockBit"); more; more = bit->NextSibling(bit.get(), "BlockBit")) {
    const char* name = bit->GetAttribute("Name");
    if (name && bit->GetAttribute("Value")) Check(IsOneBit(GetBlockBit(CStr(name))));
  }
  return 0;
}
