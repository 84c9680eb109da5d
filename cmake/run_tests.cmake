# Runs every test of a build directory, with as many tests at a time as
# this process may use cores. nproc honours the CPU affinity (taskset), which
# CMake's own count of cores does not; a preset's jobs is a fixed number and
# CTest 3.25 has no -j without one, so the count is taken here, at run time.
# Usage: cmake -DCTEST=ctest -DTEST_DIR=build-directory -P run_tests.cmake
execute_process(COMMAND nproc
  OUTPUT_VARIABLE jobs
  OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE nproc_status
  ERROR_QUIET)
if(NOT nproc_status EQUAL 0 OR NOT jobs MATCHES "^[1-9][0-9]*$")
  # Without nproc, every core of the machine.
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
if(NOT jobs MATCHES "^[1-9][0-9]*$")
  set(jobs 1)
endif()

message(STATUS "Running the tests in ${TEST_DIR}, ${jobs} at a time")
execute_process(COMMAND ${CTEST} --test-dir ${TEST_DIR} --parallel ${jobs}
                        --output-on-failure --no-tests=error
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Tests failed in ${TEST_DIR}")
endif()
