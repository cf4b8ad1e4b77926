#pragma once
// The level-wide path-finding objects the server makes at Init and frees at Unload: the path
// graph, the object grid and the tolerance table.
#include "ai/ObjectGrid.h"
#include "ai/PathGraph.h"
#include "ai/ToleranceTable.h"
