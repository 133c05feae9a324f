# Warnings that every target of the project is built with, tests included.
function(chunkveil_target_options target)
  set(options -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror
    # Source locations in diagnostics are relative to the project root.
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  # C++ only: a program's Windows resource script goes to windres, which takes none of them.
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${options}>")
endfunction()

# A GoogleTest executable from the given sources, registered with CTest; PROPERTIES are further
# CTest properties of each of its tests (LABELS large, RUN_SERIAL TRUE, ...).
# Usage: chunkveil_add_test(NAME name SOURCES ... LIBS ... [PROPERTIES name value ...])
function(chunkveil_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  chunkveil_target_options(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  # Listing the tests runs the executable, on a cross build through the emulator (wine), whose
  # first start on a machine takes several seconds.
  # Every test has a time limit, so that a hung program (under wine, say) fails its test instead
  # of holding the whole run; a test's own TIMEOUT in PROPERTIES takes precedence.
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 600 ${T_PROPERTIES})
endfunction()

# What both programs are linked with; on Windows also their manifest and version resource
# (platform/windows/), with DESCRIPTION as the file description.
# Usage: chunkveil_program_options(target DESCRIPTION "text")
function(chunkveil_program_options target)
  cmake_parse_arguments(P "" "DESCRIPTION" "" ${ARGN})
  # The programs' own operator new and delete, which no library carries.
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/program_allocator.cpp)
  # The C++ runtime linked in: loading the shared libstdc++ is a large part of the start of a
  # process, which is the whole cost of a run on a small image.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  if(WIN32)
    # The entry point is wmain, which receives the wide (UTF-16) command line.
    target_link_options(${target} PRIVATE -municode)
    set(CHUNKVEIL_PROGRAM ${target})
    set(CHUNKVEIL_DESCRIPTION "${P_DESCRIPTION}")
    set(CHUNKVEIL_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${PROJECT_SOURCE_DIR}/platform/windows/program.manifest.in
      ${CHUNKVEIL_MANIFEST} @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/platform/windows/program.rc.in
      ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  endif()
endfunction()
