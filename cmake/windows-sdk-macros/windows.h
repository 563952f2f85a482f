// The cross build's <windows.h>: mingw-w64's own, followed by the min and max macros that the
// Windows SDK's defines for C++ unless NOMINMAX is defined, so that code which would not
// compile with MSVC does not compile here either. libstdc++ undefines both macros in its
// configuration header, so that header is read first and the macros are defined after it,
// where they stay, as they do with MSVC's own library.
#ifndef NOMINMAX
#define PERSONLIST_SDK_MIN_MAX
#endif

#include_next <windows.h>

#ifdef __cplusplus
#include <cstddef>
#endif

#ifdef PERSONLIST_SDK_MIN_MAX
#undef PERSONLIST_SDK_MIN_MAX
#ifndef max
#define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
#ifndef min
#define min(a, b) (((a) < (b)) ? (a) : (b))
#endif
#endif
