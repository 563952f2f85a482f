// The negative control of the check against the Windows SDK's min and max macros: a file that
// includes <windows.h> without NOMINMAX and calls std::max must fail to compile, here.
#include <windows.h>

#include <algorithm>

int larger(int a, int b) { return std::max(a, b); }
