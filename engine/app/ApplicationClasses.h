#pragma once
// The run-time classes the application registers when it is built, in registration order:
// the interface's window classes, then the level and the cinematic.
#include <algorithm>
#include <array>

#include "core/rtClass.h"
#include "engine/app/Cinematic.h"
#include "engine/level/Level.h"
#include "engine/ui/WidgetClasses.h"

namespace tln {

inline constexpr int kApplicationClassCount = ui::kWidgetClassCount + 2;

// The records, in the order the application registers them.
inline std::array<Class*, kApplicationClassCount> ApplicationClassTable() {
  std::array<Class*, kApplicationClassCount> table{};
  const std::array<Class*, ui::kWidgetClassCount> widgets = ui::WidgetClassTable();
  std::copy(widgets.begin(), widgets.end(), table.begin());
  table[ui::kWidgetClassCount] = &Level::StaticClass();
  table[ui::kWidgetClassCount + 1] = &Cinematic::StaticClass();
  return table;
}

}  // namespace tln
