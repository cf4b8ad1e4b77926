// A sound-source node in the scene, heard through the sound plug-in: each frame's visibility
// pass collects it, the render pass hands it to the 3D-sound server, which places the listener
// at the camera and starts, moves and stops the node's channel; OpenAL Soft's wave output
// records what a player would hear.
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/scene/ClipVolume.h"
#include "engine/scene/nodes/sgNodeSoundSource.h"
#include "engine/scene/servers/serverSound.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/engine/scene/servers/server_fixture.h"
#include "tests/plugins/sonvox/sonvox_fixture.h"

namespace tln_test {
namespace {

using Clock = std::chrono::steady_clock;
using Node = tln::SgSoundSourceNode;

// One looping 440 Hz cue of a 3D sound in an unlimited category.
const std::string kProject = "<XAP><Categories>" + Category("Default", 0) +
                             "</Categories><WaveBank name=\"w\"><Wave name=\"hum\" file=\"sfx/hum.wav\"/></WaveBank>"
                             "<SoundBank name=\"b\">" +
                             Sound("hum", "Default", "Game3dSound", {0}, 255) + Cue("hum", {0}) + "</SoundBank></XAP>";

class HeardSceneTest : public ServerSceneTest {
 protected:
  void SetUp() override {
    UseWaveOutput();
    ServerSceneTest::SetUp();
    snd::Project() = snd::SoundProject();
    data.Put("data/FileServer.cfg", "<FileServer enableMapping=\"false\"/>");
    data.Put("sfx/hum.wav", ToneFile({440.0, 0.5}));
    data.Put("SoundBuild/sound.xml", "<?xml version=\"1.0\"?>\n" + kProject);
    ASSERT_TRUE(g_Kernel->GetFileServer()->LoadConfig(CStr("data/FileServer.cfg"), CStr(data.path().c_str())));
    sound = createISound(g_Kernel);
    ASSERT_NE(sound, nullptr);
    ASSERT_TRUE(sound->Init(&SoundLog::Callback, 44100, 16, 16));
    opened = Clock::now();
    Servers()[6] = &server;
    Sound() = sound;
    level.SetLevelSize(8);
    client->GetWorld()->SetCurrentLevel(&level);
    // The level's cells with their portals, and the root area below the terrain.
    sg->BuildTerrainVisCells();
    ASSERT_EQ(server.AcquireItem(CStr("hum")), 0);
    D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, 1.0f, 1.0f, 200.0f);
  }
  void TearDown() override {
    client->GetWorld()->SetCurrentLevel(nullptr);
    ReleaseSound();
    ServerSceneTest::TearDown();
  }
  void ReleaseSound() {
    // The nodes stop their channels while the plug-in is still there.
    if (sg) sg->Clear();
    server.Clear();
    Sound() = nullptr;
    if (sound) sound->Release();
    sound = nullptr;
  }

  // The camera at the eye, turned about the upright axis: 0 looks along +z with +x on its right.
  void Face(float degrees) {
    const float a = degrees * 3.14159265f / 180.0f;
    const CVector right(std::cos(a), 0, -std::sin(a)), up(0, 1, 0), forward(std::sin(a), 0, std::cos(a));
    renderer.camera = kEye;
    renderer.axes[0] = right;
    renderer.axes[1] = up;
    renderer.axes[2] = forward;
    camera = Matrix44();
    const CVector rows[4] = {right, up, forward, kEye};
    for (int r = 0; r < 4; ++r) {
      camera.m[r][0] = rows[r].x;
      camera.m[r][1] = rows[r].y;
      camera.m[r][2] = rows[r].z;
    }
  }
  // One frame as the world runs it: the scene's update, the visibility pass of the camera's
  // view and the render pass that hands the sound sources to their server.
  void RunFrame() {
    Frame();
    tln::ClipVolume view;
    view.BuildFromCamera(projection, camera);
    sg->VisibilityPass(&view, true, true);
    sg->RenderPass(0);
  }
  // A root node of the server's item placed in the grid as the game places nodes, given the
  // hearing radius afterwards.
  Node* Place(const CVector& at, float radius) {
    auto* node = static_cast<Node*>(server.CreateNode(0));
    sg->GetRoot().AddChild(node);
    node->SetOriginAbs(at);
    node->UpdateXForms(false, true);
    sg->InsertNode(node);
    node->SetParam(Node::kParamRadiusMax, &radius);
    return node;
  }
  double Seconds(Clock::time_point t) const { return std::chrono::duration<double>(t - opened).count(); }

  static inline const CVector kEye{40, 10, 40};
  tln::Level level;
  tln::Sound3DServer server;
  Matrix44 projection, camera;
  TempFolder data{"TlnSoundScene_"};
  snd::ISound* sound = nullptr;
  Clock::time_point opened;
};

TEST_F(HeardSceneTest, TheCameraPansASourceNodeAndItsPlayingFlagStopsAndStartsIt) {
  // Heard: louder right ('R'), louder left ('L'), silent ('-').
  struct Phase {
    const char* what;
    float facing;
    float nodeX;
    bool playing;
    char heard;
  };
  const Phase phases[] = {
      {"to the right of the camera", 0, 20, true, 'R'},
      {"moved to the left", 0, -20, true, 'L'},
      {"the camera turned round", 180, -20, true, 'R'},
      {"its playing flag cleared", 180, -20, false, '-'},
      {"its playing flag set again", 180, -20, true, 'R'},
  };
  // Placed with the wide default box, which the grid keeps below the terrain, then narrowed.
  Node* node = Place(kEye + CVector(20, 0, 0), 30.0f);
  struct Span {
    double from, to;
  };
  std::vector<Span> spans;
  for (const Phase& p : phases) {
    Face(p.facing);
    node->SetOriginAbs(kEye + CVector(p.nodeX, 0, 0));
    const uint8_t playing = p.playing ? 1 : 0;
    node->SetParam(Node::kParamPlaying, &playing);
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < std::chrono::milliseconds(500)) {
      RunFrame();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    spans.push_back({Seconds(start), Seconds(Clock::now())});
  }
  ReleaseSound();
  const Capture c = ReadCapture(UseWaveOutput().file);
  ASSERT_GT(c.Frames(), 0u);
  for (size_t i = 0; i < spans.size(); ++i) {
    const Phase& p = phases[i];
    // The middle of the phase: the frame that changed it and the output's latency are past.
    const double from = spans[i].from + 0.15, to = spans[i].to - 0.1;
    const double left = c.Rms(from, to, 0), right = c.Rms(from, to, 1);
    SCOPED_TRACE(std::string(p.what) + ": left " + std::to_string(left) + ", right " + std::to_string(right));
    if (p.heard == '-') {
      EXPECT_LT(std::max(left, right), 0.001);
      continue;
    }
    const double louder = p.heard == 'R' ? right : left, softer = p.heard == 'R' ? left : right;
    EXPECT_GT(louder, 0.05);
    EXPECT_GT(Db(louder / std::max(softer, 1e-9)), 15.0);
  }
}

}  // namespace
}  // namespace tln_test
