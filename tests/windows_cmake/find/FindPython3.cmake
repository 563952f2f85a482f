# The Python a hosted Windows job names (the presets pin it), stood in for: it is never run here,
# only registered as the command of the Python tests, as a Windows configure would register them.
set(Python3_EXECUTABLE "${CMAKE_CURRENT_LIST_DIR}/../msvc_identity/bin/stand_in.exe")
set(Python3_Interpreter_FOUND TRUE)
set(Python3_FOUND TRUE)
set(Python3_VERSION 3.12)
