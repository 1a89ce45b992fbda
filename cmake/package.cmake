# The release packages, made by `cpack` from what `cmake --install` puts in
# place: a Debian package on POSIX, a zip on Windows. cmake/package-stage.cmake
# then turns the installed files into what each platform's packages hold, and
# cmake/package-finish.cmake packs them again so that the bytes depend on
# nothing but those files.
set(CPACK_PACKAGE_VERSION "${COPIA_VERSION}")
set(CPACK_PACKAGE_VENDOR "the copia authors")
set(CPACK_PACKAGE_CONTACT "the copia authors <copia@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy esempio.exe to nuovo.exe, byte for byte")
set(CPACK_PACKAGE_DESCRIPTION
    "copia copies the file esempio.exe in the current directory to nuovo.exe in
the same directory, through two 512-byte buffers. It takes no arguments and
prints one line, in Italian, only when the copy failed. It refuses a target
that is the source under another name or a symbolic link leading nowhere, and
reports read and write errors instead of leaving a short copy that looks
complete.")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/package-stage.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/package-finish.cmake")
set(CPACK_COPIA_STRIP "${CMAKE_STRIP}")
set(CPACK_COPIA_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_COPIA_RELEASE "${PROJECT_VERSION}")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "copia-${COPIA_VERSION}-win32")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COPIA_PROGRAM "copia.exe")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # A cross-built package is for the architecture built for, not this one.
  if(COPIA_DEB_HOST_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${COPIA_DEB_HOST_ARCH}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # dpkg-shlibdeps computes Depends from the libraries the program loads.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_COPIA_PROGRAM "${CMAKE_INSTALL_BINDIR}/copia")
  set(CPACK_COPIA_MANDIR "${CMAKE_INSTALL_MANDIR}")
  set(CPACK_COPIA_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
endif()

include(CPack)
