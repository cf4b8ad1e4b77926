// The application's services: command line, interface-space conversions, physics step,
// screen-space text and rectangles, loading progress, textures, code pages and the profile
// folder, against a recording renderer and physics engine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/app/Application.h"
#include "engine/app/CommandLine.h"
#include "engine/console/EngineConfig.h"
#include "engine/script/ScriptServer.h"
#include "engine/script/ScriptTexHandle.h"
#include "engine/script/lua/lauxlib.h"
#include "engine/script/lua/lua.h"
#include "physics/engine/EngineNovodex.h"
#include "tests/support/font_recording.h"
#include "tests/support/temp_folder.h"
#include "tests/support/null_renderer.h"

namespace tln {
namespace {

// Tokens are runs of the bytes from "!" (0x21) to "~" (0x7E). A run of separators counts as one
// split, so the two bytes of the Cyrillic letter leave no empty token between "../" and "gra".
TEST(CommandLine, ParseSplitsOnEveryByteOutsidePrintableAscii) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<const char*> tokens;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"null", nullptr, {}},
      {"blanks only", "  \t \r\n ", {}},
      {"blanks around", "   -path    ../game   ", {"-path", "../game"}},
      {"tab", "-path\t../game", {"-path", "../game"}},
      // A national character (here the UTF-8 bytes of a Cyrillic letter) splits the name.
      {"byte above 126", "-path ../\xD0\x98gra", {"-path", "../", "gra"}},
      {"delete byte", "a\x7F" "b", {"a", "b"}},
      {"quotes mean nothing", "\"My Game\" x", {"\"My", "Game\"", "x"}},
      {"every printable byte", "!~", {"!~"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine line;
    // Parsing something else first shows that each call replaces the tokens of the one before,
    // also for empty and null text.
    line.Parse("stale tokens");
    EXPECT_EQ(line.Parse(c.text), static_cast<int>(c.tokens.size()));
    ASSERT_EQ(line.Count(), static_cast<int>(c.tokens.size()));
    for (size_t i = 0; i < c.tokens.size(); ++i) EXPECT_STREQ(line.At(static_cast<int>(i)).c_str(), c.tokens[i]);
    // The text is kept as given, separators included; null reads back as an empty string.
    EXPECT_STREQ(line.GetText().c_str(), c.text ? c.text : "");
  }
}

TEST(CommandLine, IndexOfAtAndOptionValue) {
  CommandLine line;
  line.Parse("-window -path ../a -path ../b");
  // Positions count from 0 and the first match wins: "-window" is 0, and the second "-path" at 3
  // is not reached.
  EXPECT_EQ(line.IndexOf("-path"), 1);
  EXPECT_EQ(line.IndexOf("-PATH"), -1);  // byte comparison
  EXPECT_EQ(line.IndexOf("-pat"), -1);
  EXPECT_EQ(line.IndexOf(""), -1);
  EXPECT_STREQ(line.At(-1).c_str(), "");
  // Five tokens hold positions 0 to 4, so 5 is the first one past the end. Outside the range At
  // gives an empty string.
  EXPECT_STREQ(line.At(5).c_str(), "");
  CStr value("unchanged");
  EXPECT_TRUE(line.GetOptionValue("-path", value));
  EXPECT_STREQ(value.c_str(), "../a");

  // "-path" as the last token has no value.
  line.Parse("-window -path");
  value = "unchanged";
  // On failure the output value is left alone, so a caller can put its default there beforehand.
  EXPECT_FALSE(line.GetOptionValue("-path", value));
  EXPECT_FALSE(line.GetOptionValue("-missing", value));
  EXPECT_STREQ(value.c_str(), "unchanged");
}

TEST(CommandLine, MissingDataFolderIsReportedNotFatal) {
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(CheckDataFolder("/tmp", err));
  // The position is still 0, so a folder that exists produces no message.
  EXPECT_EQ(std::ftell(err), 0);
  EXPECT_FALSE(CheckDataFolder("/nonexistent/../gra", err));
  EXPECT_FALSE(CheckDataFolder("", err));
  // Back to the start: the one line read below is the message for the first folder that failed. It
  // quotes the path as given, with its ".." unresolved.
  std::rewind(err);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, err), nullptr);
  EXPECT_NE(std::string(line).find("\"/nonexistent/../gra\""), std::string::npos);
  std::fclose(err);
}

