# Installs the shared library, its header, the tools, the CMake package and the
# licence; on Linux also a pkg-config file, on Windows the .def file for Visual
# Studio's lib, a README and the notices of what the DLL links statically, and a
# zip of that install (cpack). The README lists the Windows install,
# exports.windows_install checks it.
include(CMakePackageConfigHelpers)

if(WIN32)
  # A Windows install is what is shipped: always stripped, as `cmake --install --strip`
  # does (the static MinGW runtime alone brings megabytes of symbols).
  install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
  # strip stamps each file with the time unless SOURCE_DATE_EPOCH says another:
  # the time of the configuration (or the caller's SOURCE_DATE_EPOCH), so that the
  # install and the zip of one build hold the same files.
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(tervox_file_time $ENV{SOURCE_DATE_EPOCH})
  else()
    string(TIMESTAMP tervox_file_time "%s" UTC)
  endif()
  install(CODE "set(ENV{SOURCE_DATE_EPOCH} ${tervox_file_time})")
endif()

install(TARGETS tervox-mt EXPORT tervoxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# find_package(tervox): tervox::tervox-mt, on Windows over the import library and the DLL.
install(EXPORT tervoxTargets NAMESPACE tervox:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tervox)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tervoxConfig.cmake.in
  ${CMAKE_BINARY_DIR}/tervoxConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tervox)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tervoxConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tervoxConfig.cmake ${CMAKE_BINARY_DIR}/tervoxConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tervox)

if(WIN32)
  get_target_property(def_file tervox-mt TERVOX_DEF_FILE)
  install(FILES ${def_file} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Beside bin/, include/ and lib/: what a Windows user reads first.
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/README-windows.txt DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/windows/notices DESTINATION .)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tervox.pc.in ${CMAKE_BINARY_DIR}/tervox.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tervox.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

# Every tool that is built (tools/CMakeLists.txt lists them).
if(TERVOX_BUILD_TOOLS)
  get_property(tools GLOBAL PROPERTY TERVOX_TOOLS)
  install(TARGETS ${tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(WIN32)
  # cpack -G ZIP: tervox-<version>-windows-x86.zip (or -x64), the install inside a
  # folder of that name.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(tervox_windows_architecture x64)
  else()
    set(tervox_windows_architecture x86)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME tervox)
  set(CPACK_PACKAGE_VENDOR "the tervox developers")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME tervox-${PROJECT_VERSION}-windows-${tervox_windows_architecture})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  include(CPack)
endif()

# The Python package, into the prefix's site-packages.
include(${CMAKE_CURRENT_LIST_DIR}/python_package.cmake)
