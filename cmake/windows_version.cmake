# The version resources of the Windows DLL and tools, made from the version that
# the library reports (src/base/build_info.h). Included by the top CMakeLists.txt
# for Windows builds; tervox_version_resource(target ...) gives a target its resource.
enable_language(RC)

# The library's version and build as src/base/build_info.h defines them; project()
# must name the same version.
file(READ ${PROJECT_SOURCE_DIR}/src/base/build_info.h build_info)
function(build_info_field name pattern out)
  if(NOT build_info MATCHES "${name}(\\[\\])? = ${pattern};")
    message(FATAL_ERROR "src/base/build_info.h: no ${name} of the form ${pattern}")
  endif()
  set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()
build_info_field(major_version "([0-9]+)" tervox_version_major)
build_info_field(minor_version "([0-9]+)" tervox_version_minor)
build_info_field(revision_keyword "\"\\$Rev: *([0-9]+) *\\$\"" tervox_build_number)
build_info_field(build_version "\"([^\"]*)\"" tervox_build_version)
build_info_field(build_tag "\"([^\"]*)\"" tervox_build_tag)
set(tervox_version_text ${tervox_version_major}.${tervox_version_minor}.${tervox_build_number})
if(NOT tervox_version_text VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "src/base/build_info.h gives version ${tervox_version_text}, "
                      "the project() in CMakeLists.txt ${PROJECT_VERSION}")
endif()
# As LICENSE says it.
set(tervox_company "the tervox developers")
set(tervox_copyright "Copyright (c) 2026-2027, the tervox developers. BSD 3-Clause License.")

# A version resource for TARGET, a DLL or a program (KIND dll or exe) described
# as DESCRIPTION.
function(tervox_version_resource target kind description)
  set(rc_description "${description}")
  set(rc_name ${target})
  if(kind STREQUAL "dll")
    set(rc_file_type 2) # VFT_DLL
    set(rc_file_name ${target}.dll)
  else()
    set(rc_file_type 1) # VFT_APP
    set(rc_file_name ${target}.exe)
  endif()
  set(rc_file ${CMAKE_BINARY_DIR}/version-resources/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc_file} @ONLY)
  target_sources(${target} PRIVATE ${rc_file})
endfunction()
