# What `cmake --install` puts where: the GNU layout on POSIX, one folder on
# Windows, whose users read text files with CR LF line ends.
if(WIN32)
  configure_file(packaging/README-windows.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS copia RUNTIME DESTINATION .)
  install(FILES "${PROJECT_BINARY_DIR}/README.txt" "${PROJECT_BINARY_DIR}/LICENSE.txt" DESTINATION .)
else()
  include(GNUInstallDirs)
  install(TARGETS copia)
  install(FILES doc/copia.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()
