/*
 * Turns the node's transform, colour and remaining time into a record for the sprites server at
 * each visible Render. The settings are 32-bit words that Word finds by id, so SetParam and
 * GetParam share one lookup. Kill gives the node a short time to live, during which Render scales
 * down the alpha. The SpriteType property picks a type, and any type but 0 needs a companion
 * texture, which the node loads by name, owns and releases.
 */
#include "engine/scene/nodes/sgNodeSprite.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/core/RendererReach.h"
#include "engine/script/FuncArg.h"
#include "engine/scene/SceneGraph.h"
#include "engine/scene/SceneWorld.h"
#include "engine/scene/servers/serverSprites.h"
#include "platform/d3dx/d3dxmath.h"
#include "render/IRenderer.h"

namespace tln {

// The second texture stays at -1 in the copy. A node releases its own handle in the destructor, so
// a copied handle would be released twice.
SgSpriteNode::SgSpriteNode(const SgSpriteNode& other)
    : ThinServerNode(other),
      mode(other.mode),
      colour(other.colour),
      timeStarted(other.timeStarted),
      framesPerSecond(other.framesPerSecond),
      rotationPeriod(other.rotationPeriod),
      looped(other.looped),
      spriteType(other.spriteType) {}

SgSpriteNode::~SgSpriteNode() {
  if (secondTexture >= 0) {
    if (IRenderer* renderer = CurrentRenderer()) renderer->ReleaseTexture(&secondTexture);
  }
}

Object* SgSpriteNode::Clone() const { return KeptIfMade(new SgSpriteNode(*this)); }

uint32_t* SgSpriteNode::Word(unsigned id) {
  switch (id) {
    case kParamBlendKind: return &mode;
    case kParamColour: return &colour;
    case kParamStartTime: return &timeStarted;
    case kParamDuration: return &framesPerSecond;
    // The signed members are reached through an unsigned pointer, which the aliasing rules allow
    // for the two forms of one integer type.
    case kParamRotationPeriod: return reinterpret_cast<uint32_t*>(&rotationPeriod);
    case kParamLoop: return &looped;
    case kParamSpriteType: return reinterpret_cast<uint32_t*>(&spriteType);
    default: return nullptr;
  }
}

int SgSpriteNode::SetParam(unsigned id, const void* value) {
  uint32_t* word = Word(id);
  // A null from Word means the id is not one of the seven and belongs to the base.
  if (!word) return ThinServerNode::SetParam(id, value);
  if (!value) return 0;
  // Four raw bytes with no range check. Storing a sprite type here does not load its texture;
  // UpdateEngineProperties does that.
  std::memcpy(word, value, sizeof *word);
  return 1;
}

int SgSpriteNode::GetParam(unsigned id, void* out) {
  uint32_t* word = Word(id);
  if (!word) return ThinServerNode::GetParam(id, out);
  if (!out) return 0;
  std::memcpy(out, word, sizeof *word);
  return 1;
}

bool SgSpriteNode::EnumParams(std::set<unsigned>& ids) {
  if (!SgNode::EnumParams(ids)) return false;
  for (unsigned id : {unsigned(kParamReserved), unsigned(kParamBlendKind), unsigned(kParamColour),
                      unsigned(kParamStartTime), unsigned(kParamDuration), unsigned(kParamLoop)})
    ids.insert(id);
  return true;
}

int SgSpriteNode::Kill() {
  const int result = SgNode::Kill();
  // The 1000 ms match the division by 1000 in Render, so the alpha factor starts near 1 and
  // reaches 0 as the time runs out.
  SetTtl(kKillFadeMs);
  SetTtlStopRequest(false);
  if (SceneGraph* sg = GetSceneGraph()) sg->AddToTtlList(this);
  return result;
}

void SgSpriteNode::UpdateShapeBox() { SetShapeBox(Aabb(CVector(-5.0f, -1.0f, -5.0f), CVector(5.0f, 1.0f, 5.0f))); }

int SgSpriteNode::Render(const NodeRenderParams* params) {
  const int item = GetModelHandle();
  if (item < 0) return 0;
  // Preset to 0, so the sprite counts as visible if the base stores nothing.
  int32_t hidden = 0;
  SgNode::GetParam(kParamHidden, &hidden);
  if (hidden != 0) return 0;
  SceneWorld* world = GetSceneWorld();
  const SceneGround* ground = world ? world->GetGround() : nullptr;
  const float cell = ground ? ground->GetCellSize() : GetSceneGridScale().tile;
  const Matrix44& m = GetWorldMatrix();
  // The length of an axis row is the node's scale along it, which a rotation does not change.
  const float xAxis = CVector(m.m[0][0], m.m[0][1], m.m[0][2]).Length();
  const float zAxis = CVector(m.m[2][0], m.m[2][1], m.m[2][2]).Length();
  // The record is local and holds pointers into the node, so it is good just for the RenderItem
  // call below.
  SpriteRenderRecord record;
  record.centre = &GetWorldOrigin();
  // With an x axis of length 2 and a cell of 4 this is 1/8 = 0.125.
  record.inverseWidth = 1.0f / (xAxis * cell);
  record.inverseDepth = 1.0f / (zAxis * cell);
  record.colour = colour;
  record.blendKind = static_cast<int>(mode);
  record.terrainPass = spriteType;
  record.secondTexture = &secondTexture;
  const double now = params ? params->now : 0.0;
  if (GetExpiryTime() > 0.0) {
    // Over the last second of the time to live the alpha falls to 0.
    const double left = std::fmax((GetExpiryTime() - now) / 1000.0, 0.0) * static_cast<double>(colour >> 24);
    const uint32_t alpha = static_cast<uint32_t>(static_cast<int64_t>(std::fmin(left, 4294967295.0))) & 0xFFu;
    record.colour = (colour & 0x00FFFFFFu) | (alpha << 24);
  }
  if (rotationPeriod != 0) {
    const int64_t t = static_cast<int64_t>(now);
    // The remainder is taken on whole milliseconds: with a period of 4000 and a time of 9000 it is
    // 1000, a quarter turn or about 1.571 radians.
    record.angle = static_cast<float>(static_cast<double>(t % rotationPeriod) / rotationPeriod * 6.283185307179586);
  } else {
    Matrix44 rotation;
    D3DXMatrixRotationQuaternion(&rotation, &GetRotation());
    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    GetMatrixYPR(rotation, yaw, pitch, roll);
    // Just the yaw is used, since the sprite lies flat; pitch and roll are dropped.
    record.angle = yaw;
  }
  if (DataServer* server = GetDataServer()) server->RenderItem(item, &record);
  return 1;
}

namespace {

// The sprite types by index, as a level's properties name them.
constexpr const char* kSpriteTypeNames[] = {"Default", "Specular", "Bump", "BumpSpecular", "Reserved", ""};
// These are positions in kSpriteTypeNames, so reordering the names means changing them too.
constexpr int kBumpType = 2;
constexpr int kBumpSpecularType = 3;

}  // namespace

int SgSpriteNode::UpdateEngineProperties(const Table& properties) {
  Table table = properties;
  const FuncArg value = table.GetByName(CStr("SpriteType"));
  if (value.GetType() == kArgString && value.GetString()) {
    const std::string_view name = value.GetString();
    for (int i = 0; i < static_cast<int>(std::size(kSpriteTypeNames)); ++i) {
      // The comparison is exact: "bump" does not match "Bump".
      if (name == kSpriteTypeNames[i]) {
        spriteType = i;
        break;
      }
    }
  }
  // Also runs when the property is missing but a type was set earlier, and then loads the
  // companion again.
  if (spriteType != 0) LoadSecondTexture();
  return 1;
}

void SgSpriteNode::LoadSecondTexture() {
  IRenderer* renderer = CurrentRenderer();
  DataServer* server = GetDataServer();
  int* texture = nullptr;
  if (!renderer || !server || GetModelHandle() < 0 ||
      !server->GetItemParam(GetModelHandle(), SpritesServer::kParamTexture, &texture) || !texture) {
    spriteType = 0;
    return;
  }
  CStr file;
  renderer->GetTextureName(texture, file);
  // Released before the handle is overwritten, or the earlier texture would be lost without a
  // release.
  if (secondTexture >= 0) renderer->ReleaseTexture(&secondTexture);
  secondTexture = -1;
  const std::string name = file.c_str();
  // The suffix goes before the last dot: "mark.dds" becomes "mark_bump.dds" for types 2 and 3 and
  // "mark_spec.dds" for the others. A name without a dot gets it at the end.
  const size_t dot = name.rfind('.');
  const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  const bool bump = spriteType == kBumpType || spriteType == kBumpSpecularType;
  const std::string companion = base + (bump ? "_bump" : "_spec") + extension;
  if (renderer->LoadTexture(&secondTexture, CStr(companion.c_str()), 0) < 0 || secondTexture < 0) {
    secondTexture = -1;
    spriteType = 0;
  }
}

constinit Class g_classSgSpriteNode =
    MakeClass("SgSpriteNode", sizeof(SgSpriteNode), &CreateInstance<SgSpriteNode>, &SgNodeKindParentClass);

}  // namespace tln
