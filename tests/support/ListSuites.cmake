# Lists the suites and cases of a test program for CTest (see tests/CMakeLists.txt).
# cmake -D PROGRAM=<test program> -D LISTING=<file to write> -P ListSuites.cmake
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                RESULT_VARIABLE status OUTPUT_VARIABLE listed ERROR_VARIABLE errors TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listed}${errors}")
endif()

# Suites start in column 0 and end in "." (typed suites add "  # TypeParam = ..."); their cases
# follow indented (parameterised cases add "  # GetParam() = ..."). Disabled cases are left out.
set(content "")
set(suite "")
set(cases "")
string(REPLACE ";" "\\;" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    if(cases)
      string(APPEND content "sph_suite([==[${suite}]==]${cases})\n")
    endif()
    set(suite "${CMAKE_MATCH_1}")
    set(cases "")
  elseif(line MATCHES "^  ([^ ]+)" AND suite)
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "^DISABLED_|/DISABLED_")
      string(APPEND cases " [==[${case}]==]")
    endif()
  endif()
endforeach()
if(cases)
  string(APPEND content "sph_suite([==[${suite}]==]${cases})\n")
endif()
file(WRITE "${LISTING}" "${content}")
