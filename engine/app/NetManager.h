#pragma once
// The application's network managers are the engine's.
#include "engine/network/NetManager.h"
