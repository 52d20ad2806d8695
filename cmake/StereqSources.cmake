# Sources beyond the core list: the sample conversions, and per-instruction-set
# kernels, each compiled with only the flags its own code needs.
list(APPEND STEREQ_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/stream/sample_convert.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/stream/streamed_eq.cpp)
if(STEREQ_X86)
  set(STEREQ_SSE2_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/eq/x86/cascade_wavefront_sse2.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/eq/x86/wavefront_double_sse2.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/stream/x86/sample_convert_sse2.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/stream/x86/streamed_eq_sse2.cpp)
  set(STEREQ_AVX2_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/eq/x86/cascade_wavefront_avx2.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/eq/x86/wavefront_double_avx2.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/stream/x86/sample_convert_avx2.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/stream/x86/streamed_eq_avx2.cpp)
  list(APPEND STEREQ_SOURCES ${STEREQ_SSE2_SOURCES} ${STEREQ_AVX2_SOURCES})
  # AVX2 without FMA: a fused multiply-add would round once where the scalar
  # kernel rounds twice.
  set(STEREQ_AVX2_FLAGS -mavx2 -mno-fma)
  if(WIN32)
    # GCC for Windows x64 keeps the stack 16-byte aligned only, so a 32-byte
    # spill with an aligned move could fault; have the assembler emit
    # unaligned moves (as fast on aligned data).
    list(APPEND STEREQ_AVX2_FLAGS -Wa,-muse-unaligned-vector-move)
  endif()
  set_source_files_properties(${STEREQ_AVX2_SOURCES} PROPERTIES COMPILE_OPTIONS "${STEREQ_AVX2_FLAGS}")
elseif(EMSCRIPTEN AND STEREQ_WASM_SIMD)
  # The SIMD128 build (-msimd128 for every source, see the top-level file).
  list(APPEND STEREQ_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/eq/wasm/cascade_wavefront_wasm.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/stream/wasm/sample_convert_wasm.cpp)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  # NEON is part of every AArch64 processor: no flags of its own. (32-bit
  # ARM's NEON flushes subnormals to zero, so it could not give the same
  # bytes, and armhf keeps the scalar kernel.)
  list(APPEND STEREQ_SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/src/eq/arm/cascade_wavefront_neon.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/src/stream/arm/sample_convert_neon.cpp)
endif()
