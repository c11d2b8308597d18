# What the Windows DLL carries beside its code: a version resource
# (cmake/windows_version.cmake), and tervox-mt.def, the module-definition file that
# Visual Studio's lib makes an import library from. Included by src/CMakeLists.txt
# for Windows builds.
tervox_version_resource(tervox-mt dll "tervox: laser scanner measurement streams through a C interface")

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
