# The fuzz build: the library and everything else built with the sanitizers and
# with coverage for libFuzzer; the fuzz targets add the fuzzer's own main.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TERVOX_BUILD_FUZZERS needs clang (libFuzzer): configure with the fuzz preset")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
# The project's warning set names one option that only GCC knows (-Wshadow=local).
add_compile_options(-Wno-unknown-warning-option)
