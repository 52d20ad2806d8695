# Linux on riscv64, tests under qemu-riscv64 (see linux-cross.cmake).
set(STEREQ_CROSS_TRIPLE riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(STEREQ_QEMU riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