// A renderer whose answers the test sets and whose calls it reads.
class FakeRenderer : public tln_test::NullRenderer {
 public:
  // Counts without deleting: the renderer is a member of the fixture, which owns it whatever the
  // count says.
  int Release() override { return --refs; }
  int AddRef() override { return ++refs; }
  void* QueryInterface(int) override { return nullptr; }

  // A name containing "missing" fails with -2, and others get consecutive handles from
  // nextTexture. The result goes both to the pointer and to the return value, so callers may use
  // either.
  int LoadTexture(int* handle, const CStr& file, unsigned flags) override {
    Log("LoadTexture(" + std::string(file.c_str()) + "," + std::to_string(flags) + ")");
    const int h = std::strstr(file.c_str(), "missing") ? -2 : nextTexture++;
    if (handle) *handle = h;
    return h;
  }
  void SetTextureAddress(const int* handle, int axis, int mode) override {
    // In the log, -99 stands for a null handle pointer, which keeps it apart from the handles the
    // tests use.
    Log("SetTextureAddress(" + std::to_string(handle ? *handle : -99) + "," + std::to_string(axis) + "," +
        std::to_string(mode) + ")");
  }
  int ReleaseTexture(const int* handle) override {
    Log("ReleaseTexture(" + std::to_string(handle ? *handle : -99) + ")");
    return 0;
  }
  void GetBackBufferSize(int* width, int* height) override {
    *width = backWidth;
    *height = backHeight;
  }
  RendererViewport* GetViewport(RendererViewport* viewport) override {
    *viewport = RendererViewport();
    viewport->width = backWidth;
    viewport->height = backHeight;
    return viewport;
  }
  // Not at the origin, so a projection that forgets to subtract the camera position gives wrong
  // numbers.
  CVector GetCameraPosition() override { return eye; }
  void GetCameraFrame(CVector* right, CVector* up, CVector* forward) override {
    *right = CVector(1, 0, 0);
    *up = CVector(0, 1, 0);
    *forward = CVector(0, 0, 1);
  }
  // A toy projection: x and y scaled by 10 around the screen centre, z kept.
  CVector ProjectPoint(const CVector& p) override { return CVector(400 + 10 * p.x, 300 - 10 * p.y, p.z); }
  // Hands the screen position through as x and y, so a test can read back which coordinates the
  // caller passed.
  CVector* UnprojectToDirection(CVector* out, float x, float y) override {
    *out = CVector(x, y, 1);
    return out;
  }
  // Pixels of an 800 x 600 back buffer against the 1024 x 768 interface.
  void ScreenToUI(float* x, float* y) override {
    *x = *x * 1024 / 800;
    *y = *y * 768 / 600;
  }
  // The inverse of ScreenToUI: the interface corner (1024, 768) becomes the pixel corner (800,
  // 600).
  void UIToScreen(float* x, float* y) override {
    *x = *x * 800 / 1024;
    *y = *y * 600 / 768;
  }
  // Logs each corner as "x,y u,v", then the depth and the colour. %g drops trailing zeros, so the
  // expected strings read "0.25" and "800".
  void DrawQuad2D(const RendererVertex2D* c, float depth, unsigned argb) override {
    char line[256];
    std::snprintf(line, sizeof line, "DrawQuad2D(%g,%g %g,%g|%g,%g %g,%g|%g,%g %g,%g|%g,%g %g,%g,%g,0x%08X)", c[0].x,
                  c[0].y, c[0].u, c[0].v, c[1].x, c[1].y, c[1].u, c[1].v, c[2].x, c[2].y, c[2].u, c[2].v, c[3].x,
                  c[3].y, c[3].u, c[3].v, depth, argb);
    Log(line);
  }

  int GetDynamicVertexBuffer(int format) override {
    Log("GetDynamicVertexBuffer(" + std::to_string(format) + ")");
    return 7;
  }
  // Gives 28 bytes a vertex and a first vertex of 40. Since 40 is not 0, a caller that ignores it
  // shows up in the DrawPrimitive log. The memory stays readable after the unlock, until the next
  // lock reassigns it.
  void* LockDynamicVertices(int buffer, int count, unsigned flags, int* firstVertex) override {
    Log("LockDynamicVertices(" + std::to_string(buffer) + "," + std::to_string(count) + "," + std::to_string(flags) +
        ")");
    vertices.assign(static_cast<size_t>(count) * 28, 0);
    *firstVertex = 40;
    return vertices.data();
  }
  void UnlockDynamicVertices(int buffer) override { Log("UnlockDynamicVertices(" + std::to_string(buffer) + ")"); }
  void SetStreamSource(int buffer) override { Log("SetStreamSource(" + std::to_string(buffer) + ")"); }
  void DrawPrimitive(int kind, int first, int primitives) override {
    Log("DrawPrimitive(" + std::to_string(kind) + "," + std::to_string(first) + "," + std::to_string(primitives) + ")");
  }
  int ReleaseVertexBuffer(int buffer) override {
    Log("ReleaseVertexBuffer(" + std::to_string(buffer) + ")");
    return 0;
  }

