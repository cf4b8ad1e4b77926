#pragma once
// The physics SDK's value types as the facade hands them over: right-handed, column vectors,
// z pointing the other way from the engine's (the conversions in physics/engine/ cross over).

// Three floats.
struct NxVec3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

// Three doubles: the character controllers keep their positions in these.
struct NxExtendedVec3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

// A 3x3 orientation for column vectors, row after row: element m[row][column].
struct NxMat33 {
  float m[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
};

// A pose: the orientation M, then the translation t.
struct NxMat34 {
  NxMat33 M;
  NxVec3 t;
};

// Axis-aligned bounds: the minimum corner, then the maximum.
struct NxBounds3 {
  NxVec3 min, max;
};
