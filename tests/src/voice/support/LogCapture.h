#pragma once
// The network tests' log recorder, shared rather than copied.
#include "../../net/support/LogCapture.h"
