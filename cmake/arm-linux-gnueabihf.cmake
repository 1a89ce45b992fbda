# 32-bit Arm (hard float) Linux with Debian's cross compiler
# (g++-arm-linux-gnueabihf). Its programs run here under qemu-user, with the
# cross compiler's C library.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# A static program (COPIA_STATIC) gets no C library: it must need none.
if(COPIA_STATIC)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
