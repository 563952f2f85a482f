"""What the scripts that run Windows's own CMake under Wine share: where Wine's programs see a file
of this machine, and the skip where Windows's cmake.exe is not installed.
"""
import os
import sys

EXIT_SKIPPED = 77


def windows_path(path, backslashes=False):
    """Where Wine's programs see a file of this machine: drive Z: is its root."""
    path = "Z:" + os.path.abspath(path)
    return path.replace("/", "\\") if backslashes else path


def skip_unless_installed(cmake_exe):
    if not os.path.exists(cmake_exe):
        print(f"skipped: Windows's cmake.exe is not installed ({cmake_exe}); "
              "npm ci --prefix tests/windows_cmake installs it, as .ci/run does")
        sys.exit(EXIT_SKIPPED)
