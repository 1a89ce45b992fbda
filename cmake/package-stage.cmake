# Runs inside cpack once the files are installed in its staging directory and
# before they are packed: on Debian it strips the program, as Debian's own
# packages are, and gives the documents the names and forms Debian expects.
# The Windows program is stripped when it is linked: a strip pass would write
# a time stamp into its PE header.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
# Where the install rules' relative paths start: a zip holds them as they are.
set(installed "${stage}${CPACK_PACKAGING_INSTALL_PREFIX}")

function(run)
  execute_process(COMMAND ${ARGV} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

if(CPACK_GENERATOR STREQUAL "DEB")
  # dpkg-shlibdeps, which computes Depends once this script is done, takes
  # the libraries of the package's architecture, which need not be this
  # machine's.
  if(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
  endif()
  # The sections that only say which compiler made the program go too.
  run("${CPACK_COPIA_STRIP}" --strip-all --remove-section=.comment --remove-section=.note
      "${installed}/${CPACK_COPIA_PROGRAM}")
  # Without -n gzip would store the file's name and time in the archive.
  run(gzip -9n "${installed}/${CPACK_COPIA_MANDIR}/man1/copia.1")

  set(doc "${installed}/${CPACK_COPIA_DOCDIR}")
  file(READ "${doc}/LICENSE" license)
  file(READ "${doc}/CHANGELOG.md" changelog)
  file(REMOVE "${doc}/LICENSE" "${doc}/CHANGELOG.md")

  # The licence as a machine-readable copyright file: the Expat licence, as
  # Debian calls MIT's, with its text indented and blank lines as " .".
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _ "${license}")
  set(holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*\nCopyright [^\n]*\n+" "" terms "${license}")
  string(STRIP "${terms}" terms)
  string(REGEX REPLACE "\n" "\n " terms " ${terms}")
  string(REPLACE "\n \n" "\n .\n" terms "${terms}")
  file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${holder}
License: Expat
${terms}
")

  # An entry of CHANGELOG.md as a Debian changelog entry: a release's own,
  # which must be there; for a build of any other commit, what is listed
  # as Unreleased.
  if(CPACK_PACKAGE_VERSION STREQUAL CPACK_COPIA_RELEASE)
    set(heading "## ${CPACK_PACKAGE_VERSION} ")
  else()
    set(heading "## Unreleased\n")
  endif()
  string(FIND "${changelog}" "\n${heading}" start)
  if(start EQUAL -1 AND heading STREQUAL "## Unreleased\n")
    set(entry "- Not a release: a build of a commit after ${CPACK_COPIA_RELEASE}.")
  elseif(start EQUAL -1)
    message(FATAL_ERROR "CHANGELOG.md has no entry for ${CPACK_PACKAGE_VERSION}")
  else()
    math(EXPR start "${start} + 1")
    string(SUBSTRING "${changelog}" ${start} -1 entry)
    string(FIND "${entry}" "\n" heading_end)
    string(SUBSTRING "${entry}" ${heading_end} -1 entry)
    string(FIND "${entry}" "\n## " next)
    string(SUBSTRING "${entry}" 0 ${next} entry)
  endif()
  string(STRIP "${entry}" entry)
  string(REGEX REPLACE "\n- " "\n* " entry "\n${entry}")
  string(REGEX REPLACE "\n([^\n])" "\n  \\1" entry "${entry}")
  # The time of the release's last commit, when the release sets it.
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE "${doc}/changelog"
"${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium
${entry}

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
  run(gzip -9n "${doc}/changelog")

  # Debian compresses the documents of more than 4 KiB, but never the
  # copyright file.
  file(GLOB documents "${doc}/*")
  foreach(document IN LISTS documents)
    file(SIZE "${document}" size)
    if(size GREATER 4096 AND NOT document MATCHES "/copyright$|\\.gz$")
      run(gzip -9n "${document}")
    endif()
  endforeach()

  file(READ "${CPACK_COPIA_SOURCE_DIR}/packaging/lintian-overrides" overrides)
  file(WRITE "${stage}/usr/share/lintian/overrides/${CPACK_PACKAGE_NAME}" "${overrides}")
endif()
