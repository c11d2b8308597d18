# Installs the shared library, its header, a pkg-config file and a CMake package.
include(CMakePackageConfigHelpers)

install(TARGETS tervox-mt EXPORT tervoxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT tervoxTargets NAMESPACE tervox:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tervox)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tervoxConfig.cmake.in
  ${CMAKE_BINARY_DIR}/tervoxConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tervox)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tervoxConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tervoxConfig.cmake ${CMAKE_BINARY_DIR}/tervoxConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tervox)

configure_file(${CMAKE_CURRENT_LIST_DIR}/tervox.pc.in ${CMAKE_BINARY_DIR}/tervox.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tervox.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TERVOX_BUILD_TOOLS)
  foreach(tool tervox-sim tervox-serve tervox-send tervox-wfm tervox-convert)
    if(TARGET ${tool})
      install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
endif()
