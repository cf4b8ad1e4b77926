#pragma once
#include "engine/file/Down.h"
