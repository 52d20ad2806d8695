# Linux on aarch64, tests under qemu-aarch64 (see linux-cross.cmake).
set(STEREQ_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(STEREQ_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
