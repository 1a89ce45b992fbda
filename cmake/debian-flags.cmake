# The compiler and linker flags that Debian builds its programs with, from
# dpkg-buildflags, so that they follow Debian on every architecture and
# release: all hardening, and on a 32-bit target large-file support as well.
# Without dpkg-buildflags the build stops rather than make another program
# than the one that is packaged. A distribution's own build leaves this off
# and passes its own flags (CONTRIBUTING.md, Distributions).
find_program(COPIA_DPKG_BUILDFLAGS dpkg-buildflags)
find_program(COPIA_DPKG_ARCHITECTURE dpkg-architecture)
if(NOT COPIA_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "COPIA_DEBIAN_FLAGS needs dpkg-buildflags, from dpkg-dev: as root, run tools/setup build")
endif()

set(maintainer_options "hardening=+all")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  string(APPEND maintainer_options " future=+lfs")
endif()
# The architecture built for, which a cross compiler's multiarch triplet
# names; a native build leaves it to dpkg.
set(host_arch)
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE AND COPIA_DPKG_ARCHITECTURE)
  execute_process(
    COMMAND "${COPIA_DPKG_ARCHITECTURE}" -t "${CMAKE_LIBRARY_ARCHITECTURE}" -qDEB_HOST_ARCH
    OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  set(host_arch "DEB_HOST_ARCH=${arch}")
endif()

foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  # Run from the source directory, whose path the -ffile-prefix-map in
  # CXXFLAGS then keeps out of the binary.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DEB_BUILD_MAINT_OPTIONS=${maintainer_options}" ${host_arch}
            "${COPIA_DPKG_BUILDFLAGS}" --get ${kind}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
message(STATUS "dpkg-buildflags, ${maintainer_options} ${host_arch}: "
               "${debian_CPPFLAGS} ${debian_CXXFLAGS} ${debian_LDFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${debian_CPPFLAGS} ${debian_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${debian_LDFLAGS}")
