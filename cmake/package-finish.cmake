# Runs inside cpack once it has packed, and packs each package again so that
# its bytes depend only on the files it holds, never on the builder's file
# system or identity:
# - a Debian package: cpack's Installed-Size adds up the sizes that the file
#   system gives the staged directories (4096 each on ext4, a few dozen bytes
#   on tmpfs). The size is worked out again as dpkg-gencontrol counts it, and
#   dpkg-deb packs the package again, its members owned by root and sorted.
# - the zip: cpack lists the members in the order the directory gives them
#   and stores the builder's uid and gid with each. Info-ZIP's zip packs the
#   folder again, its members sorted, without the extra fields (-X) that hold
#   owners and further time stamps.
# Every time stamp is SOURCE_DATE_EPOCH's, which tools/release always sets.
function(run)
  execute_process(COMMAND ${ARGV} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# stamp PATH...: gives each file the release's time, when it is set.
function(stamp)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    run(touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${ARGV})
  endif()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(CPACK_GENERATOR STREQUAL "DEB")
    set(unpacked "${CPACK_TOPLEVEL_DIRECTORY}/repacked")
    file(REMOVE_RECURSE "${unpacked}")
    run(dpkg-deb --raw-extract "${package}" "${unpacked}")

    # Each regular file in KiB, rounded up, and 1 for every other entry.
    file(GLOB_RECURSE entries RELATIVE "${unpacked}" LIST_DIRECTORIES true "${unpacked}/*")
    list(FILTER entries EXCLUDE REGEX "^DEBIAN(/|$)")
    set(kibibytes 0)
    foreach(entry IN LISTS entries)
      if(IS_SYMLINK "${unpacked}/${entry}" OR IS_DIRECTORY "${unpacked}/${entry}")
        math(EXPR kibibytes "${kibibytes} + 1")
      else()
        file(SIZE "${unpacked}/${entry}" bytes)
        math(EXPR kibibytes "${kibibytes} + (${bytes} + 1023) / 1024")
      endif()
    endforeach()
    file(READ "${unpacked}/DEBIAN/control" control)
    if(NOT control MATCHES "\nInstalled-Size: [0-9]+\n")
      message(FATAL_ERROR "${package}: its control file has no Installed-Size to correct")
    endif()
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kibibytes}\n" control "${control}")
    file(WRITE "${unpacked}/DEBIAN/control" "${control}")

    list(TRANSFORM entries PREPEND "${unpacked}/")
    stamp("${unpacked}" ${entries})
    file(REMOVE "${package}")
    run(dpkg-deb --root-owner-group -Zgzip -z9 --build "${unpacked}" "${package}")
    file(REMOVE_RECURSE "${unpacked}")
  elseif(CPACK_GENERATOR STREQUAL "ZIP")
    # The folder that the zip holds, and its files and folders, sorted.
    set(folder "${CPACK_PACKAGE_FILE_NAME}")
    file(GLOB_RECURSE members RELATIVE "${CPACK_TOPLEVEL_DIRECTORY}" LIST_DIRECTORIES true
         "${CPACK_TOPLEVEL_DIRECTORY}/${folder}/*")
    list(PREPEND members "${folder}")
    list(TRANSFORM members PREPEND "${CPACK_TOPLEVEL_DIRECTORY}/" OUTPUT_VARIABLE paths)
    stamp(${paths})
    file(REMOVE "${package}")
    execute_process(COMMAND zip -X -q -9 "${package}" ${members}
                    WORKING_DIRECTORY "${CPACK_TOPLEVEL_DIRECTORY}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
