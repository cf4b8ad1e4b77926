// The console's window side: drawing the open console and its overlay, writing the
// scroll-back text to a file, and the seven built-in commands.
//
// The renderer operations the console uses, by the plug-in's slot numbers:
//
//   slot  operation                        what the console needs of it
//   ----  -------------------------------  -----------------------------------------------
//    11   SetBlendMode (2)                 blending that lets the translucent colours show
//    13   RestoreBlendMode ()              undoes slot 11 once the rectangles are drawn
//    19   SetStateA (0)                    begins flat 2D drawing (console and overlay)
//    21   RestoreStateA ()                 ends it
//   225   IsDeviceReady () != none         Render: a device to draw on
//   227   BeginScene ()                    Render: the scene could be begun
//   228   EndScene ()
//   230   Present ()                       Render's result (1: the plug-in reports nothing)
//   241   SetTexture (0, none)             flat colours: no texture on stage 0
//   242   SetTextureStageOp (0, ch, op)    stage 0 colour (1, 1) and alpha (2, 2)
//   252   SetDepthTest (0, 1)              2D on top of the scene
//   280   DrawQuad2D                       the rectangles (the application's DrawTexturedRectUV)
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "core/Kernel.h"
#include "engine/console/ConsoleDrawing.h"
#include "engine/console/ConsoleImp.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/RendererReach.h"
#include "engine/core/Timer.h"
#include "engine/file/FileServer.h"
#include "engine/file/FileStream.h"
#include "engine/script/ScriptServer.h"
#include "render/IRenderer.h"

namespace tln {
namespace {

constexpr unsigned kBackgroundColour = 0xA0000000u;
constexpr unsigned kBorderColour = 0x70FFFFFFu;
constexpr unsigned kScrollMarkColour = 0xFFFFFFFFu;
constexpr unsigned kTextColour = 0xFFA0A0A0u;
constexpr unsigned kInputColour = 0xFFE0E0E0u;
constexpr int kTextFlags = 5;
constexpr int kLineGap = 4;  // between text rows of the open console
const char kConsoleFont[] = "Lucida Console";
constexpr float kConsoleFontSize = 20.0f;

IRenderer* Renderer() { return CurrentRenderer(); }

std::atomic<const ConsoleDrawing*> g_drawing{nullptr};

const ConsoleDrawing* Drawing() { return g_drawing.load(std::memory_order_acquire); }

// One text call of a frame, gathered under the console's lock and drawn after it.
struct TextRow {
  float x;
  float y;
  unsigned colour;
  std::string text;
};

// The frame time in whole milliseconds; 0 without a timer or for a time out of range.
int64_t UnscaledMilliseconds() {
  cmn::Timer* timer = g_Kernel ? g_Kernel->GetTimer() : nullptr;
  if (!timer) return 0;
  const double t = timer->GetCurTimeUnscaled();
  if (!std::isfinite(t) || t < 0.0 || t >= 9.0e18) return 0;
  return static_cast<int64_t>(t);
}

// The console's screen fraction as the configuration holds it.
bool ConfiguredScreenSize(float* out) {
  if (!g_Kernel || !g_Kernel->m_engineCfg) return false;
  const CVar& v = g_Kernel->m_engineCfg->consoleScreenSize;
  *out = v.GetKind() == CVar::kFloat ? v.GetFloat() : static_cast<float>(v.GetInt());
  return true;
}

// A text drawn in 12 x 14 cells with the station's current font; nothing without one.
// limit > 0 cuts the text to that many characters.
void DrawTextLine(float x, float y, const std::string& text, unsigned colour, int limit) {
  const ConsoleDrawing* drawing = Drawing();
  if (!drawing || !drawing->canDrawText()) return;
  std::string shown = text;
  if (limit > 0 && shown.size() >= static_cast<size_t>(limit)) shown.resize(static_cast<size_t>(limit));
  drawing->drawText(x, y, colour, shown.c_str(), kTextFlags, static_cast<float>(ConsoleImp::kCellWidth),
                    static_cast<float>(ConsoleImp::kCellHeight));
}

void DrawRect(float left, float top, float u0, float v0, float right, float bottom, float u1, float v1,
              unsigned colour) {
  if (const ConsoleDrawing* drawing = Drawing()) drawing->drawRect(left, top, u0, v0, right, bottom, u1, v1, colour);
}

void DrawRows(const std::vector<TextRow>& rows, int limit) {
  for (const TextRow& r : rows) DrawTextLine(r.x, r.y, r.text, r.colour, limit);
}

}  // namespace

void SetConsoleDrawing(const ConsoleDrawing* drawing) { g_drawing.store(drawing, std::memory_order_release); }

// ---- drawing ------------------------------------------------------------------------------

int ConsoleImp::Render() {
  IRenderer* renderer = Renderer();
  if (!renderer) return 0;
  if (renderer->IsDeviceReady() == IRenderer::kDeviceNone) return 0;
  if (!renderer->BeginScene()) return 0;
  Draw();
  renderer->EndScene();
  renderer->Present();
  return 1;
}

void ConsoleImp::Draw() {
  int state;
  bool overlay;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    state = m_state;
    overlay = m_overlay;
  }
  if (state == kStateNone) return;
  if (state != kStateOpen) {
    if (overlay) DrawOverlay();
    return;
  }

