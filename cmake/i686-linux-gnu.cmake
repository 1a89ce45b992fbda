# 32-bit x86 Linux with Debian's cross compiler (g++-i686-linux-gnu). The
# program runs on an amd64 kernel too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
