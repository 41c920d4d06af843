# CUDA is optional. Device code is built when nvcc is found; nothing links libcuda, and GPU
# paths report a clear error at run time when no device is present.
#
# One architecture keeps nvcc builds short: sm_75 machine code plus compute_75 PTX, which newer
# GPUs compile at load time. Turing (compute 7.5) is the oldest architecture the toolkit targets.
# The runtime is linked statically; it loads the driver (libcuda.so.1) itself at run time.
include(CheckLanguage)
find_program(SPH_NVCC nvcc HINTS /usr/local/cuda/bin)
if(SPH_NVCC)
  set(_cuda_default ON)
else()
  set(_cuda_default OFF)
endif()
option(ENABLE_CUDA "Build the CUDA device code" ${_cuda_default})
if(ENABLE_CUDA)
  if(NOT CMAKE_CUDA_COMPILER AND SPH_NVCC)
    set(CMAKE_CUDA_COMPILER ${SPH_NVCC})
  endif()
  check_language(CUDA)
  if(CMAKE_CUDA_COMPILER)
    message(STATUS "CUDA toolkit found: ${CMAKE_CUDA_COMPILER}")
  else()
    message(STATUS "CUDA toolkit not found: GPU code is skipped")
    set(ENABLE_CUDA OFF CACHE BOOL "" FORCE)
  endif()
endif()

if(ENABLE_CUDA)
  if(NOT DEFINED CMAKE_CUDA_ARCHITECTURES)
    set(CMAKE_CUDA_ARCHITECTURES 75)
  endif()
  set(CMAKE_CUDA_STANDARD 17)
  set(CMAKE_CUDA_STANDARD_REQUIRED ON)
  set(CMAKE_CUDA_RUNTIME_LIBRARY Static)
  enable_language(CUDA)
  find_package(CUDAToolkit REQUIRED)
  # No contraction into fused multiply-adds: device results equal the host emulation's bit for
  # bit; kernels write fmaf where they mean one.
  string(APPEND CMAKE_CUDA_FLAGS " --fmad=false")
endif()
