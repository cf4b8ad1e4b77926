// 100 instances of a 60-bone skeleton, each cross-fading two animations (one keyed, one raw):
// per frame every blend tree is updated, its active nodes collected and its pose calculated.
// Beside it a flat loop does the same per-bone work on pre-decoded arrays: two local samples
// with a slerp each, the parent products, the blend slerp, the matrix and the inverse-bind
// product. One iteration is one frame. The goal: within 2x of the flat loop, the 100 models in
// at most 2 ms of a frame. Two more trees per instance keep two contributions a bone: an
// upper-body mask over a switch (the masked limb from the switch's fade, the rest from a
// crossfade) and an axis-blend root of three children placed so that two of them weigh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/scene/servers/Model/AnimationBlend.h"
#include "engine/scene/servers/Model/AnimationBlendMask.h"
#include "engine/scene/servers/Model/Skeleton.h"
#include "platform/d3dx/d3dxmath.h"
#include "tests/support/model_file.h"

namespace {

constexpr int kBones = 60;
constexpr int kFrames = 31;
constexpr int kInstances = 100;
constexpr float kDt = 1.0f / 60.0f;

// Six limbs of ten bones each under one root: depth-first, each limb a chain.
tln_test::SkeletonBlockSpec Spec() {
  tln_test::SkeletonBlockSpec s;
  s.bones.push_back({"root", -1, 6, kBones - 1, {}});
  for (int limb = 0; limb < 6; ++limb) {
    const int first = int(s.bones.size());
    const int length = limb < 5 ? 10 : kBones - 1 - 50;
    for (int i = 0; i < length; ++i)
      s.bones.push_back({"b", i == 0 ? 0 : first + i - 1, i + 1 < length ? 1 : 0, length - 1 - i, {}});
  }
  std::vector<tln_test::BoneKey> rest;
  for (int b = 0; b < kBones; ++b) rest.push_back({CVector(0.1f, 0.2f, 0.0f), Quaternion()});
  s.SetRestPose(rest);
  for (int a = 0; a < 4; ++a) {
    tln_test::SkeletonAnimationSpec anim{a % 2 == 0 ? "keyed" : "raw", kFrames, a % 2 == 0, {}};
    anim.keys.resize(kBones);
    for (int b = 0; b < kBones; ++b)
      for (int f = 0; f < kFrames; ++f) {
        Quaternion q;
        q.SetAxisAngle(CVector(float(b % 3), 1.0f, float(a)), 0.5f * std::sin(0.2f * float(f + b)));
        anim.keys[size_t(b)].push_back({CVector(0.1f, 0.2f + 0.01f * float(f), 0.0f), q});
      }
    s.animations.push_back(anim);
  }
  return s;
}

struct Scene {
  Scene() : spec(Spec()), block(tln_test::WriteSkeletonBlock(spec)) {
    skeleton.Load(CStr("bench"), block.data(), block.size());
    for (int i = 0; i < kInstances; ++i) {
      Instance in;
      in.root = std::make_unique<tln::cAnimationBlendNode>(&skeleton, 0);
      in.a = std::make_unique<tln::cAnimationBlendNode>(&skeleton, 0);
      in.b = std::make_unique<tln::cAnimationBlendNode>(&skeleton, 0);
      in.root->SetWeight(1.0f);
      for (int k = 0; k < 2; ++k) {
        tln::cAnimationBlendNode* n = k == 0 ? in.a.get() : in.b.get();
        n->SetAnimationIndex(k);
        n->SetIsLooped(true);
        n->SetWeight(0.5f);
        in.root->AppendChild(n);
      }
      in.a->SetAnimationRunningTime(0.01f * float(i));
      in.list = std::make_unique<tln::BlendEvalList>(&skeleton);
      in.skinning.resize(kBones);
      instances.push_back(std::move(in));
    }
  }
  struct Instance {
    std::unique_ptr<tln::cAnimationBlendNode> root, a, b;
    std::unique_ptr<tln::BlendEvalList> list;
    std::vector<Matrix44> skinning;
  };
  tln_test::SkeletonBlockSpec spec;
  tln_test::Bytes block;
  tln::cSkeleton skeleton;
  std::vector<Instance> instances;
  float fade = 0.0f;
};

void BM_SkeletonPoses(benchmark::State& state) {
  Scene scene;
  for (auto _ : state) {
    scene.fade = std::fmod(scene.fade + kDt, 1.0f);
    for (Scene::Instance& in : scene.instances) {
      in.a->SetWeight(scene.fade);
      in.b->SetWeight(1.0f - scene.fade);
      in.root->Update(kDt);
      in.root->CollectActiveNodes(*in.list);
      scene.skeleton.CalculatePose(in.skinning.data(), in.list.get(), false, false);
    }
    benchmark::DoNotOptimize(scene.instances.back().skinning.data());
  }
}
BENCHMARK(BM_SkeletonPoses)->Unit(benchmark::kMillisecond);

// Per instance: root (plain) over "upper" (a switch masked on the second limb, fading between
// animations 2 and 3) and "lower" (unmasked, crossfading 0 and 1).
void BM_MaskedSwitchPoses(benchmark::State& state) {
  Scene scene;
  tln::cAnimationBlendMask mask(&scene.skeleton);
  mask.SetBoneWeightInTree(11, 1.0f);
  std::vector<std::unique_ptr<tln::cAnimationBlendNode>> owned;
  const auto make = [&](tln::cAnimationBlendNode* parent, int animation, float weight) {
    owned.push_back(std::make_unique<tln::cAnimationBlendNode>(&scene.skeleton, 0));
    tln::cAnimationBlendNode* n = owned.back().get();
    n->SetAnimationIndex(animation);
    n->SetIsLooped(true);
    n->SetWeight(weight);
    n->SetBlendTime(1.0f);
    if (parent) parent->AppendChild(n);
    return n;
  };
  std::vector<tln::cAnimationBlendNode*> roots, switches;
  for (int i = 0; i < kInstances; ++i) {
    tln::cAnimationBlendNode* root = make(nullptr, -1, 1.0f);
    tln::cAnimationBlendNode* upper = make(root, -1, 1.0f);
    upper->SetBlendKind(tln::cAnimationBlendNode::kSwitch);
    upper->SetBlendMask(&mask);
    make(upper, 2, 0.0f);
    make(upper, 3, 1.0f);
    tln::cAnimationBlendNode* lower = make(root, -1, 1.0f);
    make(lower, 0, 0.5f)->SetAnimationRunningTime(0.01f * float(i));
    make(lower, 1, 0.5f);
    roots.push_back(root);
    switches.push_back(upper);
  }
  for (auto _ : state) {
    for (size_t i = 0; i < roots.size(); ++i) {
      // The first child never reaches full weight: the fade runs every frame.
      tln::cAnimationBlendNode* first = switches[i]->GetChild(0);
      if (first->GetWeight() > 0.9f) first->SetWeight(0.1f);
      roots[i]->Update(kDt);
      roots[i]->CollectActiveNodes(*scene.instances[i].list);
      scene.skeleton.CalculatePose(scene.instances[i].skinning.data(), scene.instances[i].list.get(), false, false);
    }
    benchmark::DoNotOptimize(scene.instances.back().skinning.data());
  }
  for (tln::cAnimationBlendNode* upper : switches) upper->SetBlendMask(nullptr);
}
BENCHMARK(BM_MaskedSwitchPoses)->Unit(benchmark::kMillisecond);

// Per instance an axis-blend root in driver mode over three children at speeds 0, 1 and 3
// (radius 1.2); the driver wanders between 0.2 and 0.8, where the first two weigh.
void BM_AxisBlendPoses(benchmark::State& state) {
  Scene scene;
  std::vector<std::unique_ptr<tln::cAnimationBlendNode>> owned;
  std::vector<tln::cAnimationBlendNode*> roots;
  for (int i = 0; i < kInstances; ++i) {
    owned.push_back(std::make_unique<tln::cAnimationBlendNode>(&scene.skeleton, 0));
    tln::cAnimationBlendNode* root = owned.back().get();
    root->SetBlendKind(tln::cAnimationBlendNode::kAxisBlend);
    root->SetDriverMode(true);
    root->SetTransSpeed(0.0f);
    root->SetWeight(1.0f);
    const float places[] = {0.0f, 1.0f, 3.0f};
    for (int k = 0; k < 3; ++k) {
      owned.push_back(std::make_unique<tln::cAnimationBlendNode>(&scene.skeleton, 0));
      tln::cAnimationBlendNode* n = owned.back().get();
      n->SetAnimationIndex(k);
      n->SetIsLooped(true);
      n->SetRadius(1.2f);
      n->SetAxisPos(CStr("speed"), places[k]);
      root->AppendChild(n);
    }
    root->GetChild(0)->SetAnimationRunningTime(0.01f * float(i));
    root->CreateReachLists();
    roots.push_back(root);
  }
  const CStr speed("speed");
  float phase = 0.0f;
  for (auto _ : state) {
    phase = std::fmod(phase + kDt, 6.2831853f);
    for (size_t i = 0; i < roots.size(); ++i) {
      roots[i]->SetAxisPos(speed, 0.5f + 0.3f * std::sin(phase + 0.1f * float(i)));
      roots[i]->Update(kDt);
      roots[i]->CollectActiveNodes(*scene.instances[i].list);
      scene.skeleton.CalculatePose(scene.instances[i].skinning.data(), scene.instances[i].list.get(), false, false);
    }
    benchmark::DoNotOptimize(scene.instances.back().skinning.data());
  }
}
BENCHMARK(BM_AxisBlendPoses)->Unit(benchmark::kMillisecond);

// The same work on arrays decoded once: per animation, frame and bone the local origin and
// rotation; per instance two times.
void BM_FlatPoses(benchmark::State& state) {
  const tln_test::SkeletonBlockSpec spec = Spec();
  struct Local {
    CVector origin;
    Quaternion rotation;
  };
  std::vector<Local> keys(2 * kFrames * kBones);
  for (int a = 0; a < 2; ++a)
    for (int f = 0; f < kFrames; ++f)
      for (int b = 0; b < kBones; ++b) {
        const tln_test::BoneKey k = spec.Key(size_t(a), size_t(b), f);
        keys[size_t((a * kFrames + f) * kBones + b)] = {k.origin, k.rotation};
      }
  std::vector<int> parents;
  std::vector<Matrix44> inverseBind;
  for (const auto& bone : spec.bones) {
    parents.push_back(bone.parent);
    inverseBind.push_back(tln_test::skeleton_maths::RigidInverse(bone.bind));
  }
  std::vector<float> times(2 * kInstances);
  for (int i = 0; i < kInstances; ++i) times[size_t(2 * i)] = 0.01f * float(i);
  std::vector<Matrix44> skinning(kBones), model[2] = {std::vector<Matrix44>(kBones), std::vector<Matrix44>(kBones)};
  std::vector<CVector> origins(kBones);
  std::vector<Quaternion> rotations(kBones);
  float fade = 0.0f;
  for (auto _ : state) {
    fade = std::fmod(fade + kDt, 1.0f);
    for (int i = 0; i < kInstances; ++i) {
      int f0[2], f1[2];
      float fraction[2];
      for (int a = 0; a < 2; ++a) {
        float& t = times[size_t(2 * i + a)];
        t = std::fmod(t + kDt, 1.0f);
        f0[a] = std::min(int(t * 30.0f), kFrames - 2);
        f1[a] = f0[a] + 1;
        fraction[a] = t * 30.0f - float(f0[a]);
      }
      for (int b = 0; b < kBones; ++b) {
        Quaternion sampled[2];
        CVector sampledOrigin[2];
        for (int a = 0; a < 2; ++a) {
          const Local& k0 = keys[size_t((a * kFrames + f0[a]) * kBones + b)];
          const Local& k1 = keys[size_t((a * kFrames + f1[a]) * kBones + b)];
          sampledOrigin[a] = LerpVectors(k0.origin, k1.origin, fraction[a]);
          SlerpQuaternions(sampled[a], k0.rotation, k1.rotation, fraction[a]);
          Matrix44 local;
          D3DXMatrixRotationQuaternion(&local, &sampled[a]);
          local._41 = sampledOrigin[a].x;
          local._42 = sampledOrigin[a].y;
          local._43 = sampledOrigin[a].z;
          if (parents[size_t(b)] < 0) {
            model[a][size_t(b)] = local;
          } else {
            D3DXMatrixMultiply(&model[a][size_t(b)], &local, &model[a][size_t(parents[size_t(b)])]);
          }
          D3DXQuaternionRotationMatrix(&sampled[a], &model[a][size_t(b)]);
        }
        Quaternion r;
        SlerpQuaternions(r, sampled[0], sampled[1], 1.0f - fade);
        CVector o = LerpVectors(sampledOrigin[0], sampledOrigin[1], 1.0f - fade);
        if (parents[size_t(b)] >= 0) {
          CVector turned;
          rotations[size_t(parents[size_t(b)])].RotateVector(turned, o);
          o = turned + origins[size_t(parents[size_t(b)])];
        }
        origins[size_t(b)] = o;
        rotations[size_t(b)] = r;
        Matrix44 m;
        D3DXMatrixRotationQuaternion(&m, &r);
        m._41 = o.x;
        m._42 = o.y;
        m._43 = o.z;
        D3DXMatrixMultiply(&skinning[size_t(b)], &inverseBind[size_t(b)], &m);
      }
      benchmark::DoNotOptimize(skinning.data());
    }
  }
}
BENCHMARK(BM_FlatPoses)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
