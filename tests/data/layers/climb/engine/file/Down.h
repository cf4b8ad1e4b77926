#pragma once
#include "engine/core/Base.h"