  void Log(const std::string& call) { calls.push_back(call); }

  // Kept in call order, so comparing the whole vector checks the sequence as well as the
  // arguments.
  std::vector<std::string> calls;
  std::vector<uint8_t> vertices;
  int refs = 1;
  int nextTexture = 0;
  int backWidth = 800;
  int backHeight = 600;
  CVector eye{1, 2, 3};
};

// Stands in for the engine by overriding the calls that StepPhysics makes. Steps, flags and scales
// pile up call by call, while the projection and the camera keep just the last values.
class FakePhysics : public tln::cEngineNovodex {
 public:
  void Simulate(float timeStep, bool debug) override {
    steps.push_back(timeStep);
    debugFlags.push_back(debug);
  }
  void SetCameraProjection(float fov, float aspect, float nearZ, float farZ) override {
    projection = {fov, aspect, nearZ, farZ};
  }
  void SetDebugCamera(float ox, float oy, float oz, float fx, float fy, float fz, float ux, float uy,
                      float uz) override {
    camera = {ox, oy, oz, fx, fy, fz, ux, uy, uz};
  }
  void SetVisualizationScale(float scale) override { scales.push_back(scale); }
  // Empties the records between cases, so the expected sizes count a single StepPhysics call.
  void Clear() {
    steps.clear();
    debugFlags.clear();
    projection.clear();
    camera.clear();
    scales.clear();
  }

  std::vector<float> steps;
  std::vector<bool> debugFlags;
  std::vector<float> projection;
  std::vector<float> camera;
  std::vector<float> scales;
};

// An application whose progress display is recorded.
class RecordingApp : public Application {
 public:
  // Replaces the drawing of the progress display, so the loading steps can be checked as plain
  // numbers.
  void PutSplash(int percent, const CStr& text) override {
    percents.push_back(percent);
    texts.push_back(text.c_str());
  }
  std::vector<int> percents;
  std::vector<std::string> texts;
};

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.SetRenderer(&renderer_);
    app_.SetPhysicEngine(&physics_);
  }
  // Detaches both fakes while all members are still alive, so the application is destroyed without
  // pointers to them.
  void TearDown() override {
    app_.SetRenderer(nullptr);
    app_.SetPhysicEngine(nullptr);
  }

  // The two fakes are declared before the application, so they are destroyed after it.
  FakeRenderer renderer_;
  FakePhysics physics_;
  RecordingApp app_;
};

