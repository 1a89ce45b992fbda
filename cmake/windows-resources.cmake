# The version resource and the application manifest of copia.exe, both from
# the project's version. mingw-w64 ignores a manifest listed as a source, so
# the resource script embeds it.
enable_language(RC)

file(STRINGS "${PROJECT_SOURCE_DIR}/LICENSE" COPIA_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set(COPIA_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(COPIA_MANIFEST "${PROJECT_BINARY_DIR}/copia.manifest")
configure_file(packaging/copia.manifest.in "${COPIA_MANIFEST}" @ONLY)
configure_file(packaging/copia.rc.in "${PROJECT_BINARY_DIR}/copia.rc" @ONLY)
set(COPIA_RESOURCES "${PROJECT_BINARY_DIR}/copia.rc")
set_property(SOURCE "${COPIA_RESOURCES}" APPEND PROPERTY OBJECT_DEPENDS "${COPIA_MANIFEST}")
