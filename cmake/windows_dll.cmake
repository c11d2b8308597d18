# What the Windows DLL carries beside its code: a version resource made from the
# version that the library reports (src/base/build_info.h), and tervox-mt.def, the
# module-definition file that Visual Studio's lib makes an import library from.
# Included by src/CMakeLists.txt for Windows builds.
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
configure_file(${PROJECT_SOURCE_DIR}/cmake/tervox-mt.rc.in ${CMAKE_CURRENT_BINARY_DIR}/tervox-mt.rc @ONLY)
target_sources(tervox-mt PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/tervox-mt.rc)

# The linker lists what the DLL exports (the header's TERVOX_API functions); the
# .def adds the DLL's name, so that an import library made from it names the DLL
# whatever the library file is called.
set(tervox_linker_def ${CMAKE_CURRENT_BINARY_DIR}/tervox-mt.exports)
set(def_file ${CMAKE_CURRENT_BINARY_DIR}/tervox-mt.def)
set_target_properties(tervox-mt PROPERTIES TERVOX_DEF_FILE ${def_file})
target_link_options(tervox-mt PRIVATE -Wl,--output-def,${tervox_linker_def})
add_custom_command(TARGET tervox-mt POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DEXPORTS=${tervox_linker_def} -DDLL=$<TARGET_FILE_NAME:tervox-mt>
          -DDEF=${def_file} -P ${PROJECT_SOURCE_DIR}/cmake/write_def_file.cmake
  BYPRODUCTS ${def_file}
  VERBATIM)
