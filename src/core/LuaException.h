#pragma once
// The script error type of the binding layer, for the parts of the system that catch it.

#include "lua/LuaException.h"
