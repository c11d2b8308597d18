# The library's version and build as src/base/build_info.h defines them, the one
# place where they are written: project(), the pkg-config file, the Windows version
# resource and the Python package take them from here. Included before project().
file(READ ${CMAKE_CURRENT_LIST_DIR}/../src/base/build_info.h tervox_build_info)
function(tervox_build_info_field name pattern out)
  if(NOT tervox_build_info MATCHES "${name}(\\[\\])? = ${pattern};")
    message(FATAL_ERROR "src/base/build_info.h: no ${name} of the form ${pattern}")
  endif()
  set(${out} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()
tervox_build_info_field(major_version "([0-9]+)" tervox_version_major)
tervox_build_info_field(minor_version "([0-9]+)" tervox_version_minor)
tervox_build_info_field(revision_keyword "\"\\$Rev: *([0-9]+) *\\$\"" tervox_build_number)
set(tervox_version_text ${tervox_version_major}.${tervox_version_minor}.${tervox_build_number})
