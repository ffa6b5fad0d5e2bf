# The compile options of the layers beyond the build's own.
function(jov_layer_options target)
  # Position-independent: the shared library of the Objective-C layer
  # (platform/ios) carries the layers inside it.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # In the address-sanitizer builds the libraries carry the fuzzer's
  # coverage counters (the sanitizer's runtime takes their calls when no
  # fuzzer is linked). The test build and the fuzz build (tests/fuzz) then
  # compile them alike, and the fuzz build takes them from the compiler
  # cache instead of compiling the library a third time.
  if(JOV_SANITIZE STREQUAL "address,undefined" OR JOV_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# The layers' precompiled header, jov_layer_pch: the standard headers of
# cmake/jov_layer_pch.cc, which take a third of the time of compiling a
# file of the library, compiled once per build with the layers' options
# (a precompiled header serves only files compiled with the same
# sanitizers). It is named by a path relative to the build folder, so that
# the compiler cache serves it, and what includes it, to a clone of the
# sources in another folder.
function(jov_make_layer_pch)
  add_library(jov_layer_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/jov_layer_pch.cc)
  jov_layer_options(jov_layer_pch)
  target_compile_options(jov_layer_pch PRIVATE
      "SHELL:-x c++-header -Xclang -emit-pch -Xclang -fno-pch-timestamp"
      "SHELL:-Xclang -fmodules-embed-all-files")
  file(RELATIVE_PATH pch ${CMAKE_BINARY_DIR}
       "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/jov_layer_pch.dir/cmake/jov_layer_pch.cc.o")
  set_property(GLOBAL PROPERTY JOV_LAYER_PCH "${pch}")
endfunction()

# jov_layer(<target> <folder> [DEPS <targets>...])
# One static library per layer, made of every .cc file below <folder>. The
# include root is the source tree, so headers are included as "base/...".
function(jov_layer target folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/${folder}/*.cc")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    jov_layer_options(${target})
    get_property(pch GLOBAL PROPERTY JOV_LAYER_PCH)
    target_compile_options(${target} PRIVATE "SHELL:-include-pch ${pch}")
    # Each file waits for the header and is compiled again when it changes.
    set_property(SOURCE ${sources} APPEND PROPERTY
                 OBJECT_DEPENDS "${CMAKE_BINARY_DIR}/${pch}")
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# jov_test_suite(<layer> [FOLDERS <folders>...] LIBS <library targets>...
#                [EXCLUDE <absolute folders>...])
# One GoogleTest program, <layer>_tests, from every .cc file below the given
# folders of tests/ (all of tests/<layer> when no folder is given) but those
# below an excluded folder; its tests run as jov_add_gtest_program says.
function(jov_test_suite layer)
  cmake_parse_arguments(ARG "" "" "FOLDERS;LIBS;EXCLUDE" ${ARGN})
  if(NOT ARG_FOLDERS)
    set(ARG_FOLDERS ${layer})
  endif()
  set(sources)
  foreach(folder ${ARG_FOLDERS})
    file(GLOB_RECURSE folder_sources CONFIGURE_DEPENDS
         "${PROJECT_SOURCE_DIR}/tests/${folder}/*.cc")
    list(APPEND sources ${folder_sources})
  endforeach()
  foreach(folder ${ARG_EXCLUDE})
    set(kept)
    foreach(source ${sources})
      string(FIND "${source}" "${folder}/" at)
      if(NOT at EQUAL 0)
        list(APPEND kept ${source})
      endif()
    endforeach()
    set(sources ${kept})
  endforeach()
  if(NOT sources)
    return()
  endif()
  list(REMOVE_DUPLICATES sources)
  add_executable(${layer}_tests ${sources})
  target_include_directories(${layer}_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${layer}_tests PRIVATE ${ARG_LIBS} jov_test_main)
  # Every test starts its program afresh. A position-independent program
  # under AddressSanitizer applies well over a million relocations at each
  # start, a large part of the start-up time of a short test; a
  # fixed-address one applies few. ThreadSanitizer needs the
  # position-independent form.
  if(JOV_SANITIZE STREQUAL "address,undefined")
    target_link_options(${layer}_tests PRIVATE -no-pie)
  endif()
  jov_use_test_pch(${layer}_tests ${sources})
  jov_add_gtest_program(${layer}_tests)
endfunction()

# jov_add_gtest_program(<target> [ENVIRONMENT <VAR=value>...])
# The tests of a GoogleTest program, read from the program when CTest starts
# (cmake/jov_gtest_suites.cmake): one CTest entry per test suite, whose tests
# share a process, and one entry per test of the suites named in
# JOV_FRESH_PROCESS_SUITES (tests/CMakeLists.txt). The program joins
# jov_test_programs.
function(jov_add_gtest_program target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  set(discovery "${PROJECT_SOURCE_DIR}/cmake/jov_gtest_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(program [==[$<TARGET_FILE:${target}>]==])
set(list_file [==[${list_file}]==])
if(EXISTS \"\${program}\")
  if(NOT EXISTS \"\${list_file}\" OR
     NOT \"\${list_file}\" IS_NEWER_THAN \"\${program}\" OR
     NOT \"\${list_file}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT \"\${list_file}\" IS_NEWER_THAN [==[${discovery}]==])
    include([==[${discovery}]==])
    jov_write_gtest_suites(
      PROGRAM \"\${program}\"
      NAME [==[${target}]==]
      OUTPUT \"\${list_file}\"
      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      FRESH [==[${JOV_FRESH_PROCESS_SUITES}]==]
      ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
  endif()
  include(\"\${list_file}\")
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
  if(TARGET jov_test_programs)
    add_dependencies(jov_test_programs ${target})
  endif()
endfunction()

# jov_use_test_pch(<target> <sources>...)
# GoogleTest, GoogleMock and the standard headers they pull in take most of
# the time of compiling a test file. Every test file of a build reads them
# from one precompiled header, jov_test_pch (tests/CMakeLists.txt). It is
# named by a path relative to the build folder, so that the compiler cache
# serves it, and what includes it, to a clone of the sources in another
# folder. For C++ test programs only: Objective-C++ test files read the
# headers themselves.
function(jov_use_test_pch target)
  target_compile_options(${target} PRIVATE
      "SHELL:-include-pch ${JOV_TEST_PCH}")
  # Each file waits for the header and is compiled again when it changes.
  set_property(SOURCE ${ARGN} APPEND PROPERTY
               OBJECT_DEPENDS "${CMAKE_BINARY_DIR}/${JOV_TEST_PCH}")
endfunction()