  float configured = 0.0f;
  if (ConfiguredScreenSize(&configured) && configured != GetScreenSizeFraction()) SetScreenSize(configured);

  std::vector<TextRow> rows;
  TextRow input{};
  TextRow mark{};
  bool showMark = false;
  float fraction;
  int screenWidth;
  int h;
  int width;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    fraction = m_sizeFraction;
    screenWidth = m_screenWidth;
    const double scaled = static_cast<double>(m_screenHeight) * static_cast<double>(m_sizeFraction);
    h = scaled >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int>(scaled);
    if (h <= 0) return;
    h = std::min(h, m_screenHeight);
    m_drawnHeight = h;
    width = m_width;

    const int cell = m_cellHeight;
    int count = h / cell - 2;
    int y = h - 3 * cell - kLineGap;
    if (m_view != m_last && width > 0) {
      // Newer text below: a row of marks.
      for (int k = 0; k < width; k += 4) {
        rows.push_back(TextRow{static_cast<float>((k + 1) * m_cellWidth), static_cast<float>(h - 3 * cell),
                               kScrollMarkColour, "^"});
      }
      y -= cell;
      --count;
    }
    for (int64_t n = m_view; count > 0 && y >= 0 && n >= 0 && m_last - n < m_capacity; --n, --count) {
      // A view scrolled past the last line shows nothing there.
      if (InRing(n)) {
        rows.push_back(TextRow{static_cast<float>(m_cellWidth), static_cast<float>(y), kTextColour,
                               std::string(LineAt(n), static_cast<size_t>(width))});
      }
      y -= cell + kLineGap;
    }

    const char* text = CurrentSlot();
    const int cursor = m_cursor;
    int from = 0;
    int markX = (cursor + 1) * m_cellWidth;
    if (width > 0 && cursor >= width) {
      from = cursor - width + 1;
      markX = width * m_cellWidth;
    }
    const size_t length = strnlen(text, kMaxLineLength);
    const float inputY = static_cast<float>(h - 2 * cell - kLineGap);
    input = TextRow{static_cast<float>(m_cellWidth), inputY, kInputColour,
                    static_cast<size_t>(from) < length ? std::string(text + from, length - static_cast<size_t>(from))
                                                       : std::string()};
    mark = TextRow{static_cast<float>(markX), inputY, kInputColour, "_"};
  }
  // Blinks 256 ms on, 256 ms off.
  showMark = (UnscaledMilliseconds() & 256) != 0;

  IRenderer* renderer = Renderer();
  if (renderer) {
    renderer->SetStateA(0);
    renderer->SetTextureStageOp(0, IRenderer::kChannelColour, 1);
    renderer->SetTextureStageOp(0, IRenderer::kChannelAlpha, 2);
    renderer->SetTexture(0, nullptr, 0.0);
    renderer->SetBlendMode(tln::IRenderer::kBlendAlpha);
    renderer->SetDepthTest(0, 1);
  }
  const float right = static_cast<float>(screenWidth);
  const float bottom = static_cast<float>(h);
  DrawRect(0.0f, 0.0f, 0.0f, 1.0f - fraction, right, bottom, 1.0f, 1.0f, kBackgroundColour);
  DrawRect(0.0f, bottom - 2.0f, 0.0f, 0.0f, right, bottom, 1.0f, 1.0f, kBorderColour);
  if (renderer) renderer->RestoreBlendMode();

  if (const ConsoleDrawing* drawing = Drawing()) drawing->selectFont(kConsoleFont, kConsoleFontSize);
  // The row above the input line (h - 18) is kept for a banner; it has no text yet.

  DrawRows(rows, width);
  DrawTextLine(input.x, input.y, input.text, input.colour, width);
  if (showMark) DrawTextLine(mark.x, mark.y, mark.text, mark.colour, 0);

  if (renderer) renderer->RestoreStateA();
}

void ConsoleImp::DrawOverlay() {
  std::vector<TextRow> rows;
  int width;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const double scaled = static_cast<double>(m_screenHeight) * static_cast<double>(m_sizeFraction);
    int64_t h = scaled >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(scaled);
    h = std::min<int64_t>(h, static_cast<int64_t>(m_overlayLines) * m_cellHeight);
    h = std::min<int64_t>(h, m_screenHeight);
    if (h < 1) return;
    m_drawnHeight = static_cast<int>(h);
    width = m_width;
    int64_t y = h;
    int64_t n = m_view;
    for (int64_t k = h / m_cellHeight; k > 0 && n >= 0 && m_last - n < m_capacity; --k, --n) {
      if (InRing(n)) {
        rows.push_back(TextRow{3.0f, static_cast<float>(y), kTextColour,
                               std::string(LineAt(n), static_cast<size_t>(width))});
      }
      y -= m_cellHeight;
    }
  }
  IRenderer* renderer = Renderer();
  if (renderer) renderer->SetStateA(0);
  DrawRows(rows, width);
  if (renderer) renderer->RestoreStateA();
}

