// <windows.h> as every Windows file of the program includes it, whatever builds it (CMake, a
// Visual Studio project, a single cl command): without the SDK's min and max macros, which
// would break std::min and std::max, and without the parts of the API the program never uses.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
