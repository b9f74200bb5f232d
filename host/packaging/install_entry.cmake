# Runs at install time: the entry starts the program where it was installed, which only the
# install step knows (a prefix given to `cmake --install`, or /usr inside the package).
set(exec "${CMAKE_INSTALL_PREFIX}/${KESTROVA_BINDIR}/kestrova")
if(NOT exec MATCHES "^[A-Za-z0-9/._+-]+$")
  # Quoted as the entry format asks; its own escaping then doubles each backslash.
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "%" "%%" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(KESTROVA_EXEC "${exec}")
set(staged "${KESTROVA_ENTRY_STAGE}/${KESTROVA_ID}.desktop")
configure_file("${KESTROVA_ENTRY_TEMPLATE}" "${staged}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KESTROVA_DATADIR}/applications" TYPE FILE FILES "${staged}")
