# Linux on armhf, tests under qemu-arm (see linux-cross.cmake).
set(STEREQ_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(STEREQ_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
