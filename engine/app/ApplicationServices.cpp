// The application's small services: texture loading for scripts, code pages, console drawing,
// conversions between the world, the screen, window pixels and the 1024 x 768 interface
// space, file-server forwards, the profile folder, the physics step, screen-space text and
// rectangles, loading progress and a cubic Bezier.
#include <errno.h>
#include <iconv.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/stringW.h"
#include "engine/app/Application.h"
#include "engine/console/EngineConfig.h"
#include "engine/core/Log.h"
#include "engine/file/FileServer.h"
#include "engine/landscape/LandscapeUnits.h"
#include "engine/world/World.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/lua/lua.h"
#include "physics/IPhysicEngine.h"
#include "platform/win/Window.h"
#include "sound/ISound.h"

namespace tln {

namespace {

// Texture flags the scripts' textures load with.
constexpr unsigned kScriptTextureFlags = 4;
// Font flag: coordinates are screen pixels rather than interface units.
constexpr int kFontPixelCoordinates = 8;
// The interface's virtual screen.
constexpr float kUIWidth = 1024.0f;
// Each axis has its own scale. In a 1920 x 1080 window one pixel is about 0.53 units across but
// 0.71 down, so interface units are square only at 4:3.
constexpr float kUIHeight = 768.0f;
// A frame longer than this is a stall (loading, a breakpoint): the physics takes a short step.
constexpr float kLongestPhysicsStep = 1.0f;
constexpr float kStallPhysicsStep = 0.1f;
constexpr float kPhysicsNear = 1.0f;
constexpr float kPhysicsFar = 32000.0f;

// For the free functions, which have no application object at hand. Null before the application
// exists, so each caller tests it.
IRenderer* Renderer() { return g_App ? g_App->GetRenderer() : nullptr; }

// The Windows code pages worth asking iconv about.
constexpr unsigned kKnownCodePages[] = {
    37,    437,   500,   708,   720,   737,   775,   850,   852,   855,   857,   858,   860,   861,
    862,   863,   864,   865,   866,   869,   874,   875,   932,   936,   949,   950,   1026,  1047,
    1140,  1141,  1142,  1143,  1144,  1145,  1146,  1147,  1148,  1149,  1200,  1201,  1250,  1251,
    1252,  1253,  1254,  1255,  1256,  1257,  1258,  1361,  10000, 20127, 20866, 21866, 28591, 28592,
    28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, 54936, 65000, 65001,
};

// Wide text to a code page; characters the code page cannot show become its default
// character '?'.
CStr WideToCodePage(const StrW& wide, unsigned codePage) {
  // The length counts UTF-16 units, so a character outside the basic plane counts as two.
  const int units = wide.Length();
  if (units == 0) return CStr("");
  char name[24];
  // iconv_open takes the target first and the source second. Naming the byte order in the source
  // keeps iconv from treating a leading mark as a byte order hint.
  iconv_t cd = iconv_open(StrW::CodePageName(codePage, name, sizeof name), "UTF-16LE");
  // iconv_open reports failure as -1 cast to the handle type, not as null. A code page that iconv
  // does not know gives an empty text.
  if (cd == reinterpret_cast<iconv_t>(-1)) return CStr("");
  char* in = reinterpret_cast<char*>(const_cast<char16_t*>(wide.c_str()));
  size_t inLeft = static_cast<size_t>(units) * sizeof(char16_t);
  // Four bytes per unit cover every multi-byte code page; one more for the terminator.
  std::string out(inLeft * 2 + 8, '\0');
  char* dst = out.data();
  // One byte is held back from iconv, so the last byte stays zero. Three units are 6 input bytes
  // and get a buffer of 20, of which 19 may be written.
  size_t outLeft = out.size() - 1;
  // iconv moves the input and output positions past everything it managed to convert, so each
  // round resumes exactly where the last one stopped.
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1)) break;
    // With the output full no progress is possible; what has been converted so far is kept.
    if (errno == E2BIG || outLeft == 0) break;
    // Unmappable or broken: one character becomes '?' (a surrogate pair is one character).
    size_t skip = sizeof(char16_t);
    // After a failed call the input position stands on the character that caused it, which tells
    // how far to skip.
    const char16_t unit = *reinterpret_cast<const char16_t*>(in);
    // The high surrogate 0xD83D followed by 0xDE00 is skipped as 4 bytes and gives one '?'. A high
    // surrogate at the very end has no partner left, so only its own 2 bytes are skipped.
    if (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 2 * sizeof(char16_t)) skip = 2 * sizeof(char16_t);
    in += skip;
    // The remaining count must shrink by exactly what the pointer advanced, or iconv would read
    // past the end of the text.
    inLeft -= skip;
    *dst++ = '?';
    --outLeft;
  }
  // A call without input writes any closing sequence that a stateful encoding still needs, such as
  // UTF-7 (65000). It must come before the length is taken from dst.
  iconv(cd, nullptr, nullptr, &dst, &outLeft);
  iconv_close(cd);
  // The length comes from the write position, so the unused zero bytes of the buffer do not become
  // part of the text.
  return CStr(out.data(), static_cast<int>(dst - out.data()));
}

}  // namespace

