# Simulates a stream with SIM, then runs RELOAD (reload_over_kelm) under WINE
# against SERVE (tervox-serve) serving it three times, the one's standard output
# the other's standard input. Files in FOLDER; paths as wine shows them (Z:).
cmake_minimum_required(VERSION 3.25)
set(loads 3)
set(wine ${CMAKE_COMMAND} -E env WINEDEBUG=-all ${WINE})
set(stream Z:${FOLDER}/reload.qvs)
file(MAKE_DIRECTORY ${FOLDER})
execute_process(COMMAND ${wine} ${SIM} --frames 1 --quiet ${stream} RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tervox-sim failed (${status}): ${errors}")
endif()
execute_process(
  COMMAND ${wine} ${SERVE} --port 0 --clients ${loads} --time-limit 60 ${stream}
  COMMAND ${wine} ${RELOAD} Z:${DLL} ${stream} ${loads}
  RESULTS_VARIABLE statuses OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 100)
message("${output}${errors}")
if(NOT statuses STREQUAL "0;0")
  message(FATAL_ERROR "tervox-serve and reload_over_kelm exited with ${statuses}")
endif()
