// Read before a Windows source in the check that it builds against the Windows SDK's min and
// max macros: every standard header it may use is read first, so that the macros, defined
// after them, can only meet the project's own code, as they would with MSVC's library.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// mingw-w64's libstdc++ defines NOMINMAX for its own sake, which MSVC's library does not; its
// headers have been read, so from here on NOMINMAX is whatever the source itself defines.
#undef NOMINMAX
