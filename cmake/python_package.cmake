# The Python package `tervox`, installed into the prefix's site-packages
# (lib/pythonX.Y/site-packages) as pip would: the package, the metadata with the
# version of src/base/build_info.h, and tervox/_installed.py, which names the library
# installed beside it so that the package loads that one. Not on Windows, and not
# without a Python 3 interpreter (it names the site-packages folder).
find_package(Python3 COMPONENTS Interpreter)
if(WIN32 OR NOT Python3_Interpreter_FOUND)
  return()
endif()
execute_process(
  COMMAND ${Python3_EXECUTABLE} -c
          "import sysconfig; print(sysconfig.get_path('purelib', 'posix_prefix', vars={'base': '', 'platbase': ''}).lstrip('/'))"
  OUTPUT_VARIABLE tervox_python_site OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE site_failed)
if(site_failed OR tervox_python_site STREQUAL "")
  message(STATUS "The Python package is not installed: ${Python3_EXECUTABLE} names no site-packages folder")
  return()
endif()
set(TERVOX_PYTHON_SITE_DIR ${tervox_python_site} CACHE STRING
    "Where cmake --install puts the Python package, relative to the prefix")

install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tervox DESTINATION ${TERVOX_PYTHON_SITE_DIR}
        PATTERN __pycache__ EXCLUDE PATTERN "*.pyc" EXCLUDE PATTERN "_installed.py" EXCLUDE)
set(dist_info ${TERVOX_PYTHON_SITE_DIR}/tervox-${PROJECT_VERSION}.dist-info)
# Written at install time: the library's path is the prefix's then (without DESTDIR).
install(CODE "
  set(site \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TERVOX_PYTHON_SITE_DIR}\")
  set(library \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:tervox-mt>\")
  file(WRITE \"\${site}/tervox/_installed.py\"
       \"\\\"\\\"\\\"Written when the package was installed.\\\"\\\"\\\"\\n\\nVERSION = '${PROJECT_VERSION}'\\nLIBRARY = '\${library}'\\n\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dist_info}/METADATA\"
       \"Metadata-Version: 2.1\\nName: tervox\\nVersion: ${PROJECT_VERSION}\\n\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dist_info}/INSTALLER\" \"cmake\\n\")
  file(GLOB_RECURSE installed RELATIVE \"\${site}\" \"\${site}/tervox/*\")
  list(FILTER installed EXCLUDE REGEX \"__pycache__\")
  list(APPEND installed tervox-${PROJECT_VERSION}.dist-info/METADATA tervox-${PROJECT_VERSION}.dist-info/INSTALLER
       tervox-${PROJECT_VERSION}.dist-info/RECORD)
  list(JOIN installed \",,\\n\" record)
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dist_info}/RECORD\" \"\${record},,\\n\")
")
