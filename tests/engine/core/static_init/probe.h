#pragma once
// The start-up probe: globals of several units, built before main and destroyed after it,
// watched through the kernel's allocator hooks.
//
// Each unit opens with a witness, defines its globals as the engine's units do, and closes
// with a second witness. The opening witness is built before the unit's globals and destroyed
// after them, so between the two witnesses every allocation and every free of the unit's
// globals is seen, together with the kernel's phase at that moment.
namespace probe {

// What a unit's globals do at start-up: allocate through the hooks, or nothing at all
// (constants need no initialiser that allocates).
enum class Role { kOpensAllocating, kOpensConstants, kCloses };

class Witness {
 public:
  Witness(const char* unit, Role role);
  ~Witness();
  Witness(const Witness&) = delete;
  Witness& operator=(const Witness&) = delete;

 private:
  int m_unit;
  Role m_role;
};

// Each unit's globals grow in main, so that their destructors have more to free.
void UseGameGlobals();
void UseSceneGlobals();
void UseRenderGlobals();

}  // namespace probe
