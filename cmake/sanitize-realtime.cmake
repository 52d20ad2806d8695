# Cache preload (cmake -C) for the RealtimeSanitizer build (clang 22).
set(CMAKE_C_COMPILER clang-22 CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++-22 CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(CMAKE_C_FLAGS "-fsanitize=realtime" CACHE STRING "")
set(CMAKE_CXX_FLAGS "-fsanitize=realtime" CACHE STRING "")
set(STEREQ_BUILD_TOOLS OFF CACHE BOOL "")
