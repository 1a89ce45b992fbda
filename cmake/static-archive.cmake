# cmake -DBUILD_DIR=build/static-amd64 -DNAME=copia-1.1.0-linux-amd64 -P cmake/static-archive.cmake
#
# Packs a static build's program, stripped as the Debian packages' is, with
# the manual page, README.md and LICENSE, into BUILD_DIR/NAME.tar.gz, whose
# one folder is NAME. The same files give the same bytes: members sorted by
# name, owned by 0:0 with no user or group names, every time stamp
# SOURCE_DATE_EPOCH, modes 755 and 644 whatever the umask, and gzip without
# the file's name or time. TAR_OPTIONS and GZIP, which would add options of
# the builder's own, are ignored.
foreach(variable BUILD_DIR NAME)
  if(NOT ${variable})
    message(FATAL_ERROR "static-archive: give -D${variable}=...")
  endif()
endforeach()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "static-archive: SOURCE_DATE_EPOCH must give the archive's time stamp, in seconds since 1970")
endif()
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
get_filename_component(build_dir "${BUILD_DIR}" ABSOLUTE)
# The build's own strip, which knows the program's architecture.
load_cache("${build_dir}" READ_WITH_PREFIX build_ CMAKE_STRIP COPIA_STATIC)
if(NOT build_COPIA_STATIC)
  message(FATAL_ERROR "static-archive: ${BUILD_DIR} is not a static build (COPIA_STATIC)")
endif()

function(run)
  execute_process(COMMAND ${ARGV} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(stage "${build_dir}/archive")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${NAME}")
run("${build_CMAKE_STRIP}" --strip-all --remove-section=.comment --remove-section=.note
    -o "${stage}/${NAME}/copia" "${build_dir}/copia")
file(COPY "${source_dir}/doc/copia.1" "${source_dir}/README.md" "${source_dir}/LICENSE"
     DESTINATION "${stage}/${NAME}")

unset(ENV{TAR_OPTIONS})
unset(ENV{GZIP})
run(tar --create --file=- --directory "${stage}" --sort=name --format=gnu
        --owner=0 --group=0 --numeric-owner "--mtime=@$ENV{SOURCE_DATE_EPOCH}"
        --mode=u=rwX,go=rX "${NAME}"
    COMMAND gzip -n -9
    OUTPUT_FILE "${build_dir}/${NAME}.tar.gz")
file(REMOVE_RECURSE "${stage}")
