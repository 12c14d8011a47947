# The Windows host, cross-built with MinGW-w64 as a project of its own beside this build, and its
# tests run under Wine. Without the cross compiler nothing is built; without Wine the tests report
# as skipped.
find_program(CORVEL_MINGW_CXX x86_64-w64-mingw32-g++-posix)
set(CORVEL_WINDOWS_DIR ${CMAKE_BINARY_DIR}/windows)

if(CORVEL_MINGW_CXX)
  include(ExternalProject)
  ExternalProject_Add(corvel_windows
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
    BINARY_DIR ${CORVEL_WINDOWS_DIR}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
               -DCMAKE_BUILD_TYPE=Release -DCORVEL_WINDOWS_TESTS=${BUILD_TESTING}
    # A few jobs only: the outer build runs its own beside it.
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j 2
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
endif()

if(NOT BUILD_TESTING)
  return()
endif()

set(_wine bash ${CMAKE_CURRENT_LIST_DIR}/tests/run_under_wine.sh ${CMAKE_BINARY_DIR}/wine-prefix)
set(_bundle ${CORVEL_WINDOWS_DIR}/bundle)
add_test(NAME windows.WinePrefix COMMAND ${_wine} init)
set_tests_properties(windows.WinePrefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
# Text conversion tables and the window base class, in process.
add_test(NAME windows.HostUnitTests COMMAND ${_wine} 96 ${_bundle}/host_unit_test.exe)
# The resources, the host process at 96 DPI (first frame, placement, resizing, close
# interception, exit codes), then the placement at 144 and 120 DPI.
add_test(NAME windows.HostProcessAt96Dpi COMMAND ${_wine} 96 ${_bundle}/host_process_test.exe)
add_test(NAME windows.HostWindowAt144Dpi
  COMMAND ${_wine} 144 ${_bundle}/host_process_test.exe --gtest_filter=HostProcess.ShowsAfter*)
add_test(NAME windows.HostWindowAt120Dpi
  COMMAND ${_wine} 120 ${_bundle}/host_process_test.exe --gtest_filter=HostProcess.ShowsAfter*)
set_tests_properties(windows.HostUnitTests windows.HostProcessAt96Dpi windows.HostWindowAt144Dpi
  windows.HostWindowAt120Dpi PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
set_tests_properties(windows.WinePrefix windows.HostUnitTests windows.HostProcessAt96Dpi windows.HostWindowAt144Dpi
  windows.HostWindowAt120Dpi PROPERTIES SKIP_RETURN_CODE 77 RESOURCE_LOCK wine_prefix)
