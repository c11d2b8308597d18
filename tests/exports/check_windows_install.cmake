# Installs the Windows build BUILD_DIR into PREFIX (emptied first) and checks what a
# Windows user gets: exactly the files that the README lists; a DLL that exports the
# header's functions under their plain names, imports only Windows' own DLLs, carries
# no symbols or debug sections and has a version resource with the library's
# version and build; a .def and an import library for the same functions.
# Read with the MinGW binutils OBJDUMP, NM and WINDRES; the installed tervox-convert
# is run under WINE for the version that the library reports.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/export_names.cmake)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "windows install in ${PREFIX}: ${text}")
endfunction()

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${ARGN} failed (${rc}): ${errors}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${PREFIX})
run(ignored ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

set(tools tervox-convert tervox-send tervox-serve tervox-sim tervox-wfm)
set(expected bin/tervox-mt.dll include/tervox.h lib/libtervox-mt.dll.a lib/tervox-mt.def)
foreach(tool IN LISTS tools)
  list(APPEND expected bin/${tool}.exe)
endforeach()
list(SORT expected)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
if(NOT installed STREQUAL expected)
  fail("installed ${installed}, expected ${expected}")
endif()

set(dll ${PREFIX}/bin/tervox-mt.dll)
header_function_names(${HEADER} declared)
dll_export_names(${OBJDUMP} ${dll} exported)
if(NOT exported STREQUAL declared)
  fail("the DLL exports ${exported}, the header declares ${declared}")
endif()

# The .def: the DLL's name, then each function by its name (and an ordinal).
file(READ ${PREFIX}/lib/tervox-mt.def def)
if(NOT def MATCHES "^LIBRARY \"tervox-mt.dll\"\nEXPORTS\n")
  fail("tervox-mt.def does not start with the DLL's name and EXPORTS:\n${def}")
endif()
string(REGEX MATCHALL "\n    [^ \n]+ @[0-9]+" def_names "${def}")
list(TRANSFORM def_names REPLACE "\n    ([^ \n]+) @[0-9]+" "\\1")
list(SORT def_names)
if(NOT def_names STREQUAL declared)
  fail("tervox-mt.def names ${def_names}, the header declares ${declared}")
endif()

# The import library: a 32-bit C function f is called through __imp__f.
run(archive_symbols ${NM} ${PREFIX}/lib/libtervox-mt.dll.a)
foreach(name IN LISTS declared)
  if(NOT archive_symbols MATCHES " I __imp__${name}\n")
    fail("libtervox-mt.dll.a imports no ${name}")
  endif()
endforeach()

# What is shipped needs nothing beside it but Windows and tervox-mt.dll: no MinGW
# runtime DLL is imported; and no symbols or debug sections are left in.
foreach(file IN LISTS expected)
  if(NOT file MATCHES "^bin/")
    continue()
  endif()
  run(headers ${OBJDUMP} -p -h -t ${PREFIX}/${file})
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
  foreach(import IN LISTS imports)
    if(NOT import MATCHES "^DLL Name: (KERNEL32|msvcrt|WS2_32|MSWSOCK|tervox-mt)\\.dll$")
      fail("${file} imports a DLL that is not Windows' own: ${import}")
    endif()
  endforeach()
  if(headers MATCHES " \\.debug_" OR NOT headers MATCHES "SYMBOL TABLE:\nno symbols")
    fail("${file} is not stripped")
  endif()
endforeach()

# The version resource against the version and build that the library reports,
# "tervox-convert 6.1.510 (library build 520M x86_windows_vc90)".
run(version_line ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${WINE} ${PREFIX}/bin/tervox-convert.exe --version)
if(NOT version_line MATCHES "^tervox-convert (([0-9]+)\\.([0-9]+)\\.([0-9]+)) \\(library build ([^ ]+) ([^ )]+)\\)")
  fail("unexpected tervox-convert --version: ${version_line}")
endif()
set(version ${CMAKE_MATCH_1})
set(numbers "${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}, 0")
set(build "${CMAKE_MATCH_5} ${CMAKE_MATCH_6}")
run(resources ${WINDRES} --input-format=coff -i ${dll} -O rc)
foreach(line
    "FILEVERSION ${numbers}\n" "PRODUCTVERSION ${numbers}\n"
    "VALUE \"FileVersion\", \"${version} (build ${build})\"\n"
    "VALUE \"ProductVersion\", \"${version}\"\n"
    "VALUE \"OriginalFilename\", \"tervox-mt.dll\"\n")
  string(FIND "${resources}" "${line}" at)
  if(at EQUAL -1)
    fail("the DLL's version resource has no ${line}in:\n${resources}")
  endif()
endforeach()
message(STATUS "${PREFIX}: ${installed}; ${version} (build ${build}); exports ${exported}")
