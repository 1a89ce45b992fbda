# README.txt of the zip: README.md's notes for Windows, as plain text, in
# the frame of packaging/README-windows.txt, so that the two cannot drift
# apart. The notes run from the heading "Windows" to "Limits under Wine",
# which are Wine's and not a Windows user's.
file(READ README.md readme)
set(heading "\n## Windows\n")
string(FIND "${readme}" "${heading}" start)
string(FIND "${readme}" "\n### Limits under Wine\n" end)
if(start EQUAL -1 OR end EQUAL -1)
  message(FATAL_ERROR "README.md has no section \"Windows\" followed by \"Limits under Wine\"")
endif()
string(LENGTH "${heading}" length)
math(EXPR start "${start} + ${length}")
math(EXPR length "${end} - ${start}")
string(SUBSTRING "${readme}" ${start} ${length} markdown)
string(REPLACE "<version>" "${COPIA_VERSION}" markdown "${markdown}")

# Code in backticks loses them; code with a space in it is quoted instead,
# so that it stands out of the sentence.
set(notes "")
string(FIND "${markdown}" "`" open)
while(NOT open EQUAL -1)
  string(SUBSTRING "${markdown}" 0 ${open} before)
  math(EXPR open "${open} + 1")
  string(SUBSTRING "${markdown}" ${open} -1 markdown)
  string(FIND "${markdown}" "`" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "README.md: a backtick without its pair in the Windows notes")
  endif()
  string(SUBSTRING "${markdown}" 0 ${close} code)
  math(EXPR close "${close} + 1")
  string(SUBSTRING "${markdown}" ${close} -1 markdown)
  if(code MATCHES " ")
    set(code "\"${code}\"")
  endif()
  string(APPEND notes "${before}${code}")
  string(FIND "${markdown}" "`" open)
endwhile()
string(APPEND notes "${markdown}")
string(STRIP "${notes}" notes)
# NEWLINE_STYLE below turns only the frame's own line ends into CR LF.
string(REPLACE "\n" "\r\n" COPIA_WINDOWS_NOTES "${notes}")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS README.md)
configure_file(packaging/README-windows.txt README.txt @ONLY NEWLINE_STYLE CRLF)
