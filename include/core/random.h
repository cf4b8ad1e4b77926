#pragma once
// The engine's one pseudo-random generator: the Windows C runtime's rand(), so that every
// sequence the game draws is the one it drew on Windows. Each thread has its own state, seeded 1.

namespace tln {

inline constexpr int kRandMax = 32767;

// The next value, 0..kRandMax: state = state * 214013 + 2531011, result bits 16..30.
int Rand();
// Restarts this thread's sequence.
void SRand(unsigned seed);

}  // namespace tln