// ---- textures ------------------------------------------------------------------------------

int LoadTextureClamped(const CStr& name) {
  // An empty name, a missing renderer and a failed load all look the same to the caller: -1.
  if (name.IsEmpty()) return -1;
  IRenderer* renderer = Renderer();
  if (!renderer) return -1;
  int handle = -1;
  // The handle starts at -1, so a load that writes nothing still counts as failed.
  renderer->LoadTexture(&handle, name, kScriptTextureFlags);
  // Clamping on both axes keeps the opposite edge from bleeding in when a picture is drawn at its
  // border. It is set only on a valid handle.
  if (handle >= 0) {
    renderer->SetTextureAddress(&handle, IRenderer::kAxisU, IRenderer::kAddressClamp);
    renderer->SetTextureAddress(&handle, IRenderer::kAxisV, IRenderer::kAddressClamp);
  }
  return handle;
}

int Application::ScriptGetTexture(lua_State* L) {
  // Checks its receiver itself, because it is registered directly and not through the row
  // templates. Returning 0 gives the script nil.
  if (!GetScriptSelf<Application>(L)) return 0;
  // lua_isstring also accepts numbers, which lua_tostring turns into text. Anything else counts as
  // an empty name and ends as handle -1.
  const char* name = lua_isstring(L, 2) ? lua_tostring(L, 2) : "";
  // The script's handle object is pushed first and the texture number written into it afterwards,
  // so a texture that fails to load gives an object holding -1, not nil.
  int* block = PushNewTexHandle(L);
  const int handle = LoadTextureClamped(CStr(name));
  if (block) *block = handle;
  return 1;
}

// A negative texture means none is held. Resetting it to -1 makes a second call harmless, which
// matters because the destructor calls this again after an explicit release.
void Application::TextureTexts::Release(IRenderer* renderer) {
  if (texture < 0 || !renderer) return;
  renderer->ReleaseTexture(&texture);
  texture = -1;
}

// Takes the renderer through g_App at the moment of destruction. If either is already gone,
// nothing is released.
Application::TextureTexts::~TextureTexts() { Release(Renderer()); }

// ---- code pages ------------------------------------------------------------------------------

CStr ConvertUtf8ToAppCodePage(const CStr& utf8) {
  // There is no direct route between the two: the text goes from UTF-8 (65001) to UTF-16 and from
  // there to the application's code page, where characters it cannot show become '?'.
  return ConvertWideToAppCodePage(StrW::FromCodePage(utf8.c_str(), 65001));
}

CStr ConvertWideToAppCodePage(const StrW& wide) { return WideToCodePage(wide, g_AppCodePage); }

// Has the callback form that EnumInstalledCodePages expects. It returns 1 even when nothing was
// stored, so the enumeration goes on to the end.
int CollectCodePage(const char* codePageNumber) {
  if (codePageNumber && g_App) g_App->m_codePages.insert(str_detail::StrToInt(codePageNumber));
  return 1;
}

// Offers each known code page that iconv can convert from, in table order, until the callback
// returns 0. The result is the number offered, not the number accepted.
int EnumInstalledCodePages(int (*callback)(const char*)) {
  if (!callback) return 0;
  int offered = 0;
  for (unsigned codePage : kKnownCodePages) {
    char name[24];
    // The converter is opened only to learn whether the code page is supported. It is closed
    // before the callback runs, so leaving the loop early leaks nothing.
    iconv_t cd = iconv_open("UTF-16LE", StrW::CodePageName(codePage, name, sizeof name));
    if (cd == reinterpret_cast<iconv_t>(-1)) continue;
    iconv_close(cd);
    // Counted before the callback, so the page at which it stops is included.
    ++offered;
    // The text is a temporary that dies when the callback returns; a callback that needs it later
    // must copy it.
    if (!callback(std::to_string(codePage).c_str())) break;
  }
  return offered;
}

