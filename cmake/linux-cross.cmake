# Cross-build for another Linux processor with Debian's cross compilers
# (g++-TRIPLE); test programs run under qemu-user, which finds the target's
# loader and shared libraries in the cross sysroot /usr/TRIPLE. Included by
# the per-target files, which set STEREQ_CROSS_TRIPLE, CMAKE_SYSTEM_PROCESSOR
# and STEREQ_QEMU (the qemu-user name of the processor).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${STEREQ_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${STEREQ_CROSS_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${STEREQ_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${STEREQ_QEMU}-static -L /usr/${STEREQ_CROSS_TRIPLE})
