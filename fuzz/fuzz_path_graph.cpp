// Any bytes as one of the path graph's files, chosen by the first byte: the graph's XML file,
// its binary form, or the creature types' file. Reading must neither crash, hang nor read
// outside the bytes; every link a read graph holds names one of its points, once.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ai/PathSide.h"
#include "core/Kernel.h"
#include "core/ref_ptr.h"
#include "engine/file/XmlFile.h"
#include "tests/support/memory_stream.h"

namespace {

void Check(const ai::CPathGraph& graph) {
  for (unsigned i = 0; i < graph.GetPointCount(); ++i) {
    const ai::CAIPoint* point = graph.GetPoint(i);
    if (point->GetLinkListCount() > graph.GetCreatureCount()) __builtin_trap();
    for (unsigned k = 0; k < point->GetLinkListCount(); ++k) {
      const ai::PathLinkList& links = *point->GetLinks(k);
      for (size_t a = 0; a < links.size(); ++a) {
        if (links[a].indexAIP < 0 || static_cast<unsigned>(links[a].indexAIP) >= graph.GetPointCount()) __builtin_trap();
        for (size_t b = 0; b < a; ++b) {
          if (links[a].indexAIP == links[b].indexAIP) __builtin_trap();
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ObjectGrid* grid = [] {
    auto* g = new ObjectGrid();
    g->Init(8.0f, 8.0f, 8.0f, 256.0f, 64.0f, 256.0f);
    ObjectGrid::SetInstance(g);
    return g;
  }();
  (void)grid;
  if (size == 0) return 0;
  const int kind = data[0] % 3;
  ai::CPathGraph graph;
  g_PathGraph = &graph;
  if (kind == 1) {
    graph.ReadBinary(std::string(reinterpret_cast<const char*>(data + 1), size - 1), CStr("graph.bin"));
  } else {
    tln_test::MemoryStream stream(data + 1, size - 1);
    ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
    if (xml && xml->Load(&stream, false) && !xml->GetError()) {
      if (kind == 0) {
        graph.AddCreature(0);
        graph.ReadXml(xml.get());
      } else {
        graph.ReadCreaturesXml(xml.get());
      }
    }
  }
  Check(graph);
  g_PathGraph = nullptr;
  return 0;
}
