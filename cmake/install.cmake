# Installs the shared library, its header and the tools; on Linux also a pkg-config
# file and a CMake package, on Windows the .def file for Visual Studio's lib and
# nothing more (the README lists the Windows install, exports.windows_install checks it).
include(CMakePackageConfigHelpers)

if(WIN32)
  # A Windows install is what is shipped: always stripped, as `cmake --install --strip`
  # does (the static MinGW runtime alone brings megabytes of symbols).
  install(CODE "set(CMAKE_INSTALL_DO_STRIP TRUE)")
endif()

install(TARGETS tervox-mt EXPORT tervoxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  get_target_property(def_file tervox-mt TERVOX_DEF_FILE)
  install(FILES ${def_file} DESTINATION ${CMAKE_INSTALL_LIBDIR})
else()
  install(EXPORT tervoxTargets NAMESPACE tervox:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tervox)

  configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tervoxConfig.cmake.in
    ${CMAKE_BINARY_DIR}/tervoxConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tervox)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/tervoxConfigVersion.cmake COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/tervoxConfig.cmake ${CMAKE_BINARY_DIR}/tervoxConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tervox)

  configure_file(${CMAKE_CURRENT_LIST_DIR}/tervox.pc.in ${CMAKE_BINARY_DIR}/tervox.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/tervox.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()

if(TERVOX_BUILD_TOOLS)
  foreach(tool tervox-sim tervox-serve tervox-send tervox-wfm tervox-convert)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
endif()

# The Python package, into the prefix's site-packages.
include(${CMAKE_CURRENT_LIST_DIR}/python_package.cmake)