// Each axis is scaled by 1024 or 768 over the smaller of back buffer and client size. In "window
// larger", x is 400 * 1024 / 800 = 512. In "mixed", the width comes from the window (1024) and the
// height from the back buffer (600), so y is 300 * 768 / 600 = 384. If one size is zero, both
// coordinates stay as they were, which also avoids a division by zero.
TEST_F(ServicesTest, PixelsToUIDividesByTheSmallerSizeAndLeavesAMinimisedWindowAlone) {
  struct Case {
    const char* name;
    int backWidth, backHeight, clientWidth, clientHeight;
    float x, y, wantX, wantY;
  };
  const Case cases[] = {
      // A 1280-pixel back buffer in a 1024-pixel window: the window is the smaller.
      {"back buffer larger", 1280, 960, 1024, 768, 1024, 768, 1024, 768},
      {"window larger", 800, 600, 1024, 768, 400, 300, 512, 384},
      {"mixed", 1280, 600, 1024, 768, 512, 300, 512, 384},
      {"minimised", 800, 600, 0, 0, 123, 45, 123, 45},
      {"no height", 800, 600, 1024, 0, 123, 45, 123, 45},
      {"no device", 0, 0, 1024, 768, 123, 45, 123, 45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    renderer_.backWidth = c.backWidth;
    renderer_.backHeight = c.backHeight;
    // Elements 2 and 3 of the client rectangle are used as its width and height.
    app_.m_clientRect[2] = c.clientWidth;
    app_.m_clientRect[3] = c.clientHeight;
    float x = c.x;
    float y = c.y;
    app_.PixelsToUI(&x, &y);
    EXPECT_FLOAT_EQ(x, c.wantX);
    EXPECT_FLOAT_EQ(y, c.wantY);
  }
  app_.PixelsToUI(nullptr, nullptr);  // nothing to convert, nothing read
}

TEST_F(ServicesTest, ProjectionAndMouseGoThroughTheRenderer) {
  // Relative to the camera at (1, 2, 3).
  const CVector p = ProjectToScreen(CVector(2, 4, 10));
  // Less the eye (1, 2, 3), the point is (1, 2, 7). The toy projection makes that 400 + 10 * 1 =
  // 410 and 300 - 10 * 2 = 280, and keeps the 7 as z.
  EXPECT_FLOAT_EQ(p.x, 410);
  EXPECT_FLOAT_EQ(p.y, 280);
  EXPECT_FLOAT_EQ(p.z, 7);
  // The same point in interface units: 410 * 1.28 = 524.8 across and 280 * 1.28 = 358.4 down. The
  // depth is not scaled.
  const CVector ui = app_.GetProjectPos(CVector(2, 4, 10));
  EXPECT_FLOAT_EQ(ui.x, 410 * 1024.0f / 800);
  EXPECT_FLOAT_EQ(ui.y, 280 * 768.0f / 600);
  EXPECT_FLOAT_EQ(ui.z, 7);

  // A length along the camera's right axis at the point's distance, 10 pixels per unit.
  EXPECT_FLOAT_EQ(ProjectedWidthOfLength(CVector(1, 2, 8), 3.0f), 30.0f);
  // The sign of the length does not matter; the width comes out positive either way.
  EXPECT_FLOAT_EQ(ProjectedWidthOfLength(CVector(1, 2, 8), -3.0f), 30.0f);

  // The mouse is stored in back buffer pixels. GetMouseUI converts it to interface units, while
  // UnprojectMouse passes the pixels on as they are, hence 512 above and 400 below.
  app_.m_mouseX = 400;
  app_.m_mouseY = 300;
  CVector mouse;
  app_.GetMouseUI(mouse);
  EXPECT_FLOAT_EQ(mouse.x, 512);
  EXPECT_FLOAT_EQ(mouse.y, 384);
  EXPECT_FLOAT_EQ(mouse.z, 0);
  CVector direction;
  EXPECT_EQ(app_.UnprojectMouse(&direction), &direction);
  EXPECT_FLOAT_EQ(direction.x, 400);
  EXPECT_FLOAT_EQ(direction.y, 300);
}

// Sets configuration variables for one test and puts them back.
class ScopedVar {
 public:
  // The old text is copied before the variable changes; a bare pointer into the variable could go
  // stale.
  ScopedVar(CVar& var, const char* text) : var_(var), saved_(var.GetText().c_str()) { var_.SetFromText(text, true); }
  // Also runs when an ASSERT leaves the test early, so a failed case does not pass its settings on
  // to later tests.
  ~ScopedVar() { var_.SetFromText(saved_.c_str(), true); }

 private:
  CVar& var_;
  std::string saved_;
};

TEST_F(ServicesTest, StepPhysicsStepsShortAfterAStallAndFollowsTheSwitches) {
  EngineConfig& cfg = g_Kernel->GetEngineCfg();
  struct Case {
    const char* name;
    const char* disable;
    const char* debug;
    float dt;
    float step;
    bool flag;
    size_t scales;
  };
  // A frame longer than one second is stepped as 0.1 s, while exactly 1.0 goes through whole.
  // Disabling still calls the engine once, but with a step of 0 and the debug flag off. The
  // visualisation scale follows the debug variable alone, so it is set even in the disabled case.
  const Case cases[] = {
      {"stall", "no", "false", 2.5f, 0.1f, false, 0},
      {"exactly one second", "no", "false", 1.0f, 1.0f, false, 0},
      {"frame", "no", "false", 0.02f, 0.02f, false, 0},
      {"debug drawing", "no", "true", 0.02f, 0.02f, true, 1},
      {"disabled", "yes", "true", 2.5f, 0.0f, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are restored at the end of each pass, in reverse order, so the cases do not
    // build on one another.
    ScopedVar disable(cfg.dbg_PhysicsDisable, c.disable);
    ScopedVar debug(cfg.physics_drawDebugInfo, c.debug);
    physics_.Clear();
    app_.StepPhysics(c.dt);
    ASSERT_EQ(physics_.steps.size(), 1u);
    EXPECT_FLOAT_EQ(physics_.steps[0], c.step);
    EXPECT_EQ(physics_.debugFlags[0], c.flag);
    ASSERT_EQ(physics_.scales.size(), c.scales);
    if (c.scales) {
      EXPECT_FLOAT_EQ(physics_.scales[0], 0.125f);
    }
  }
  // The debug camera: the application camera's vertical field of view and position, the
  // viewport's aspect, the renderer's forward and up axes.
  app_.GetCamera().SetWorldOrigin(CVector(5, 6, 7));
  // 1000 / 500 gives the aspect of 2.0 expected below.
  renderer_.backWidth = 1000;
  renderer_.backHeight = 500;
  physics_.Clear();
  app_.StepPhysics(0.5f);
  EXPECT_EQ(physics_.projection, (std::vector<float>{app_.GetCamera().GetFovY(), 2.0f, 1.0f, 32000.0f}));
  // Origin, forward and up, three numbers each. The origin is the (5, 6, 7) set on the
  // application's camera, not the renderer's eye (1, 2, 3).
  EXPECT_EQ(physics_.camera, (std::vector<float>{5, 6, 7, 0, 0, 1, 0, 1, 0}));

  // Without an engine nothing steps.
  app_.SetPhysicEngine(nullptr);
  physics_.Clear();
  app_.StepPhysics(0.5f);
  EXPECT_TRUE(physics_.steps.empty());
}

TEST_F(ServicesTest, TextFlagsAndFonts) {
  tln_test::FontRecording recording;
  ui::FontList& fonts = app_.GetFontList();
  // The font list is the font registry: fonts 0 and 1 are instances made by name (no face is
  // loaded, so they draw nothing but keep their calls); a missing descriptor adds none.
  ui::Font::ReleaseAll();
  // A descriptor that cannot be loaded gives 0 and takes no place in the registry, so "first"
  // below still gets index 0.
  EXPECT_EQ(app_.LoadFontInfo("fonts/second.fnt"), 0);
  ASSERT_EQ(ui::Font::FindFont(CStr("first"), 16, 0), 0);
  ASSERT_EQ(ui::Font::FindFont(CStr("second"), 16, 0), 1);
  struct Case {
    const char* name;
    bool ui;
    int flags;
    int fontIndex;
    int font;  // index of the font that draws, -1 none, kCurrent the station's current font
    int wantFlags;
  };
  // Differs from the font numbers -1 and -2 that the cases pass in, so it cannot be mistaken for
  // one of them.
  constexpr int kCurrent = -3;
  // DrawText2D sets flag 8 and DrawTextUI clears it, leaving the other bits alone: 8 | 1 becomes 9
  // in 2D and 1 in the interface, and 2 becomes 10 in 2D. Font -1 means the station's current
  // font; other numbers without a font, such as 7 and -2, draw nothing.
  const Case cases[] = {
      {"2D adds 8", false, 0, -1, kCurrent, 8},
      {"2D keeps 8", false, 8 | 1, -1, kCurrent, 9},
      {"2D by index", false, 2, 1, 1, 10},
      {"UI clears 8", true, 8 | 1, -1, kCurrent, 1},
      {"UI leaves others", true, 4, 1, 1, 4},
      {"2D no such font", false, 0, 7, -1, 0},
      {"UI no such font", true, 0, -2, -1, 0},
  };
  // Text of font -1 draws nothing until the station has a current font.
  EXPECT_EQ(app_.DrawText2D(1, 2, 0, "text", 0, -1, 3, 4), 0);
  EXPECT_EQ(app_.DrawTextUI(1, 2, 0, "text", 0, -1, 3, 4), 0);
  EXPECT_TRUE(fonts.GetDefaultFont()->Calls().empty());
  ASSERT_GT(app_.GetStation().SetFontByName(CStr("Lucida Console"), 20, 0), 0);
  ui::Font* current = app_.GetStation().GetCurrentFont();
  // All the fonts that could receive the text. The current font may be in the list twice, in which
  // case it is checked twice with the same result.
  std::vector<ui::Font*> all;
  for (int i = 0; i < fonts.Count(); ++i) all.push_back(fonts.GetFontByIndex(i));
  all.push_back(current);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls pile up on the fonts, so they are cleared to leave at most this case's one.
    for (ui::Font* f : all) f->ClearCalls();
    const int result = c.ui ? app_.DrawTextUI(1, 2, 0xFF00FF00u, "text", c.flags, c.fontIndex, 3, 4)
                            : app_.DrawText2D(1, 2, static_cast<int>(0xFF00FF00u), "text", c.flags, c.fontIndex, 3, 4);
    // The result tells whether a font was found: 1 if the text went to one, 0 if not.
    EXPECT_EQ(result, c.font == -1 ? 0 : 1);
    const ui::Font* drawing = c.font == kCurrent ? current : c.font >= 0 ? fonts.GetFontByIndex(c.font) : nullptr;
    for (size_t i = 0; i < all.size(); ++i) {
      const auto& calls = all[i]->Calls();
      if (all[i] != drawing) {
        // A call on a font other than the expected one means that the index was resolved wrongly.
        EXPECT_TRUE(calls.empty()) << "font " << i;
        continue;
      }
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].flags, c.wantFlags);
      EXPECT_STREQ(calls[0].text.c_str(), "text");
      EXPECT_EQ(calls[0].colour, 0xFF00FF00u);
      EXPECT_FLOAT_EQ(calls[0].x, 1);
      EXPECT_FLOAT_EQ(calls[0].b, 4);
    }
  }
}

