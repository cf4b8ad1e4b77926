#pragma once
// Globals built before the entry point.
//
// The kernel is built first (on the first use of its allocator hooks, or by the first static
// initialiser of the program, whichever comes first) and destroyed last. Every other global
// of the engine and of the game is listed by its owner with one line next to its definition:
//
//   TLN_STATIC_ROW(17, "resource servers", "name of the lights file",
//                  [] { return g_lightsFile == "data/lights.xml"; });
//
// The rows are constant data gathered by the linker: a row costs no initialiser. The check
// says whether the global still holds its initial value; the start-up probe runs every row
// linked into the program at the start of main, before anything else touches the globals.
namespace tln::static_init {

struct Row {
  int order;         // place in the start-up order of the program's globals
  const char* owner;
  const char* global;
  bool (*holdsInitialValue)();
};

// Every row linked into the program, in link order.
struct RowRange {
  const Row* first;
  const Row* last;
  const Row* begin() const { return first; }
  const Row* end() const { return last; }
};
RowRange Rows();

// The kernel's lifetime as the start-up and exit code see it; read without a lock (set only
// on the thread of static initialisation and of exit).
enum class KernelPhase { NotBuilt, Alive, Destroyed };
KernelPhase GetKernelPhase();
void SetKernelPhase(KernelPhase phase);

}  // namespace tln::static_init

#define TLN_STATIC_ROW_CAT2(a, b) a##b
#define TLN_STATIC_ROW_CAT(a, b) TLN_STATIC_ROW_CAT2(a, b)
// One row of the start-up table; `check` is a function or a lambda without captures.
#define TLN_STATIC_ROW(order, owner, global, check)                                             \
  [[gnu::used, gnu::section("tln_static_rows")]] constexpr ::tln::static_init::Row           \
      TLN_STATIC_ROW_CAT(tln_static_row_, __COUNTER__) {                                        \
    (order), (owner), (global), (check)                                                         \
  }
