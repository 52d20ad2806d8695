# Linux on i686, tests under qemu-i386 (see linux-cross.cmake).
set(STEREQ_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(STEREQ_QEMU i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