TEST_F(ServicesTest, RectanglesDrawTheBoundTextureAsAQuad) {
  // Given in interface units, so the far corner (1024, 768) reaches the renderer as (800, 600),
  // with the whole texture from 0 to 1 across it.
  app_.DrawRectUI(0, 0, 1024, 768, 0x80FFFFFFu);
  // Given in back buffer pixels and passed on unscaled. The corners go out as top left, top right,
  // bottom left, bottom right.
  DrawTexturedRectUV(10, 20, 0.25f, 0.5f, 30, 40, 0.75f, 1.0f, 0xFF000000u);
  EXPECT_EQ(renderer_.calls, (std::vector<std::string>{
                                 "DrawQuad2D(0,0 0,0|800,0 1,0|0,600 0,1|800,600 1,1,0,0x80FFFFFF)",
                                 "DrawQuad2D(10,20 0.25,0.5|30,20 0.75,0.5|10,40 0.25,1|30,40 0.75,1,0,0xFF000000)",
                             }));
}

TEST_F(ServicesTest, ScreenTrianglesGoThroughTheTransientBuffer) {
  // Two whole triangles; the seventh point makes none.
  const float points[14] = {10, 20, 30, 20, 30, 40, 10, 20, 10, 40, 30, 40, 99, 99};
  // The last four numbers are the rectangle that the texture spans: x, y, width, height. Point
  // (30, 40) gets u = (30 - 10) / 20 = 1 and v = (40 - 20) / 40 = 0.5.
  app_.DrawScreenTriangles(points, 7, 0xFF00FF00u, 10, 20, 20, 40);
  // Six vertices are locked for the two triangles. The draw starts at 40, the first vertex that
  // the lock gave back, and the buffer is released once drawn.
  EXPECT_EQ(renderer_.calls, (std::vector<std::string>{"GetDynamicVertexBuffer(4)", "LockDynamicVertices(7,6,0)",
                                                       "UnlockDynamicVertices(7)", "SetStreamSource(7)",
                                                       "DrawPrimitive(3,40,2)", "ReleaseVertexBuffer(7)"}));
  ASSERT_EQ(renderer_.vertices.size(), 6u * 28);
  // Four floats, a 32-bit colour and two floats: the 28 bytes of a vertex, in the order they are
  // read below.
  struct Vertex {
    float x, y, z, rhw;
    unsigned colour;
    float u, v;
  };
  const Vertex want[6] = {{10, 20, 0.5f, 1, 0xFF00FF00u, 0, 0},    {30, 20, 0.5f, 1, 0xFF00FF00u, 1, 0},
                          {30, 40, 0.5f, 1, 0xFF00FF00u, 1, 0.5f}, {10, 20, 0.5f, 1, 0xFF00FF00u, 0, 0},
                          {10, 40, 0.5f, 1, 0xFF00FF00u, 0, 0.5f}, {30, 40, 0.5f, 1, 0xFF00FF00u, 1, 0.5f}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    Vertex got{};
    const uint8_t* p = renderer_.vertices.data() + 28 * i;
    // The vertices lie in a plain byte array, so the fields are copied out rather than read
    // through a cast pointer.
    std::memcpy(&got.x, p, 4);
    std::memcpy(&got.y, p + 4, 4);
    std::memcpy(&got.z, p + 8, 4);
    std::memcpy(&got.rhw, p + 12, 4);
    std::memcpy(&got.colour, p + 16, 4);
    std::memcpy(&got.u, p + 20, 4);
    std::memcpy(&got.v, p + 24, 4);
    EXPECT_EQ((std::vector<float>{got.x, got.y, got.z, got.rhw, got.u, got.v}),
              (std::vector<float>{want[i].x, want[i].y, want[i].z, want[i].rhw, want[i].u, want[i].v}));
    EXPECT_EQ(got.colour, want[i].colour);
  }
  renderer_.calls.clear();
  // Two points make no triangle, and the call returns before it asks for a buffer, so nothing has
  // to be released.
  app_.DrawScreenTriangles(points, 2, 0, 0, 0, 1, 1);
  EXPECT_TRUE(renderer_.calls.empty()) << "no whole triangle";
}

