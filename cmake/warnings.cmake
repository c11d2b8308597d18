# Warnings every target of the project compiles with; the build stays clean.
add_library(tervox_warnings INTERFACE)
if(MSVC)
  target_compile_options(tervox_warnings INTERFACE /W4)
else()
  target_compile_options(tervox_warnings INTERFACE
    -Wall -Wextra -Wshadow=local -Wnon-virtual-dtor -Wpointer-arith -Wcast-align)
endif()
