// Globals of the kind the game layer, the script debugger and the script server keep.
#include <map>
#include <vector>

#include "core/stringtln.h"
#include "engine/core/StaticInit.h"
#include "tests/engine/core/static_init/probe.h"

namespace {

probe::Witness g_open("game", probe::Role::kOpensAllocating);

// A text on the kernel heap (longer than the inline buffer).
CStr g_crossMark("data/gamedata/Interface/maininterface/cross.tga");
// Empty until main: constant-initialised, only the destructor is registered.
std::vector<CStr> g_openDocuments;
std::map<unsigned, CStr> g_callCounts;
CStr g_replayFile("Replay.rep");

probe::Witness g_close("game", probe::Role::kCloses);

TLN_STATIC_ROW(1, "probe game", "cross mark path",
               [] { return g_crossMark == CStr("data/gamedata/Interface/maininterface/cross.tga"); });
TLN_STATIC_ROW(2, "probe game", "open documents", [] { return g_openDocuments.empty(); });
TLN_STATIC_ROW(4, "probe game", "call-count table", [] { return g_callCounts.empty(); });
TLN_STATIC_ROW(38, "probe game", "replay file name", [] { return g_replayFile == CStr("Replay.rep"); });

}  // namespace

void probe::UseGameGlobals() {
  for (int i = 0; i < 40; ++i) g_openDocuments.push_back(CStr("an open document with a long enough name"));
  for (unsigned i = 0; i < 40; ++i) g_callCounts[i] = CStr("a called function with a long enough name");
}
