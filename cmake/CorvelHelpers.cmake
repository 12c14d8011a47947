# corvel_library(NAME SOURCES ... [QT] [LIBS ...] [PUBLIC_LIBS ...])
# A static library whose headers are included as "folder/file.h" from the repository root.
function(corvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARG_PUBLIC_LIBS)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS})
  endif()
  if(ARG_LIBS)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  endif()
endfunction()

# Test time-outs are for a loaded machine: a sanitized build runs several times slower, and a full
# run at twice the processor count in jobs (scripts/test -j16 on 8) slows every case again.
if(CORVEL_SANITIZE)
  set(CORVEL_TIMEOUT_SCALE 3)
else()
  set(CORVEL_TIMEOUT_SCALE 1)
endif()

set(CORVEL_TEST_ENV
  "QT_QPA_PLATFORM=offscreen"
  "CORVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "CORVEL_ASSET_DIR=${CORVEL_ASSET_DIR}"
  "CORVEL_BUNDLE_DIR=${CORVEL_BUNDLE_DIR}"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${CMAKE_SOURCE_DIR}/scripts/ubsan.supp"
)

# corvel_test(NAME SOURCES ... LIBS ... [TIMEOUT s] [SLOW gtest-filter]): one GoogleTest executable,
# each case registered with CTest. Cases matching SLOW (model runs, stress inputs) carry the
# label "slow", so a quick loop can leave them out: ctest -LE slow.
function(corvel_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT;SLOW" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  if(NOT ARG_LIBS MATCHES "corvel_test_main|corvel_qt_test_main|GTest::gtest_main")
    target_link_libraries(${name} PRIVATE corvel_test_main)
  endif()
  # Tests find the bundle's libraries the way the module does.
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${CORVEL_BUNDLE_DIR}/lib")
  add_dependencies(${name} corvel_bundle_assets)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${CORVEL_TIMEOUT_SCALE}")
  # gtest_discover_tests keeps only the first item of a list-valued ENVIRONMENT property, so
  # the environment comes through a launcher instead, for discovery and every run alike.
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${CORVEL_TEST_ENV}")
  if(ARG_SLOW)
    gtest_discover_tests(${name}
      TEST_FILTER "${ARG_SLOW}"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS slow)
    gtest_discover_tests(${name}
      TEST_FILTER "-${ARG_SLOW}"
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
