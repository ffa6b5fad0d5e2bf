# The Objective-C layer (platform/ios): Objective-C++ (.mm) compiled by clang
# against GNUstep base on the GCC Objective-C runtime, with blocks and manual
# retain/release. Included from the top-level list file, because the OBJCXX
# language must be enabled where both platform/ios and tests/ see it.

if(NOT CMAKE_OBJCXX_COMPILER)
  set(CMAKE_OBJCXX_COMPILER "${CMAKE_CXX_COMPILER}")
endif()
if(CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_OBJCXX_COMPILER_LAUNCHER)
  set(CMAKE_OBJCXX_COMPILER_LAUNCHER "${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()
enable_language(OBJCXX)

# GNUstep's headers; its Foundation expects the GCC runtime's <objc/objc.h>,
# which lives in the compiler's private include folder of GCC.
find_path(JOV_GNUSTEP_INCLUDE_DIR Foundation/Foundation.h
          PATH_SUFFIXES GNUstep REQUIRED)
file(GLOB _jov_gcc_include_dirs LIST_DIRECTORIES true
     "/usr/lib/gcc/${CMAKE_LIBRARY_ARCHITECTURE}/*/include")
find_path(JOV_GCC_OBJC_INCLUDE_DIR objc/objc.h
          HINTS ${_jov_gcc_include_dirs} NO_DEFAULT_PATH REQUIRED)
get_filename_component(_jov_gcc_dir "${JOV_GCC_OBJC_INCLUDE_DIR}" DIRECTORY)
find_library(JOV_OBJC_RUNTIME_LIBRARY NAMES objc
             HINTS "${_jov_gcc_dir}" REQUIRED)
find_library(JOV_GNUSTEP_BASE_LIBRARY NAMES gnustep-base REQUIRED)
find_library(JOV_BLOCKS_RUNTIME_LIBRARY NAMES BlocksRuntime REQUIRED)

# Everything a target that compiles or links Objective-C++ of this layer needs.
add_library(jov_gnustep INTERFACE)
target_compile_definitions(jov_gnustep INTERFACE
    GNUSTEP GNUSTEP_BASE_LIBRARY=1 GNU_RUNTIME=1)
target_compile_options(jov_gnustep INTERFACE
    "$<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-runtime=gcc;-fobjc-exceptions;-fexceptions;-fconstant-string-class=NSConstantString>"
    # Blocks in C++ files too, which share headers with the Objective-C++.
    "$<$<COMPILE_LANGUAGE:OBJCXX,CXX>:-fblocks>"
    # After the compiler's own headers, so GCC's private copies of stddef.h
    # and friends never shadow clang's.
    "$<$<COMPILE_LANGUAGE:OBJCXX>:-idirafter;${JOV_GCC_OBJC_INCLUDE_DIR}>")
# The shim folder supplies <objc/blocks_runtime.h>, which GNUstep's headers
# include but the GCC runtime does not have.
target_include_directories(jov_gnustep SYSTEM INTERFACE
    "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/ios/compat/shim>"
    "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/jov/platform/ios/compat/shim>"
    "${JOV_GNUSTEP_INCLUDE_DIR}")
# libBlocksRuntime must come before gnustep-base: GNUstep base carries a
# blocks runtime of its own for another Objective-C runtime, whose Block_copy
# leaves blocks on the stack here. The dynamic linker binds the first
# definition it finds, so the order on the link line decides which one runs.
target_link_libraries(jov_gnustep INTERFACE
    "${JOV_BLOCKS_RUNTIME_LIBRARY}" "${JOV_GNUSTEP_BASE_LIBRARY}"
    "${JOV_OBJC_RUNTIME_LIBRARY}" Threads::Threads)

# jov_objc_library(<target> <folder> [DEPS <targets>...])
# The layer's objects: every .mm and .cc file below <folder>, so a new class
# is added by adding its files. An object library, so that a program or
# library linking it takes every object: categories are found by no symbol,
# and an archive would leave out the files that hold only categories.
# Position-independent, for the shared library made of them.
function(jov_objc_library target folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/${folder}/*.mm"
       "${PROJECT_SOURCE_DIR}/${folder}/*.cc")
  add_library(${target} OBJECT ${sources})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} jov_gnustep)
endfunction()

# jov_objc_test_suite(<program> <folder> <library targets>...)
# One GoogleTest program from every .mm and .cc file below tests/<folder>
# (its own main included); its tests run as jov_add_gtest_program says.
function(jov_objc_test_suite program folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/tests/${folder}/*.mm"
       "${PROJECT_SOURCE_DIR}/tests/${folder}/*.cc")
  if(NOT sources)
    return()
  endif()
  add_executable(${program} ${sources})
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${program} PRIVATE ${ARGN} GTest::gtest GTest::gmock
                        jov_gnustep)
  jov_add_gtest_program(${program})
endfunction()
