# The oldest compute capability (as 10 x major + minor) among the CUDA architectures a build
# carries device code for: the lowest number of the list ("75-real", "86-virtual" and the like
# included), with "all", "all-major" and "native" standing for the architectures CMake resolves
# them to (all_list, all_major_list, native_list). 0 when the list names no architecture.
function(sph_cuda_architecture_floor out architectures all_list all_major_list native_list)
  set(expanded "")
  foreach(arch IN LISTS architectures)
    if(arch STREQUAL "all")
      list(APPEND expanded ${all_list})
    elseif(arch STREQUAL "all-major")
      list(APPEND expanded ${all_major_list})
    elseif(arch STREQUAL "native")
      list(APPEND expanded ${native_list})
    else()
      list(APPEND expanded ${arch})
    endif()
  endforeach()
  set(floor 0)
  foreach(arch IN LISTS expanded)
    string(REGEX MATCH "^[0-9]+" number "${arch}")
    if(number AND (floor EQUAL 0 OR number LESS floor))
      set(floor ${number})
    endif()
  endforeach()
  set(${out} ${floor} PARENT_SCOPE)
endfunction()

# Run as a script (cmake -D ARCHITECTURES=... -D ALL=... -D ALL_MAJOR=... -D NATIVE=... -P this
# file), it prints the floor: the tests check the rule this way.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  sph_cuda_architecture_floor(floor "${ARCHITECTURES}" "${ALL}" "${ALL_MAJOR}" "${NATIVE}")
  message("floor ${floor}")
endif()