// ---- the scroll-back text to a file -------------------------------------------------------

bool ConsoleImp::DumpText(const char* fileName) {
  // The kept lines, copied out so that the file is written without the lock.
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state == kStateNone || m_capacity <= 0 || m_width <= 0) return false;
    lines.reserve(static_cast<size_t>(m_capacity));
    bool leading = true;
    for (int64_t n = m_last - m_capacity + 1; n <= m_last; ++n) {
      if (!InRing(n)) continue;
      const char* line = LineAt(n);
      size_t end = static_cast<size_t>(m_width);
      while (end > 0 && line[end - 1] == ' ') --end;
      if (leading && end == 0) continue;
      leading = false;
      lines.emplace_back(line, end);
    }
  }
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  if (!server || !fileName) return false;
  std::unique_ptr<fs::FileStream> stream(server->CreateStream());
  if (!stream || !stream->Open(CStr(fileName), fs::FileStream::kModeWrite)) return false;
  bool ok = true;
  for (std::string& line : lines) {
    // The bytes as printed: text in a code page above 7 bits stays readable.
    line += '\n';
    if (stream->Write(line.data(), static_cast<unsigned>(line.size())) != line.size()) {
      ok = false;
      break;
    }
  }
  stream->Close();
  return ok;
}

// ---- built-in commands --------------------------------------------------------------------

int ConsoleImp::OnConsoleCommand(int id, ConsoleArgs* args) {
  if (!args) return 0;
  const int count = args->GetArgCount(' ');
  // The shared argument buffer is overwritten by the next read: keep a copy.
  const CStr arg1(count >= 2 ? args->GetArg(1, ' ') : "");
  switch (id) {
    case 0:
      ClearText();
      break;
    case 1:
      if (count != 2) {
        Print(CStr("Usage: /conDump <file_name>\n"));
      } else if (DumpText(arg1.c_str())) {
        Print(CStr("Dumped console text to file ") + arg1 + CStr("\n"));
      } else {
        Print(CStr("Failed write file ") + arg1 + CStr("\n"));
      }
      break;
    case 2: {
      std::vector<CStr> names;
      names.reserve(m_vars.size());
      for (const CVar* v : m_vars) names.push_back(v->GetName());
      for (const CStr& name : names) Print(name + CStr("\n"));
      break;
    }
    case 3:
      for (const CStr& name : GetCommandNames()) Print(name + CStr("\n"));
      break;
    case 4:
      if (count == 2 && strcasecmp(arg1.c_str(), "on") == 0) {
        SetOverlay(true);
      } else if (count == 2 && strcasecmp(arg1.c_str(), "off") == 0) {
        SetOverlay(false);
      } else {
        Print(CStr("Usage: /conDebug on|off\n"));
      }
      break;
    case 5:
      if (count == 2) {
        RunFile(arg1);
      } else {
        Print(CStr("Usage: /conExec <filename>\n"));
      }
      break;
    case 6:
      if (count == 2) {
        ScriptServer* server = g_Kernel ? g_Kernel->GetScriptServer() : nullptr;
        const int code = server ? server->ExecuteFile(arg1.c_str()) : 0;
        if (code != 0) Print(ScriptErrorText(code) + CStr("\n"));
      } else {
        Print(CStr("Usage: /conScript <filename>\n"));
      }
      break;
    default:
      break;
  }
  return 0;
}

void ConsoleImp::RunFile(const CStr& fileName) {
  fs::FileServer* server = g_Kernel ? g_Kernel->GetFileServer() : nullptr;
  std::unique_ptr<fs::FileStream> stream(server && m_execDepth < kMaxExecDepth ? server->CreateStream() : nullptr);
  if (!stream || !stream->Open(fileName, fs::FileStream::kModeRead)) {
    Print(CStr("Could not run file ") + fileName + CStr("\n"));
    return;
  }
  ++m_execDepth;
  CStr line;
  while (!stream->IsEof() && stream->ReadLine(line) != 0) {
    const char* p = line.c_str();
    const char* end = p + line.Length();
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p < end && *p == '#') continue;
    // The input line holds no more than this; the rest of a longer line is dropped.
    if (end - p > kMaxLineLength) end = p + kMaxLineLength;
    for (; p < end; ++p) {
      const int byte = static_cast<unsigned char>(*p);
      // Bytes from 128 up carry every modifier bit, so no row of the editor takes them.
      ProcessKey(byte < 128 ? byte : (keys::kModifiers | byte));
    }
    ProcessKey(keys::kEnter);
  }
  stream->Close();
  --m_execDepth;
}

}  // namespace tln
