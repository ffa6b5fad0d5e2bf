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
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# jov_test_suite(<layer> <library targets>...)
# One GoogleTest program per layer from every .cc file below tests/<layer>;
# each test runs in a process of its own, because process-wide singletons are
# never destroyed.
function(jov_test_suite layer)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/tests/${layer}/*.cc")
  if(NOT sources)
    return()
  endif()
  add_executable(${layer}_tests ${sources}
                 ${PROJECT_SOURCE_DIR}/tests/support/test_main.cc)
  target_include_directories(${layer}_tests PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${layer}_tests PRIVATE ${ARGN} GTest::gtest
                        GTest::gmock Threads::Threads)
  gtest_discover_tests(${layer}_tests DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 300)
endfunction()
