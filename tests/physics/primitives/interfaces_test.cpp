// The physics interfaces keep the slot order their implementations and callers are built
// against: each operation stands where its place in the list says.
#include <gtest/gtest.h>

#include "physics/IPhysicPrimitive.h"
#include "tests/support/vtable_slot.h"

namespace {

using tln_test::VtableOffset;
constexpr std::ptrdiff_t kSlot = sizeof(void*);

TEST(PhysicInterfaces, PrimitiveHasOnlyItsKindQuery) {
  EXPECT_EQ(VtableOffset(&tln::IPhysicPrimitive::GetType), 0 * kSlot);
  // No data and no destructor slot: the dispatch pointer is all it holds.
  EXPECT_EQ(sizeof(tln::IPhysicPrimitive), sizeof(void*));
}

}  // namespace
