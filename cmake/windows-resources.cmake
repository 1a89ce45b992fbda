# The version resource and the application manifest of copia.exe, both from
# the project's version. mingw-w64 ignores a manifest listed as a source, so
# the resource script embeds it.
enable_language(RC)

file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" COPIA_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
# Windows' four numbers: the release's and 0, or 1 for a build of any other
# commit, which Windows then orders after the release and before the next.
# The version's strings carry COPIA_VERSION whole.
set(COPIA_FILE_VERSION_BUILD 0)
if(NOT COPIA_VERSION STREQUAL PROJECT_VERSION)
  set(COPIA_FILE_VERSION_BUILD 1)
endif()
set(COPIA_FILE_VERSION
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${COPIA_FILE_VERSION_BUILD}")
set(COPIA_MANIFEST "${PROJECT_BINARY_DIR}/copia.manifest")
configure_file(packaging/copia.manifest.in "${COPIA_MANIFEST}" @ONLY)
configure_file(packaging/copia.rc.in "${PROJECT_BINARY_DIR}/copia.rc" @ONLY)
set(COPIA_RESOURCES "${PROJECT_BINARY_DIR}/copia.rc")
set_property(SOURCE "${COPIA_RESOURCES}" APPEND PROPERTY OBJECT_DEPENDS "${COPIA_MANIFEST}")
