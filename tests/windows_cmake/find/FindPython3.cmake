# The Python a Windows machine's configure finds (the first on PATH: the Visual Studio presets set
# Python3_FIND_REGISTRY=NEVER; on the hosted jobs, the one actions/setup-python puts there, at the
# version the workflows name), stood in for: it is never run here,
# only registered as the command of the Python tests, as a Windows configure would register them.
set(Python3_EXECUTABLE "${CMAKE_CURRENT_LIST_DIR}/../msvc_identity/bin/stand_in.exe")
set(Python3_Interpreter_FOUND TRUE)
set(Python3_FOUND TRUE)
set(Python3_VERSION 3.12)
