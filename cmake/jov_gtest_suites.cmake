# Turns the test list of a GoogleTest program into CTest entries; run by
# CTest before the tests (jov_add_gtest_program in cmake/jov.cmake writes the
# script that calls it), so the entries follow the program as it was last
# built.
#
# A test suite becomes one entry, named after the suite, that runs all its
# tests in one process (--gtest_filter=<suite>.*): starting a sanitizer
# program costs more than most tests. A suite whose name matches one of the
# FRESH expressions (the whole name, without the prefix and index of a
# parameterised suite) needs process-wide state as a fresh process has it;
# each of its tests becomes an entry of its own, named <suite>.<test>, with a
# process of its own.
#
# A failed entry shows the program's whole output: the failed tests are
# named in GoogleTest's lines ("[  FAILED  ] Suite.Test") and a test that
# crashed is the last one started ("[ RUN      ] Suite.Test"). A crash ends
# only its own entry.

# jov_gtest_argument(<out var> <text>): <text> quoted for a CTest script.
function(jov_gtest_argument out text)
  set(guard "=")
  while(text MATCHES "]${guard}]")
    string(APPEND guard "=")
  endwhile()
  set(${out} "[${guard}[${text}]${guard}]" PARENT_SCOPE)
endfunction()

# jov_write_gtest_suites(PROGRAM <path> NAME <program name> OUTPUT <file>
#                        WORKING_DIRECTORY <dir> [FRESH <regex>...]
#                        [ENVIRONMENT <VAR=value>...])
function(jov_write_gtest_suites)
  cmake_parse_arguments(ARG "" "PROGRAM;NAME;OUTPUT;WORKING_DIRECTORY"
                        "FRESH;ENVIRONMENT" ${ARGN})
  jov_gtest_argument(program "${ARG_PROGRAM}")
  jov_gtest_argument(workdir "${ARG_WORKING_DIRECTORY}")
  set(common_properties WORKING_DIRECTORY ${workdir})
  if(ARG_ENVIRONMENT)
    jov_gtest_argument(environment "${ARG_ENVIRONMENT}")
    list(APPEND common_properties ENVIRONMENT ${environment})
  endif()
  string(REPLACE ";" " " common_properties "${common_properties}")

  execute_process(
    COMMAND "${ARG_PROGRAM}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
    TIMEOUT 120
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # One failing entry that shows why, instead of stopping every program's
    # tests.
    jov_gtest_argument(name "${ARG_NAME}.ListsItsTests")
    file(WRITE "${ARG_OUTPUT}"
         "add_test(${name} ${program} --gtest_list_tests)\n"
         "set_tests_properties(${name} PROPERTIES ${common_properties})\n")
    return()
  endif()

  # Suites in program order, each with its tests.
  set(suites)
  set(suite)
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(MAKE_C_IDENTIFIER "${suite}" key)
      list(APPEND suites "${suite}")
      set(tests_${key})
    elseif(suite AND line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)( +#.*)?$")
      list(APPEND tests_${key} "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(script "")
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" key)
    # The fixture's own name: "Prefix/Suite/2" is Suite.
    string(REGEX REPLACE "^[^/]*/" "" base "${suite}")
    string(REGEX REPLACE "/[0-9]+$" "" base "${base}")
    if(base MATCHES "^DISABLED_")
      continue()
    endif()
    set(enabled)
    foreach(test IN LISTS tests_${key})
      if(NOT test MATCHES "^DISABLED_")
        list(APPEND enabled "${test}")
      endif()
    endforeach()
    if(NOT enabled)
      continue()
    endif()
    set(fresh FALSE)
    foreach(expression IN LISTS ARG_FRESH)
      if(base MATCHES "^(${expression})$")
        set(fresh TRUE)
        break()
      endif()
    endforeach()
    if(fresh)
      foreach(test IN LISTS enabled)
        jov_gtest_argument(name "${suite}.${test}")
        jov_gtest_argument(filter "--gtest_filter=${suite}.${test}")
        string(APPEND script
               "add_test(${name} ${program} ${filter})\n"
               "set_tests_properties(${name} PROPERTIES ${common_properties}"
               " TIMEOUT 300 SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\")\n")
      endforeach()
    else()
      list(LENGTH enabled count)
      jov_gtest_argument(name "${suite}")
      jov_gtest_argument(filter "--gtest_filter=${suite}.*")
      # The longer suites start first.
      string(APPEND script
             "add_test(${name} ${program} ${filter})\n"
             "set_tests_properties(${name} PROPERTIES ${common_properties}"
             " TIMEOUT 600 COST ${count})\n")
    endif()
  endforeach()
  file(WRITE "${ARG_OUTPUT}" "${script}")
endfunction()
