# Linux on s390x, tests under qemu-s390x (see linux-cross.cmake).
set(STEREQ_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(STEREQ_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
