# WebAssembly with Debian's emscripten (apt-get install emscripten):
#   cmake -S . -B build/wasm -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-emscripten.cmake
# The engine, the host library and web/'s module; scripts/web-build.sh builds
# the npm package on top. STEREQ_WASM_SIMD=ON gives the SIMD128 build.
# emscripten's own file calls the processor x86 unless told otherwise, which
# would add x86 flags that em++ refuses.
set(EMSCRIPTEN_SYSTEM_PROCESSOR wasm32)
if(NOT EMSCRIPTEN_ROOT_PATH)
  set(EMSCRIPTEN_ROOT_PATH /usr/share/emscripten)
endif()
include(${EMSCRIPTEN_ROOT_PATH}/cmake/Modules/Platform/Emscripten.cmake)
