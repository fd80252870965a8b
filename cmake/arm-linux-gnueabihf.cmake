# 32-bit ARM, hard-float ABI (the MPC's own target).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# ARMv7-A with NEON (every core an MPC-class device uses has it): the
# four-at-a-time passes of engine/simd4.h run as NEON vectors.
# -Wno-psabi: GCC notes at every std::vector of 64-bit pairs that their
# passing changed in GCC 7.1; everything here is built by one compiler.
set(CMAKE_C_FLAGS_INIT "-mfpu=neon -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-mfpu=neon -Wno-psabi")
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
