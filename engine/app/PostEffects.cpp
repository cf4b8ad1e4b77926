#include "engine/app/PostEffects.h"

#include <algorithm>

#include "engine/app/Application.h"

namespace tln {

namespace {

void ChannelLevels(const int* counts, float* black, float* white) {
  if (!counts) return;
  const int peak = *std::max_element(counts, counts + PostEffects::kLevels);
  const float threshold = static_cast<float>(peak) * 0.01f;
  int first = -1;
  int last = -1;
  for (int i = 0; i < PostEffects::kLevels; ++i) {
    if (static_cast<float>(counts[i]) > threshold) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) return;
  *black = static_cast<float>(first);
  *white = static_cast<float>(last);
}

}  // namespace

void PostEffects::ComputeLevels(const int* red, const int* green, const int* blue, CVector* black, CVector* white) {
  if (!black || !white) return;
  ChannelLevels(red, &black->x, &white->x);
  ChannelLevels(green, &black->y, &white->y);
  ChannelLevels(blue, &black->z, &white->z);
}

void PostEffects::Fade(float alpha) {
  if (!(alpha > 0.0f) || !g_App) return;
  const float a = std::min(alpha, 1.0f);
  const unsigned colour = static_cast<unsigned>(a * 255.0f) << 24;
  if (IRenderer* renderer = g_App->GetRenderer()) renderer->SetTexture(0, nullptr, -1.0);
  g_App->DrawRect2D(0.0f, 0.0f, 0.0f, 0.0f, 1024.0f, 768.0f, 1.0f, 1.0f, colour);
}

}  // namespace tln
