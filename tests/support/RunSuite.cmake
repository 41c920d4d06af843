# Runs one suite of a test program for CTest (see tests/CMakeLists.txt) and keeps its results in
# <RESULTS>.json and its output in <RESULTS>.log for the cases' reports.
# cmake -D PROGRAM=<test program> -D SUITE=<suite> -D RESULTS=<path without extension>
#       -D TIMEOUT=<seconds> [-D WRAPPER=<program run in front of it>] [-D CASE=<case>]
#       -P RunSuite.cmake
# With CASE, only that case of the suite runs, and it is reported here as CheckCase.cmake would.
#
# This run fails only for what no case report shows: no results (a crash, an abort by a
# sanitizer, a timeout) or a failing exit with every case passed (leaks reported at exit, a
# failure outside the cases). A failing case or a thread race inside a case is reported by that
# case, so that the other cases of the suite are still reported.
if(NOT TIMEOUT)
  set(TIMEOUT 3000)
endif()
get_filename_component(folder "${RESULTS}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(REMOVE "${RESULTS}.json" "${RESULTS}.log")
set(command "${PROGRAM}")
if(WRAPPER)
  set(command "${WRAPPER}" "${PROGRAM}")
endif()
set(filter "${SUITE}.*")
if(CASE)
  set(filter "${SUITE}.${CASE}")
endif()
# LeakSanitizer's leak check at exit can fault in its own scan of the threads ("Tracer caught
# signal 11 ... LeakSanitizer has encountered a fatal error") after every case has passed: GCC 12's
# sanitizer takes the 16 bytes before a thread's dynamic TLS block for the block's bounds whenever
# the block starts 16 bytes into a page, as a block from AddressSanitizer's allocator can (its own
# chunk header lies there), and then reads from a bogus address (seen at 0x114e8 and 0x11550, in
# the photo stitcher's window suite, about once in 60 runs on a busy machine). That says nothing of
# the code under test, so such a run is made again, at most twice, the heap laid out anew; a fault
# of the check a third time, a leak or a failing case is reported as always.
foreach(attempt RANGE 1 3)
  file(REMOVE "${RESULTS}.json")
  execute_process(COMMAND ${command} "--gtest_filter=${filter}" "--gtest_output=json:${RESULTS}.json"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT ${TIMEOUT})
  file(WRITE "${RESULTS}.log" "${output}")
  message("${output}")
  if(attempt LESS 3 AND NOT status EQUAL 0 AND EXISTS "${RESULTS}.json"
     AND output MATCHES "LeakSanitizer has encountered a fatal error")
    file(READ "${RESULTS}.json" results)
    string(JSON failures GET "${results}" failures)
    if(failures EQUAL 0)
      message("${SUITE}: LeakSanitizer faulted in its own scan after every case passed; run again")
      continue()
    endif()
  endif()
  break()
endforeach()

if(NOT EXISTS "${RESULTS}.json")
  message(FATAL_ERROR "${SUITE}: the program ended before writing its results (${status})")
endif()
if(NOT status EQUAL 0)
  file(READ "${RESULTS}.json" results)
  string(JSON failures GET "${results}" failures)
  # Races reported before the first case or after the last one belong to no case.
  string(FIND "${output}" "[ RUN      ]" first)
  string(FIND "${output}" "[----------] Global test environment tear-down" last REVERSE)
  set(outside "")
  if(first GREATER -1 AND last GREATER -1)
    string(SUBSTRING "${output}" 0 ${first} before)
    string(SUBSTRING "${output}" ${last} -1 after)
    set(outside "${before}${after}")
  endif()
  if(output MATCHES "LeakSanitizer" OR outside MATCHES "WARNING: ThreadSanitizer"
     OR (failures EQUAL 0 AND NOT output MATCHES "WARNING: ThreadSanitizer"))
    message(FATAL_ERROR "${SUITE}: exit status ${status} (see the output above)")
  endif()
endif()

if(CASE)
  include("${CMAKE_CURRENT_LIST_DIR}/CheckCase.cmake")
endif()
