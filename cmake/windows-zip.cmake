# cmake -DBUILD_DIR=build/win32 -DNAME=copia-1.1.0-win32 -P cmake/windows-zip.cmake
#
# Packs what the Windows build installs (cmake/install.cmake) into
# BUILD_DIR/NAME.zip, whose one folder is NAME. The same files give the same
# bytes: Info-ZIP's zip is given the members sorted by name, every one
# stamped SOURCE_DATE_EPOCH, and stores no extra fields (-X), which would
# hold the builder's uid and gid and further time stamps. ZIPOPT, which
# would add options of the builder's own, is ignored. The program needs no
# strip: the linker strips it, and a strip pass would write a time into its
# PE header.
foreach(variable BUILD_DIR NAME)
  if(NOT ${variable})
    message(FATAL_ERROR "windows-zip: give -D${variable}=...")
  endif()
endforeach()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "windows-zip: SOURCE_DATE_EPOCH must give the members' time stamp, in seconds since 1970")
endif()
get_filename_component(build_dir "${BUILD_DIR}" ABSOLUTE)

function(run)
  execute_process(COMMAND ${ARGV} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

set(stage "${build_dir}/zip")
file(REMOVE_RECURSE "${stage}")
run("${CMAKE_COMMAND}" --install "${build_dir}" --prefix "${stage}/${NAME}")
file(GLOB_RECURSE members RELATIVE "${stage}" LIST_DIRECTORIES true "${stage}/${NAME}/*")
list(PREPEND members "${NAME}")
list(SORT members)
list(TRANSFORM members PREPEND "${stage}/" OUTPUT_VARIABLE paths)
run(touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${paths})

unset(ENV{ZIPOPT})
file(REMOVE "${build_dir}/${NAME}.zip")
execute_process(COMMAND zip -X -q -9 "${build_dir}/${NAME}.zip" ${members}
                WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${stage}")
