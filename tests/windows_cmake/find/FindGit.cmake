# Git for Windows, as the hosted images have it, stood in for: never run here, only registered.
set(GIT_EXECUTABLE "${CMAKE_CURRENT_LIST_DIR}/../msvc_identity/bin/stand_in.exe")
set(GIT_FOUND TRUE)
set(Git_FOUND TRUE)
