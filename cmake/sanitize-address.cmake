# Cache preload (cmake -C) for the sanitizer build: clang, AddressSanitizer
# and UndefinedBehaviorSanitizer stopping at the first report, and coverage
# instrumentation so that the same build carries the libFuzzer targets.
set(CMAKE_C_COMPILER clang CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(STEREQ_SANITIZE_FLAGS "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
set(CMAKE_C_FLAGS "${STEREQ_SANITIZE_FLAGS}" CACHE STRING "")
set(CMAKE_CXX_FLAGS "${STEREQ_SANITIZE_FLAGS} -fsanitize=fuzzer-no-link" CACHE STRING "")