// ---- console ---------------------------------------------------------------------------------

void Application::DrawConsole() {
  // The console is optional, but the kernel must already exist here.
  if (IConsole* console = g_Kernel->GetEngineCfg().GetConsole()) console->Draw();
}

// ---- world, screen and interface space -----------------------------------------------------

CVector ProjectToScreen(const CVector& world) {
  // With no renderer the result is a default vector, which a caller cannot tell from a real
  // projection.
  IRenderer* renderer = Renderer();
  if (!renderer) return CVector();
  // The renderer is given the point relative to the camera, so the camera position is subtracted
  // first.
  return renderer->ProjectPoint(world - renderer->GetCameraPosition());
}

float ProjectedWidthOfLength(const CVector& world, float length) {
  IRenderer* renderer = Renderer();
  if (!renderer) return 0.0f;
  const CVector eye = renderer->GetCameraPosition();
  const CVector offset = world - eye;
  // The straight distance from the eye, not the depth along the view, so turning the camera does
  // not change it: an offset of (3, 4, 0) gives 5.
  const float d = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
  CVector right;
  CVector up;
  CVector forward;
  renderer->GetCameraFrame(&right, &up, &forward);
  const CVector a = eye + forward * d;
  const CVector b = a + right * length;
  return std::fabs(renderer->ProjectPoint(a).x - renderer->ProjectPoint(b).x);
}

// First to screen pixels, then x and y to interface units; z keeps the value the projection gave
// it.
CVector Application::GetProjectPos(const CVector& world) {
  CVector p = ProjectToScreen(world);
  if (m_renderer) m_renderer->ScreenToUI(&p.x, &p.y);
  return p;
}

// Returns its own argument so that calls can be chained. Without a renderer the vector is left as
// the caller set it.
CVector* Application::UnprojectMouse(CVector* out) {
  if (m_renderer && out) m_renderer->UnprojectToDirection(out, static_cast<float>(m_mouseX), static_cast<float>(m_mouseY));
  return out;
}

void Application::GetMouseUI(CVector& out) {
  float x = static_cast<float>(m_mouseX);
  float y = static_cast<float>(m_mouseY);
  if (m_renderer) m_renderer->ScreenToUI(&x, &y);
  out = CVector(x, y, 0.0f);
}

// Converts in place. With a back buffer and client area of 1920 x 1080, the pixel (960, 540)
// becomes (512, 384). When there is no renderer or no usable size the values stay as they are.
void Application::PixelsToUI(float* x, float* y) {
  if (!m_renderer || !x || !y) return;
  int backWidth = 0;
  int backHeight = 0;
  m_renderer->GetBackBufferSize(&backWidth, &backHeight);
  // The smaller of back buffer and client area is the scale, for each axis by itself. Elements 2
  // and 3 of the client rectangle are taken as its width and height.
  const int width = backWidth < m_clientRect[2] ? backWidth : m_clientRect[2];
  const int height = backHeight < m_clientRect[3] ? backHeight : m_clientRect[3];
  // A minimised window has no client area: there is nothing to scale to.
  if (width <= 0 || height <= 0) return;
  *x = *x * kUIWidth / static_cast<float>(width);
  *y = *y * kUIHeight / static_cast<float>(height);
}

void Application::ReadScreenSize() { win::GetScreenSize(&m_desktopWidth, &m_desktopHeight); }

// ---- the current world -------------------------------------------------------------------
// The client's world: its road manager and its level description (null without a world).

RoadManager* Application::GetRoadManager() {
  World* world = GetClientWorld();
  // The road manager is part of the world, so this pointer must not be kept longer than the world
  // lives.
  return world ? &world->GetRoadManager() : nullptr;
}
Level* Application::GetLevel() {
  World* world = GetClientWorld();
  return world ? world->GetCurrentLevel() : nullptr;
}
void Application::AddRoadsToStatic() {
  // The three road calls look the manager up anew each time and do nothing while there is no
  // client world.
  if (RoadManager* roads = GetRoadManager()) roads->BuildPhysicGeometry();
}
void Application::RecookRoadsStatic() {
  if (RoadManager* roads = GetRoadManager()) roads->RecookStatic();
}
void Application::ReleaseRoadsPhysic() {
  if (RoadManager* roads = GetRoadManager()) roads->ReleasePhysic();
}

