# Writes the module-definition file DEF: a LIBRARY line naming DLL, then the EXPORTS
# that the linker wrote to EXPORTS.
file(READ ${EXPORTS} exports)
if(NOT exports MATCHES "^EXPORTS\n")
  message(FATAL_ERROR "${EXPORTS}: not a linker's list of exports")
endif()
file(WRITE ${DEF} "LIBRARY \"${DLL}\"\n${exports}")
