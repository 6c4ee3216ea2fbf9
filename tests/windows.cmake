# The unit tests on Windows: every module whose tests need no Linux peer (Avahi, a D-Bus session,
# PulseAudio), plus the Windows-only tests. The cross-build runs them under Wine (tests/windows/run.sh,
# `make test-windows`), which leaves out the suites that need python3 and openssl (the stand-in
# cloudflared and the local HTTPS server); CTest is not used there.
if(VYREL_MINGW_CROSS)
  # GoogleTest from the sources of Debian's googletest package, built with the cross compiler.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
  set(GTEST_TARGETS gtest gtest_main)
else()
  find_package(GTest CONFIG REQUIRED)
  set(GTEST_TARGETS GTest::gtest GTest::gtest_main)
endif()

set(WINDOWS_UNIT_TESTS
  cli config log multipart header_params limits naming network file_receiver work_area uuid platform platform_windows download tunnel sha256 utf8
  upload_session_store single_instance unique_names byte_range text_store outbox peer_rate)
set(UNIT_TEST_SOURCES)
foreach(module ${WINDOWS_UNIT_TESTS})
  list(APPEND UNIT_TEST_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/unit/${module}_test.cpp)
endforeach()

add_executable(vyrel_unit_tests ${UNIT_TEST_SOURCES})
target_link_libraries(vyrel_unit_tests PRIVATE vyrel_core ${GTEST_TARGETS})
if(VYREL_MINGW_CROSS)
  target_compile_definitions(vyrel_unit_tests PRIVATE VYREL_TEST_DATA_DIR="Z:${CMAKE_CURRENT_SOURCE_DIR}/data")
  target_link_options(vyrel_unit_tests PRIVATE -static)
else()
  target_compile_definitions(vyrel_unit_tests PRIVATE VYREL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
endif()

# The desktop test's Win32 view of the program's window (its title, client size, closing it).
if(VYREL_MINGW_CROSS)
  add_executable(window_probe windows/window_probe.cpp)
  target_compile_options(window_probe PRIVATE -municode)
  target_link_options(window_probe PRIVATE -municode -static)
endif()