TEST_F(ServicesTest, LoadingProgressShowsTruncatedPercentagesUpToTheTotal) {
  struct Case {
    int total;
    int steps;
    std::vector<int> percents;
  };
  // The share is cut, not rounded: 2 of 3 steps is 66.67 and shows as 66. Steps beyond the total
  // go on showing 100. The case with total 0 comes after one with 3, so it also shows that the old
  // total does not linger.
  const Case cases[] = {
      {4, 6, {25, 50, 75, 100, 100, 100}},
      {3, 3, {33, 66, 100}},
      {0, 3, {}},  // no loading announced: the steps do nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    app_.percents.clear();
    app_.texts.clear();
    // Announcing the total displays nothing by itself: the first percentage recorded is that of
    // the first step.
    app_.BeginLoadingProgress(c.total, "Loading");
    for (int i = 0; i < c.steps; ++i) app_.StepLoadingProgress();
    EXPECT_EQ(app_.percents, c.percents);
    for (const std::string& t : app_.texts) EXPECT_EQ(t, "Loading");
  }
}

TEST_F(ServicesTest, TexturesLoadClampedAndEmptyNamesNeverReachTheRenderer) {
  EXPECT_EQ(LoadTextureClamped(""), -1);
  EXPECT_EQ(LoadTextureClamped(CStr()), -1);
  EXPECT_TRUE(renderer_.calls.empty());

  // The renderer's error code comes back unchanged, and no addressing mode is set on a handle that
  // does not exist.
  EXPECT_EQ(LoadTextureClamped("missing.tga"), -2);
  EXPECT_EQ(renderer_.calls, (std::vector<std::string>{"LoadTexture(missing.tga,4)"}));
  renderer_.calls.clear();

  renderer_.nextTexture = 5;
  EXPECT_EQ(LoadTextureClamped("ui/a.tga"), 5);
  // A loaded texture gets mode 3 on both axes, 3 and 4, right after loading.
  EXPECT_EQ(renderer_.calls, (std::vector<std::string>{"LoadTexture(ui/a.tga,4)", "SetTextureAddress(5,3,3)",
                                                       "SetTextureAddress(5,4,3)"}));
  renderer_.calls.clear();

  // The script method: a new TexHandle holding the handle; "" and a missing name give -1.
  lua_State* L = ScriptServer::GetState();
  ASSERT_NE(L, nullptr);
  // The stack height is kept so that the results can be dropped at the end; the Lua state is
  // shared with other tests.
  const int top = lua_gettop(L);
  app_.PushToScript(L);
  lua_setglobal(L, "app");
  // Four calls: a good name, an empty one, none at all, and one with a dot instead of a colon,
  // where the number 5 takes the object's place and the answer is nil.
  const char* code = "return app:GetTexture('ui/b.tga'), app:GetTexture(''), app:GetTexture(), app.GetTexture(5)";
  ASSERT_EQ(luaL_loadbuffer(L, code, std::strlen(code), "=test"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 4, 0), 0) << lua_tostring(L, -1);
  // The last result is at -1, so the four calls sit at -4 to -1 in the order written. The pointers
  // are read before the stack is cut back.
  const int* first = ToTexHandle(L, -4);
  const int* second = ToTexHandle(L, -3);
  const int* third = ToTexHandle(L, -2);
  ASSERT_TRUE(first && second && third);
  // The load above took handle 5, so this one gets 6.
  EXPECT_EQ(*first, 6);
  EXPECT_EQ(*second, -1);
  EXPECT_EQ(*third, -1);
  EXPECT_TRUE(lua_isnil(L, -1));
  EXPECT_EQ(renderer_.calls, (std::vector<std::string>{"LoadTexture(ui/b.tga,4)", "SetTextureAddress(6,3,3)",
                                                       "SetTextureAddress(6,4,3)"}));
  lua_settop(L, top);
  // Clears the global, since the application it refers to goes away with this test.
  lua_pushnil(L);
  lua_setglobal(L, "app");

  // The texture record gives its handle back once.
  renderer_.calls.clear();
  app_.m_textureTexts.texture = 9;
  app_.m_textureTexts.Release(&renderer_);
  // The first call forgets the handle, so the second has nothing to give back; releasing twice is
  // allowed.
  app_.m_textureTexts.Release(&renderer_);
  EXPECT_EQ(renderer_.calls, (std::vector<std::string>{"ReleaseTexture(9)"}));
}

