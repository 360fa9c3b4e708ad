include(GoogleTest)

# zr_add_gtest(<name> SOURCES ... [LIBS ...] [FIXTURES ...] [LABELS ...] [TIMEOUT s] [REPEAT filter])
# One GoogleTest program. On POSIX every test case is its own CTest test (so ctest -j spreads
# them); under Wine the program is one CTest test, since starting Wine per case is slow.
# REPEAT names (as a GoogleTest filter) the cases whose faults show only now and then (removal,
# pause, restart, exit): on POSIX they are listed once more, as "repeat:<case>" with the label
# "repeat", for scripts/test to run several times (ctest -L repeat --repeat until-fail:N).
function(zr_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT;REPEAT" "SOURCES;LIBS;FIXTURES;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  # Every test may use the platform-free base (src/base), the lowest room.
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zrbase GTest::gmock GTest::gtest_main)
  # Line tables are enough to read a test's failure; the full debug information of GoogleTest's
  # templates made up a fifth of a test file's compile time.
  target_compile_options(${name} PRIVATE -g1)
  if(ZR_WINDOWS)
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++)
    # Runs through CMAKE_CROSSCOMPILING_EMULATOR; the wine fixture (tests/wine) owns the prefix.
    add_test(NAME ${name} COMMAND ${name})
    # GoogleTest's last line of a run that passed (scripts/wine-run: Wine's known crash at the
    # end of such a run does not fail it).
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "${ARG_LABELS}"
      FIXTURES_REQUIRED "wine;${ARG_FIXTURES}"
      ENVIRONMENT "ZR_WINE_LAST_LINE=^(\\[  PASSED  \\] [0-9]+ tests?\\.|  YOU HAVE [0-9]+ DISABLED TESTS?)$")
  else()
    set(props TIMEOUT ${ARG_TIMEOUT})
    if(ARG_LABELS)
      list(APPEND props LABELS "${ARG_LABELS}")
    endif()
    if(ARG_FIXTURES)
      list(APPEND props FIXTURES_REQUIRED "${ARG_FIXTURES}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
    if(ARG_REPEAT)
      set(repeatProps TIMEOUT ${ARG_TIMEOUT} LABELS "repeat")
      if(ARG_FIXTURES)
        list(APPEND repeatProps FIXTURES_REQUIRED "${ARG_FIXTURES}")
      endif()
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "repeat:" TEST_FILTER "${ARG_REPEAT}"
        TEST_LIST ${name}_REPEAT_TESTS PROPERTIES ${repeatProps})
    endif()
  endif()
endfunction()

find_program(ZR_PYTHON3 NAMES python3 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
# What runs a built program for a driver script: on Windows the emulator's words joined by '|'
# (the drivers split them), on POSIX nothing.
set(ZR_TEST_RUNNER "")
if(ZR_WINDOWS)
  string(JOIN "|" ZR_TEST_RUNNER ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

# zr_add_python_test(<name> COMMAND <script> [args...] [SERVER] [FIXTURES ...] [ENVIRONMENT ...]
#                    [LABELS ...] [TIMEOUT s])
# One CTest test that python3 runs. SERVER: it talks to the scripted test server, and on Windows
# runs programs under Wine, so it requires those fixtures beside FIXTURES.
function(zr_add_python_test name)
  cmake_parse_arguments(ARG "SERVER" "TIMEOUT" "COMMAND;FIXTURES;ENVIRONMENT;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${ZR_PYTHON3} ${ARG_COMMAND})
  set(fixtures ${ARG_FIXTURES})
  if(ARG_SERVER)
    list(APPEND fixtures zr_server)
    if(ZR_WINDOWS)
      list(APPEND fixtures wine)
    endif()
  endif()
  # Empty lists set nothing.
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}" ENVIRONMENT "${ARG_ENVIRONMENT}"
    LABELS "${ARG_LABELS}")
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