// ---- forwards ------------------------------------------------------------------------------

CStr& Application::ProcessFileName(CStr& out, const CStr& name) {
  // Needs a kernel with a file server; the script rows of this name check for one first. The
  // answer is written into the caller's string.
  return g_Kernel->GetFileServer()->GetRealPath(out, name);
}

CStr& Application::UnprocessFileName(CStr& out, const CStr& path) {
  return g_Kernel->GetFileServer()->GetAliasedName(out, path);
}

bool Application::DetachPackage(const CStr& name) { return g_Kernel->GetFileServer()->DetachPackage(name); }
bool Application::DetachPackageById(int id) { return g_Kernel->GetFileServer()->DetachPackageById(id); }

void Application::SetDsp(const CStr& name) {
  // Without a sound system the request is dropped and not remembered for later.
  if (m_sound) m_sound->SetDsp(name);
}

int Application::LoadFontInfo(const CStr& file) { return m_fontList.LoadFontInfo(file); }

// ---- profile folder ------------------------------------------------------------------------

namespace {

// The user's data folder (XDG), created when missing; false when the environment names none.
bool UserDataFolder(std::string& out) {
  // Only an absolute XDG_DATA_HOME counts. An unset, empty or relative one falls through to HOME,
  // so the result does not depend on the working directory.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') {
    out = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return false;
    out = std::string(home) + "/.local/share";
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // Each missing level is made private to the user.
  for (size_t slash = out.find('/', 1);; slash = out.find('/', slash + 1)) {
    // Parents come before children: for "/home/u/.local/share" the rounds try "/home", "/home/u",
    // "/home/u/.local" and then the whole path. The search starts at position 1 to step over the
    // root, and in the last round npos makes substr return everything.
    const std::string part = out.substr(0, slash);
    // Most levels normally exist already, which mkdir reports as EEXIST; any other error ends the
    // attempt.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat st {};
  // EEXIST is also what mkdir gives for a plain file of that name, so the end result is checked to
  // be a directory. stat follows links, so a link to a directory is accepted.
  return ::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// g_gameName names a folder below the user's: only a plain folder name is taken, so that a
// data folder's configuration cannot put the profile (and the log) elsewhere.
bool IsPlainFolderName(const CStr& name) {
  const char* s = name.c_str();
  if (!*s || std::strcmp(s, ".") == 0 || std::strcmp(s, "..") == 0) return false;
  // Both separators are refused, so "a/b" and "a\b" fail alike: the name must stay a single level.
  return std::strpbrk(s, "/\\") == nullptr;
}

CStr GameFolderName() {
  // The variable is only read. A refused name is replaced in the local copy alone, so the warning
  // appears again on each later call until the variable changes.
  const CVar& var = g_Kernel->GetEngineCfg().g_gameName;
  CStr game(var.GetText());
  if (!IsPlainFolderName(game)) {
    game = CStr(var.GetDefault());
    // The log is optional; the replacement name is used whether or not the warning can be written.
    if (g_Kernel->m_Log) {
      const CStr text = CStr("WARNING! Application::GetProfileFolder -- g_gameName \"") + var.GetText() +
                        CStr("\" is not a plain folder name, \"") + game + CStr("\" is used");
      g_Kernel->m_Log->WriteAt(".\\tlnapp", 0, text.c_str(), kLogWarning);
    }
  }
  // Only the game's part is a logical name: the user's own folders keep their case.
  NormalizePath(game);
  return game;
}

}  // namespace

// False means only that no base folder could be found or made, and out is then untouched. True
// does not promise that the game's own folder exists.
bool Application::GetUserProfileFolder(CStr& out) {
  std::string base;
  if (!UserDataFolder(base)) return false;
  out = CStr(base.c_str()) + CStr("/") + GameFolderName();
  // An existing folder is no error; a folder that cannot be made shows when it is used.
  ::mkdir(out.c_str(), 0700);
  return true;
}

// The caller gets a path in either case: the user's folder when there is one, otherwise a folder
// relative to the game data.
void Application::GetProfileFolder(CStr& out) {
  if (!GetUserProfileFolder(out)) out = "data\\profiles";
}

// ---- physics step --------------------------------------------------------------------------

void Application::StepPhysics(float dt) {
  if (!m_physics) return;
  CVector right;
  CVector up;
  CVector forward;
  RendererViewport viewport;
  // Without a renderer the vectors and the viewport keep their constructed values, and the physics
  // is still stepped.
  if (m_renderer) {
    m_renderer->GetCameraFrame(&right, &up, &forward);
    m_renderer->GetViewport(&viewport);
  }
  // A viewport of 1600 x 900 gives about 1.78. A height of 0 would divide by zero, so the aspect
  // is then 1.
  const float aspect =
      viewport.height != 0 ? static_cast<float>(viewport.width) / static_cast<float>(viewport.height) : 1.0f;
  m_physics->SetCameraProjection(m_camera.GetFovY(), aspect, kPhysicsNear, kPhysicsFar);
  // The position comes from the application's camera, while the forward and up directions come
  // from the renderer's camera frame.
  const CVector& origin = m_camera.GetWorldOrigin();
  m_physics->SetDebugCamera(origin.x, origin.y, origin.z, forward.x, forward.y, forward.z, up.x, up.y, up.z);
  EngineConfig& cfg = g_Kernel->GetEngineCfg();
  const bool drawDebug = cfg.physics_drawDebugInfo.GetBool();
  // Switching the physics off does not skip the call: Simulate still runs, with a step of 0 and
  // without debug drawing.
  if (cfg.dbg_PhysicsDisable.GetBool()) {
    m_physics->Simulate(0.0f, false);
  } else {
    // A frame of 0.016 seconds is passed on as it is, one of 1.5 becomes 0.1. The remaining 1.4
    // seconds are not made up later, so simulated time falls behind the clock after a stall.
    m_physics->Simulate(dt > kLongestPhysicsStep ? kStallPhysicsStep : dt, drawDebug);
  }
  const float scale = cfg.physics_drawDebugInfoScale.GetFloat();
  // A scale of 0 or less is not sent, so the physics keeps the scale it had.
  if (drawDebug && scale > 0.0f) m_physics->SetVisualizationScale(scale);
}

// ---- screen-space drawing ------------------------------------------------------------------

int Application::DrawText2D(float x, float y, int colour, const CStr& text, int flags, int fontIndex, float a,
                            float b) {
  // -1 is the station's current font (the one SetFontByName chose); none, no text.
  ui::Font* font = fontIndex == -1 ? m_station.GetCurrentFont() : m_fontList.GetFontByIndex(fontIndex);
  if (!font) return 0;
  // The pixel flag is forced on whatever the caller passed, so x and y are always screen pixels
  // here; DrawTextUI forces it off. The cast keeps the colour's bits, so -1 is 0xFFFFFFFF.
  return font->DrawText2D(text, x, y, static_cast<unsigned>(colour), flags | kFontPixelCoordinates, a, b);
}

int Application::DrawTextUI(float x, float y, unsigned colour, const CStr& text, int flags, int fontIndex, float a,
                            float b) {
  // -1 is the station's current font, as for DrawText2D: the overlay selects it by name.
  ui::Font* font = fontIndex == -1 ? m_station.GetCurrentFont() : m_fontList.GetFontByIndex(fontIndex);
  if (!font) return 0;
  // Clearing the flag makes the font read x and y as interface units, even if the caller passed
  // flags meant for DrawText2D.
  return font->DrawText2D(text, x, y, colour, flags & ~kFontPixelCoordinates, a, b);
}

void DrawTexturedRectUV(float left, float top, float u0, float v0, float right, float bottom, float u1, float v1,
                        unsigned colour) {
  IRenderer* renderer = Renderer();
  if (!renderer) return;
  // The corners go top left, top right, bottom left, bottom right, row by row and not around the
  // edge. Each one combines the texture coordinates of its own side, so swapping u0 and u1 mirrors
  // the picture.
  RendererVertex2D corners[4];
  corners[0] = {left, top, u0, v0};
  corners[1] = {right, top, u1, v0};
  corners[2] = {left, bottom, u0, v1};
  corners[3] = {right, bottom, u1, v1};
  renderer->DrawQuad2D(corners, 0.0f, colour);
}

// Coordinates from 0 to 1 stretch the whole texture over the rectangle.
void DrawTexturedRect(float left, float top, float right, float bottom, unsigned colour) {
  DrawTexturedRectUV(left, top, 0.0f, 0.0f, right, bottom, 1.0f, 1.0f, colour);
}

// Both corners are converted from interface units to pixels before drawing. The parameters are
// copies, so the conversion does not reach the caller.
void Application::DrawRectUI(float x1, float y1, float x2, float y2, unsigned colour) {
  if (!m_renderer) return;
  m_renderer->UIToScreen(&x1, &y1);
  m_renderer->UIToScreen(&x2, &y2);
  DrawTexturedRect(x1, y1, x2, y2, colour);
}

void Application::DrawScreenTriangles(const float* points, int count, unsigned colour, float left, float top,
                                      float width, float height) {
  constexpr int kScreenVertexFormat = tln::IRenderer::kVertexScreen;
  // Must match what WriteScreenVertex writes and what the vertex format declares: six floats and
  // one 4-byte colour make 28 bytes.
  constexpr size_t kStride = 28;
  if (!m_renderer || !points || count < 3) return;
  // count is in points, so the array holds twice as many floats. Points left over after the last
  // full triangle are dropped: 8 points give 2 triangles from 6 vertices.
  const int triangles = count / 3;
  const int vertices = triangles * 3;
  const int buffer = m_renderer->GetDynamicVertexBuffer(kScreenVertexFormat);
  if (buffer < 0) return;
  int first = 0;
  // The lock also reports at which vertex of the shared buffer the data starts; the draw call
  // needs that number to find these triangles.
  auto* data = static_cast<uint8_t*>(m_renderer->LockDynamicVertices(buffer, vertices, 0, &first));
  // A failed lock skips the drawing, but the buffer is still released below.
  if (data) {
    for (int i = 0; i < vertices; ++i) {
      const float x = points[2 * i], y = points[2 * i + 1];
      // Texture coordinates follow from the position within the given rectangle: with left 100 and
      // width 200, x = 150 gives u = 0.25. Width and height must therefore not be 0.
      WriteScreenVertex(data + kStride * static_cast<size_t>(i), x, y, 0.5f, 1.0f, colour, (x - left) / width,
                        (y - top) / height);
    }
    // The data must be handed back before the renderer draws from the buffer.
    m_renderer->UnlockDynamicVertices(buffer);
    m_renderer->SetStreamSource(buffer);
    m_renderer->DrawPrimitive(IRenderer::kTriangleList, first, triangles);
  }
  m_renderer->ReleaseVertexBuffer(buffer);
}

// ---- loading progress ----------------------------------------------------------------------

void Application::BeginLoadingProgress(int total, const CStr& text) {
  // Only sets the counters and the text; nothing is shown until the first StepLoadingProgress.
  m_loadingProgress.done = 0;
  m_loadingProgress.total = total;
  m_loadingProgress.text = text;
}

void Application::StepLoadingProgress() {
  LoadingProgress& p = m_loadingProgress;
  // A total of 0 means no progress is being counted, and it would divide by zero below.
  if (p.total == 0) return;
  // Steps beyond the announced total are absorbed, so the display stays at 100 percent.
  if (p.done < p.total) ++p.done;
  // The fraction is cut off, so three steps show 33, 66 and 100.
  const int percent = static_cast<int>(static_cast<float>(p.done) * 100.0f / static_cast<float>(p.total));
  ShowLoadingProgress(percent, p.text);
}

void ShowLoadingProgress(int percent, const CStr& text) {
  // StepLoadingProgress passes a reference to its own stored text. The copy stays intact even if
  // that text is replaced while the splash is being drawn.
  const CStr copy(text);
  if (g_App) g_App->PutSplash(percent, copy);
}

// ---- curves --------------------------------------------------------------------------------

CVector& CubicBezier(CVector& out, float t, const CVector& p0, const CVector& p1, const CVector& p2,
                     const CVector& p3) {
  // The four weights add up to 1. t = 0 gives p0, t = 1 gives p3, and t = 0.5 weighs the points
  // 0.125, 0.375, 0.375 and 0.125. t is not clamped, so values outside 0 to 1 continue the curve
  // beyond its ends.
  const float u = 1.0f - t;
  const float w0 = u * u * u;
  const float w1 = 3.0f * u * u * t;
  const float w2 = 3.0f * u * t * t;
  const float w3 = t * t * t;
  // Each component is computed from the same component of the points alone, so out may be one of
  // the four points.
  out.x = w0 * p0.x + w1 * p1.x + w2 * p2.x + w3 * p3.x;
  out.y = w0 * p0.y + w1 * p1.y + w2 * p2.y + w3 * p3.y;
  out.z = w0 * p0.z + w1 * p1.z + w2 * p2.z + w3 * p3.z;
  return out;
}

}  // namespace tln
