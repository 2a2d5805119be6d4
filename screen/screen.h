// The screen and keyboard subsystem: BIOS primitives and text windows.
#pragma once

#include "screen/vid.h"
#include "screen/win.h"
