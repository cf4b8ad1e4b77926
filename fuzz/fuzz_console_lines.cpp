// libFuzzer target: outside text reaching the console. The first byte chooses where the rest
// goes: 0 typed and submitted (InputLine), 1 run as a command line (ExecuteCommand), both on
// the engine's console with all the engine variables; 2 every variable kind's SetFromText;
// 3 pairs of bytes as key codes and events; 4 printed on a narrow console and checked
// against the print rules applied one character at a time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Kernel.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "tests/engine/console/print_reference.h"

namespace {

tln::ConsoleImp* EngineConsole() {
  static tln::ConsoleImp* console = [] {
    auto* c = static_cast<tln::ConsoleImp*>(g_Kernel->GetEngineCfg().GetConsole());
    c->Init(1024, 768);
    return c;
  }();
  return console;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_console_lines: %s\n", what);
    std::abort();
  }
}

// Where the C library's %d is defined (no overflow), the console's scan must agree with it.
void CheckIntScan(const char* text) {
  int mine = 7, theirs = 7;
  const char* end = nullptr;
  const int r = tln::cscan::ScanInt(text, &mine, &end);
  if (r == 1) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    if (*p == '+' || *p == '-') ++p;
    while (*p == '0') ++p;
    if (end - p > 9) return;  // could overflow: the console saturates, C leaves it undefined
  }
  const int c = std::sscanf(text, "%d", &theirs);
  Check(r == c, "int scan count");
  Check(mine == theirs, "int scan value");
}

void SetEveryKind(const char* text) {
  for (int kind = tln::CVar::kInt; kind <= tln::CVar::kColor + 1; ++kind) {
    tln::CVar v;
    v.Init("fuzz", "1", kind, tln::CVar::kFlagNormal);
    v.SetFromText(text, false);
    Check(v.GetDefault() != nullptr, "default text");
    if (kind == tln::CVar::kColor) {
      char rebuilt[64];
      const uint32_t c = v.GetColor();
      std::snprintf(rebuilt, sizeof rebuilt, "%u %u %u %u", (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24);
      Check(std::strcmp(rebuilt, v.GetText().c_str()) == 0, "colour text");
    }
  }
  CheckIntScan(text);
}

void KeysAndEvents(const uint8_t* data, size_t size) {
  tln::ConsoleImp* console = EngineConsole();
  for (size_t i = 0; i + 1 < size; i += 2) {
    const int code = data[i] | data[i + 1] << 8;
    if (i % 8 == 6) {
      tln::AppEvent e;
      e.type = data[i] & 0x1F;
      e.p1 = code;
      e.p2 = static_cast<int8_t>(data[i + 1]);
      console->OnEvent(e);
    } else {
      console->ProcessKey(code);
    }
  }
  console->ProcessKey(tln::keys::kEscape);
}

void PrintAndCompare(const char* text) {
  static tln::ConsoleImp* narrow = nullptr;
  static console_test::ReferenceRing* reference = nullptr;
  static int round = 0;
  if (round++ % 64 == 0) {
    // A fresh pair now and then, at another width (a new console: a pending carriage
    // return survives Init).
    const int width = 1 + round % 13;
    delete narrow;
    narrow = new tln::ConsoleImp();
    narrow->Init((width + 2) * 12, 100);
    delete reference;
    reference = new console_test::ReferenceRing(width);
  }
  narrow->Print(CStr(text));
  reference->Print(text);
  Check(narrow->GetLastLine() == reference->L, "last line");
  Check(narrow->GetViewLine() == reference->V, "view line");
  Check(narrow->GetColumn() == reference->column, "column");
  const int64_t from = reference->L - 4 > reference->L - reference->C + 1 ? reference->L - 4 : reference->L - reference->C + 1;
  for (int64_t n = from; n <= reference->L; ++n) {
    Check(std::string(narrow->GetLine(n).c_str()) == reference->Line(n), "line text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);  // texts end at a zero byte
  switch (mode % 5) {
    case 0:
      EngineConsole()->InputLine(CStr(text.c_str()));
      break;
    case 1:
      EngineConsole()->ExecuteCommand(CStr(text.c_str()));
      break;
    case 2:
      SetEveryKind(text.c_str());
      break;
    case 3:
      KeysAndEvents(data + 1, size - 1);
      break;
    default:
      PrintAndCompare(text.c_str());
      break;
  }
  return 0;
}
