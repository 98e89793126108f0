# Run after each build of a test binary (qod_discover in tests/CMakeLists.txt): writes its CTest
# file, one test per Google Test case under Google Test's full name, each with the labels the
# binary itself declares (tests/support/test_labels.h). "slow" tests get SLOW_TIMEOUT and run
# alone: they load the disk with thousands of cleanings, and one lowers the system's change
# queue for a moment.
#
#   cmake -D TEST_EXECUTABLE=... -D TEST_EXECUTOR=... -D TEST_WORKING_DIR=... -D CTEST_FILE=...
#         -D TIMEOUT=... -D SLOW_TIMEOUT=... -D DISCOVERY_TIMEOUT=... -P discover_tests.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" --qod_list_labels
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --qod_list_labels failed (${result}):\n${errors}${output}")
endif()

set(command "")
foreach(word IN LISTS TEST_EXECUTOR ITEMS "${TEST_EXECUTABLE}")
  string(APPEND command " [==[${word}]==]")
endforeach()

string(REGEX REPLACE "\n$" "" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(script "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^([^\t]+)\t(.*)$")
    message(FATAL_ERROR "${TEST_EXECUTABLE} --qod_list_labels printed \"${line}\"")
  endif()
  set(name "${CMAKE_MATCH_1}")
  string(REPLACE " " ";" labels "${CMAKE_MATCH_2}")
  set(properties "TIMEOUT ${TIMEOUT}")
  if("slow" IN_LIST labels)
    set(properties "TIMEOUT ${SLOW_TIMEOUT} RUN_SERIAL TRUE")
  endif()
  if(labels)
    string(APPEND properties " LABELS [==[${labels}]==]")
  endif()
  string(APPEND script
    "add_test([==[${name}]==]${command} [==[--gtest_filter=${name}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==] ${properties})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
