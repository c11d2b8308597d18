# The names that the checks of the exports compare.

# The functions that the public header declares.
function(header_function_names header out)
  file(READ ${header} text)
  string(REGEX MATCHALL "tervox_[a-z0-9_]+\\(" names "${text}")
  string(REPLACE "(" "" names "${names}")
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# A Windows DLL's export name table, read with objdump: the lines of a tab,
# "[ index]" and the name alone.
function(dll_export_names objdump dll out)
  execute_process(COMMAND ${objdump} -p ${dll} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${objdump} -p ${dll} failed")
  endif()
  string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^ \n]+\n" names "${dump}")
  list(TRANSFORM names REPLACE "\t\\[ *[0-9]+\\] ([^ \n]+)\n" "\\1")
  list(SORT names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()
