# Installs the Windows build BUILD_DIR into PREFIX (emptied first) and checks what a
# Windows user gets: exactly the files that the README lists, every tool built among
# them (TOOLS); a DLL that exports the header's functions under their plain names,
# imports only Windows' own DLLs, carries no symbols or debug sections and has a
# version resource with the library's version and build, as every tool has; a .def
# and an import library for the same functions; a CMake package that a project
# builds against (with TOOLCHAIN); and the zip that cpack makes, which holds that
# install. Read with the MinGW binutils OBJDUMP, NM and WINDRES; programs run under WINE.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/export_names.cmake)

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "windows install in ${PREFIX}: ${text}")
endfunction()

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${ARGN} failed (${rc}): ${output}${errors}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${PREFIX})
run(ignored ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

set(expected bin/tervox-mt.dll include/tervox.h lib/libtervox-mt.dll.a lib/tervox-mt.def
  lib/cmake/tervox/tervoxConfig.cmake lib/cmake/tervox/tervoxConfigVersion.cmake
  lib/cmake/tervox/tervoxTargets.cmake lib/cmake/tervox/tervoxTargets-release.cmake
  LICENSE.txt README-windows.txt notices/libstdc++.txt notices/mingw-w64-runtime.txt notices/winpthreads.txt)
string(REPLACE "," ";" TOOLS "${TOOLS}")
foreach(tool IN LISTS TOOLS)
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

# The import library: a C function f is called through __imp__f on 32-bit
# Windows, through __imp_f on 64-bit Windows (no leading underscore there).
run(dll_headers ${OBJDUMP} -f ${dll})
if(dll_headers MATCHES "file format pei-x86-64")
  set(import_prefix __imp_)
else()
  set(import_prefix __imp__)
endif()
run(archive_symbols ${NM} ${PREFIX}/lib/libtervox-mt.dll.a)
foreach(name IN LISTS declared)
  if(NOT archive_symbols MATCHES " I ${import_prefix}${name}\n")
    fail("libtervox-mt.dll.a imports no ${name}")
  endif()
endforeach()

# What is shipped needs nothing beside it but Windows and tervox-mt.dll: no MinGW
# runtime DLL is imported (the DLL only the three that the README names; the tools
# also SHELL32, for their wide command line); and no symbols or debug sections are left in.
foreach(file IN LISTS expected)
  if(NOT file MATCHES "^bin/")
    continue()
  endif()
  if(file STREQUAL "bin/tervox-mt.dll")
    set(allowed "KERNEL32|msvcrt|WS2_32")
  else()
    set(allowed "KERNEL32|msvcrt|WS2_32|MSWSOCK|SHELL32|tervox-mt")
  endif()
  run(headers ${OBJDUMP} -p -h -t ${PREFIX}/${file})
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
  foreach(import IN LISTS imports)
    if(NOT import MATCHES "^DLL Name: (${allowed})\\.dll$")
      fail("${file} imports a DLL that is not Windows' own: ${import}")
    endif()
  endforeach()
  if(headers MATCHES " \\.debug_" OR NOT headers MATCHES "SYMBOL TABLE:\nno symbols")
    fail("${file} is not stripped")
  endif()
endforeach()

# The version resources against the version and build that the library reports,
# "tervox-convert 6.1.510 (library build 520M x86_windows_vc90)".
run(version_line ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${WINE} ${PREFIX}/bin/tervox-convert.exe --version)
if(NOT version_line MATCHES "^tervox-convert (([0-9]+)\\.([0-9]+)\\.([0-9]+)) \\(library build ([^ ]+) ([^ )]+)\\)")
  fail("unexpected tervox-convert --version: ${version_line}")
endif()
set(version ${CMAKE_MATCH_1})
set(numbers "${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}, 0")
set(build "${CMAKE_MATCH_5} ${CMAKE_MATCH_6}")
foreach(file IN LISTS expected)
  if(NOT file MATCHES "^bin/(.*)")
    continue()
  endif()
  set(name ${CMAKE_MATCH_1})
  run(resources ${WINDRES} --input-format=coff -i ${PREFIX}/${file} -O rc)
  foreach(line
      "FILEVERSION ${numbers}\n" "PRODUCTVERSION ${numbers}\n"
      "VALUE \"FileVersion\", \"${version} (build ${build})\"\n"
      "VALUE \"ProductVersion\", \"${version}\"\n"
      "VALUE \"OriginalFilename\", \"${name}\"\n"
      "VALUE \"CompanyName\", \"the tervox developers\"\n"
      "VALUE \"LegalCopyright\", \"Copyright (c) ")
    string(FIND "${resources}" "${line}" at)
    if(at EQUAL -1)
      fail("the version resource of ${file} has no ${line}in:\n${resources}")
    endif()
  endforeach()
endforeach()

# A project finds the package, links tervox::tervox-mt and runs against the DLL
# that the imported target names.
set(consumer ${PREFIX}-consumer)
file(REMOVE_RECURSE ${consumer})
run(ignored ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/package_consumer -B ${consumer} -G Ninja
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -Dtervox_DIR=${PREFIX}/lib/cmake/tervox)
run(ignored ${CMAKE_COMMAND} --build ${consumer})
run(consumer_version ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${WINE} ${consumer}/library_version.exe)
if(NOT consumer_version MATCHES "^${version}\r?\n$")
  fail("the program built against the CMake package printed ${consumer_version}, not ${version}")
endif()

# The zip: named with the version and the architecture, the install in a folder of that name.
if(import_prefix STREQUAL "__imp_")
  set(architecture x64)
else()
  set(architecture x86)
endif()
set(package_name tervox-${version}-windows-${architecture})
set(packages ${PREFIX}-package)
file(REMOVE_RECURSE ${packages})
run(ignored ${CPACK} -G ZIP --config ${BUILD_DIR}/CPackConfig.cmake -B ${packages})
set(zip ${packages}/${package_name}.zip)
if(NOT EXISTS ${zip})
  file(GLOB made ${packages}/*)
  fail("cpack made ${made}, not ${zip}")
endif()
run(listing ${CMAKE_COMMAND} -E tar tf ${zip})
string(REGEX MATCHALL "[^\n]+" zipped "${listing}")
list(FILTER zipped EXCLUDE REGEX "/$")
list(SORT zipped)
set(expected_zipped ${expected})
list(TRANSFORM expected_zipped PREPEND ${package_name}/)
if(NOT zipped STREQUAL expected_zipped)
  fail("${zip} holds ${zipped}, expected ${expected_zipped}")
endif()
# The same files: the zip's copy of the DLL is the stripped one of the install.
file(MAKE_DIRECTORY ${packages}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${packages}/unpacked RESULT_VARIABLE rc)
foreach(file IN LISTS expected)
  file(SHA256 ${PREFIX}/${file} installed_hash)
  file(SHA256 ${packages}/unpacked/${package_name}/${file} zipped_hash)
  if(NOT installed_hash STREQUAL zipped_hash)
    fail("${file} in ${zip} differs from the install's")
  endif()
endforeach()
message(STATUS "${PREFIX}: ${installed}; ${version} (build ${build}); exports ${exported}; ${zip}")