TEST_F(ServicesTest, Utf8ToAppCodePage) {
  // The expected bytes below hold for code page 1251, so another setting stops the test here.
  ASSERT_EQ(g_AppCodePage, 1251u);
  struct Case {
    const char* name;
    const char* utf8;
    const char* want;
  };
  // Each two-byte Cyrillic letter becomes a single byte. What cannot be converted becomes one "?"
  // per character, not per byte: the four bytes outside the basic plane give a single one.
  const Case cases[] = {
      {"ascii", "Hello, world! 123", "Hello, world! 123"},
      {"empty", "", ""},
      {"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", "\xCF\xF0\xE8"},
      // Characters the code page has no place for become its default character.
      {"unmappable", "a\xE4\xB8\xAD" "b", "a?b"},
      {"outside the basic plane", "a\xF0\x9F\x98\x80" "b", "a?b"},
      {"broken utf-8", "a\xFF" "b", "a?b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(ConvertUtf8ToAppCodePage(c.utf8).c_str(), c.want);
  }
}

TEST_F(ServicesTest, InstalledCodePagesAreTheOnesIconvOpens) {
  app_.m_codePages.clear();
  EXPECT_EQ(CollectCodePage("866"), 1);
  // A null name adds nothing but still returns 1, so an enumeration would carry on past it.
  EXPECT_EQ(CollectCodePage(nullptr), 1);
  EXPECT_EQ(app_.m_codePages, (std::set<int>{866}));
  const int offered = EnumInstalledCodePages(&CollectCodePage);
  EXPECT_GE(offered, 3);
  // The set drops duplicates, so the sizes agree only if each page was offered once and the 866
  // added by hand was offered too.
  EXPECT_EQ(static_cast<int>(app_.m_codePages.size()), offered);  // 866 is among them
  for (int cp : {866, 1251, 1252, 65001}) EXPECT_TRUE(app_.m_codePages.count(cp)) << cp;
  // Without a callback nothing is offered and the count is 0.
  EXPECT_EQ(EnumInstalledCodePages(nullptr), 0);
}

// Replaces an environment variable for one test (null: unset) and puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      // Copied because the pointer from getenv may no longer be valid once the variable is
      // changed.
      old_ = old;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // The flag tells a variable that was unset from one that was set but empty, so each is put
    // back as it was.
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

TEST_F(ServicesTest, ProfileFolderLowerCasesOnlyTheGameName) {
  // The capital P in the folder name would show if the whole path were put in lower case instead
  // of just the game's name.
  const tln_test::TempFolder temp("tln_Profile_");
  ASSERT_FALSE(temp.path().empty());
  const std::string& home = temp.path();
  EngineConfig& cfg = g_Kernel->GetEngineCfg();
  ScopedVar game(cfg.g_gameName, "CorVex");
  {
    // With XDG_DATA_HOME unset, the folder falls under HOME in ".local/share", and the missing
    // folders on the way are made too.
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv h("HOME", home.c_str());
    CStr folder;
    app_.GetProfileFolder(folder);
    EXPECT_EQ(std::string(folder.c_str()), home + "/.local/share/corvex");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask leaves out the file type bits. 0700 lets only the owner in, and a usual umask does
    // not alter it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Asking again finds the folder made.
    app_.GetProfileFolder(folder);
    EXPECT_EQ(std::string(folder.c_str()), home + "/.local/share/corvex");
  }
  {
    // Capitals and the blank are kept, and the slash at the end does not lead to a double one in
    // the result.
    const std::string data = home + "/Data Home/";
    ScopedEnv xdg("XDG_DATA_HOME", data.c_str());
    CStr folder;
    app_.GetProfileFolder(folder);
    EXPECT_EQ(std::string(folder.c_str()), home + "/Data Home/corvex");
  }
  {
    // No user folder to be had: the fallback, unchanged.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/path");
    // The relative XDG_DATA_HOME is not used, so with HOME unset as well there is nothing left to
    // build a path from.
    ScopedEnv h("HOME", nullptr);
    CStr folder;
    app_.GetProfileFolder(folder);
    EXPECT_STREQ(folder.c_str(), "data\\profiles");
  }
}

}  // namespace
}  // namespace tln
