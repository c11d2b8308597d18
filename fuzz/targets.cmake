# The fuzz targets, one source file each in this folder, and how they are built:
# with libFuzzer in the fuzz build (fuzz/CMakeLists.txt), and with a main of their
# own that replays saved inputs in the normal test build (tests/CMakeLists.txt).
set(tervox_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})
set(tervox_fuzz_targets point_stream point_stream_paths job_stream fullwave_stream attachments kelm_client kelm_resume dovy_datagrams damaged_recording)

# The seed writer: small simulated scans in each target's input form.
function(tervox_fuzz_seed_writer)
  if(NOT TARGET tervox-fuzz-seeds)
    add_executable(tervox-fuzz-seeds ${tervox_fuzz_dir}/make_seeds.cpp)
    target_link_libraries(tervox-fuzz-seeds PRIVATE tervox_simulator tervox_warnings)
  endif()
endfunction()

# Every target through the exported functions, linked with the library's classes.
# The targets that damage recordings which the simulator makes also link it.
function(tervox_fuzz_executable name target)
  add_executable(${name} ${tervox_fuzz_dir}/${target}.cpp ${ARGN})
  target_link_libraries(${name} PRIVATE tervox_core Boost::system Threads::Threads tervox_warnings)
  if(target STREQUAL "damaged_recording")
    target_link_libraries(${name} PRIVATE tervox_simulator)
  endif()
endfunction()

# One test per target that replays the saved regression inputs of
# tests/fuzz_regressions/<target>/ and the seeds.
function(tervox_fuzz_replay_tests)
  tervox_fuzz_seed_writer()
  set(seeds ${CMAKE_CURRENT_BINARY_DIR}/fuzz_seeds)
  add_test(NAME fuzz_seeds COMMAND tervox-fuzz-seeds ${seeds})
  set_tests_properties(fuzz_seeds PROPERTIES FIXTURES_SETUP fuzz_seeds)
  foreach(target IN LISTS tervox_fuzz_targets)
    tervox_fuzz_executable(fuzz_replay_${target} ${target} ${tervox_fuzz_dir}/replay_main.cpp)
    add_test(NAME fuzz_replay.${target}
             COMMAND fuzz_replay_${target} ${PROJECT_SOURCE_DIR}/tests/fuzz_regressions/${target} ${seeds}/${target})
    set_tests_properties(fuzz_replay.${target} PROPERTIES FIXTURES_REQUIRED fuzz_seeds TIMEOUT 120)
  endforeach()
endfunction()
