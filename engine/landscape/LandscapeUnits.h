#pragma once
// The terrain's water, grass and road units as the terrain node calls them.
#include "core/maths.h"
#include "core/stringtln.h"
#include "engine/landscape/Grass.h"
#include "engine/landscape/Roads.h"
#include "engine/landscape/Water.h"
