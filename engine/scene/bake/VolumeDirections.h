#pragma once
// The volume texture of scene directions from its three stacks of slices: per texel the
// directions that the views along x, y and z saw there, added and packed as a colour.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tln {

inline constexpr int kVolumeSide = 256;

// The direction texel of up to three view colours (0: not seen), 0 when none saw it.
uint32_t CombineVolumeColours(const uint32_t* colours, int count);

// slices: 3 views x side slices x side x side colours, view-major, each slice row-major.
// volume: side^3 texels, slice z, row y, column x, at the given row and slice pitches in texels.
// The views see texel (x, y, z) at: view 0 slice x column side-1-z row side-1-y; view 1 slice y
// column side-1-x row side-1-z; view 2 slice z column x row side-1-y.
void CombineVolumeDirections(const std::vector<uint32_t>& slices, int side, uint32_t* volume, size_t rowPitch,
                             size_t slicePitch);

}  // namespace tln
