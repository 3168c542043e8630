# Helpers shared by every component.

# Warnings on, and as errors, for our own code only.
function(suite_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # g++ 12 at -O3 reports overlapping copies inside std::string that cannot
  # happen (GCC bug 105329) in any test that joins strings; the Debug builds
  # keep the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
     AND CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
endfunction()

# Our static libraries and test programs compile as unity (jumbo) batches:
# most of a file's compile time goes to the headers it shares with its
# neighbours (the standard library, GoogleTest, windows.h). Batches of
# SUITE_UNITY_BATCH files keep a two-core build busy on both cores and keep
# a one-file change from recompiling a whole library. A file that cannot
# share a batch is listed in UnitySkip.cmake and compiles alone;
# -DSUITE_UNITY=OFF compiles every file alone, which shows a file that
# leans on a neighbour's includes.
option(SUITE_UNITY "Compile libraries and test programs in unity batches" ON)
set(SUITE_UNITY_BATCH 8 CACHE STRING "Source files per unity batch")
include(${CMAKE_CURRENT_LIST_DIR}/UnitySkip.cmake)
function(suite_unity target)
  # At the end of the folder, when target_sources has added the rest.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL suite_unity_skip [[${target}]])")
  if(NOT SUITE_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                        UNITY_BUILD_BATCH_SIZE ${SUITE_UNITY_BATCH})
  # A type of one file's anonymous namespace is, in a batch, one of an
  # included file: GCC's warning about it means nothing there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endfunction()
function(suite_unity_skip target)
  # winsock2.h must come before windows.h: in a batch that one file takes
  # through a header, a neighbour's windows.h may already be in.
  if(target IN_LIST SUITE_UNITY_WINSOCK_FIRST AND SUITE_WIN32)
    set_property(TARGET ${target} PROPERTY UNITY_BUILD_CODE_BEFORE_INCLUDE "#include <winsock2.h>")
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE abs)
    cmake_path(RELATIVE_PATH abs BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE rel)
    if(rel IN_LIST SUITE_UNITY_SKIP)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    if(rel IN_LIST SUITE_WINDOWS_PCH_SKIP)
      set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# suite_library(NAME SOURCES... [PUBLIC_LIBS libs...] [INCLUDE dir])
# A static library; its folder's include/ (or the folder) is public.
function(suite_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  suite_warnings(${name})
  suite_unity(${name})
  suite_windows_pch(${name})
  if(A_INCLUDES)
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
  elseif(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/include")
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  else()
    target_include_directories(${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# suite_test(NAME LABEL label SOURCES... [LIBS libs...] [OPTIMIZED])
# One GoogleTest executable is ONE CTest test: under Wine each process costs
# time, so cases are not split into processes. Under the win32 preset CTest
# runs it through tools/wine-run (the crosscompiling emulator).
function(suite_test name)
  cmake_parse_arguments(A "OPTIMIZED" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  if(A_OPTIMIZED AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    # A test whose own code does the heavy work (measures every picture)
    # keeps the build's optimisation, and so cannot share the -O0 header.
    suite_warnings(${name})
    suite_unity(${name})
  else()
    suite_test_flags(${name})
    suite_test_pch(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main)
  if(WIN32)
    target_sources(${name} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/test_output_unbuffered.cpp")
  endif()
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_link_options(${name} PRIVATE -Wl,--strip-debug)
  endif()
  target_compile_definitions(${name} PRIVATE
    SUITE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SUITE_TABLES_DIR="${SUITE_TABLES_DIR}"
    SUITE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(NOT A_LABEL)
    set(A_LABEL misc)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT})
  if(NOT WIN32)
    # Scratch files in the build tree, not left in the machine's /tmp.
    set(scratch "${CMAKE_CURRENT_BINARY_DIR}/${name}.tmp")
    file(MAKE_DIRECTORY "${scratch}")
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "TEST_TMPDIR=${scratch}/")
  endif()
endfunction()

# The flags of a test program and of what it shares with the others.
# Test programs are built for a quick build, not for speed or a debugger
# (the code under test keeps its build type's flags): at -O2 -g a test
# file's expanded assertions cost two to three times as long to compile.
# The Debug build keeps its debug information for the sanitizers' reports.
function(suite_test_flags target)
  suite_warnings(${target})
  suite_unity(${target})
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -Og -g0)
  else()
    target_compile_options(${target} PRIVATE -O0)
  endif()
  if(SUITE_TEST_PCH)
    suite_pch_ccache(${target})
  endif()
endfunction()

# The test programs share one precompiled header per build: GoogleTest and
# the standard headers most tests include, built once by suite_test_pch
# with the test programs' flags. The portable folders' tests include no
# Windows header, and their header has none; the Windows folders' tests
# share one that has the Windows headers before the rest.
option(SUITE_TEST_PCH "Test programs share a precompiled header" ON)
function(suite_test_pch target)
  if(NOT SUITE_TEST_PCH)
    return()
  endif()
  if(NOT TARGET suite_test_pch)
    # A C file too: REUSE_FROM wants a header for each language of a test
    # (a test's C sources, widl's interface ids, take an empty one).
    add_library(suite_test_pch OBJECT "${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp" "${CMAKE_SOURCE_DIR}/cmake/test_pch.c")
    suite_test_flags(suite_test_pch)
    target_link_libraries(suite_test_pch PRIVATE GTest::gmock GTest::gtest)
    target_precompile_headers(suite_test_pch PRIVATE "${CMAKE_SOURCE_DIR}/cmake/test_pch.h")
  endif()
  # The Windows folders' test programs take the Windows headers too.
  if(SUITE_WINDOWS_FOLDER AND SUITE_WINDOWS_PCH)
    if(NOT TARGET suite_test_windows_pch)
      add_library(suite_test_windows_pch OBJECT "${CMAKE_SOURCE_DIR}/cmake/test_pch.cpp" "${CMAKE_SOURCE_DIR}/cmake/test_pch.c")
      suite_test_flags(suite_test_windows_pch)
      target_link_libraries(suite_test_windows_pch PRIVATE GTest::gmock GTest::gtest)
      target_precompile_headers(suite_test_windows_pch PRIVATE
        "${CMAKE_SOURCE_DIR}/cmake/windows_pch.h" "${CMAKE_SOURCE_DIR}/cmake/test_pch.h")
    endif()
    target_precompile_headers(${target} REUSE_FROM suite_test_windows_pch)
  else()
    target_precompile_headers(${target} REUSE_FROM suite_test_pch)
  endif()
endfunction()

# The libraries of the Windows folders (SUITE_WINDOWS_FOLDER) share one
# precompiled header of the Windows headers: parsing them took half of the
# compile time of a batch that includes them. A file that sets one of their
# options before including them compiles without it (UnitySkip.cmake).
option(SUITE_WINDOWS_PCH "Windows folders share a precompiled header of the Windows headers" ON)
function(suite_windows_pch target)
  if(NOT SUITE_WINDOWS_FOLDER OR NOT SUITE_WINDOWS_PCH)
    return()
  endif()
  if(NOT TARGET suite_windows_pch)
    add_library(suite_windows_pch OBJECT "${CMAKE_SOURCE_DIR}/cmake/windows_pch.cpp" "${CMAKE_SOURCE_DIR}/cmake/windows_pch.c")
    suite_warnings(suite_windows_pch)
    target_precompile_headers(suite_windows_pch PRIVATE "${CMAKE_SOURCE_DIR}/cmake/windows_pch.h")
  endif()
  target_precompile_headers(${target} REUSE_FROM suite_windows_pch)
  suite_pch_ccache(${target})
endfunction()

# ccache caches what uses a precompiled header only when told that the
# header's macros and time stamps may be taken as they are.
function(suite_pch_ccache target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_target_properties(${target} PROPERTIES
      C_COMPILER_LAUNCHER "env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_C_COMPILER_LAUNCHER}"
      CXX_COMPILER_LAUNCHER "env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# suite_bench(NAME SOURCES... [LIBS libs...]): Google Benchmark, native-bench only.
function(suite_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT SUITE_BENCH)
    return()
  endif()
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# suite_exclude_from_all(DIR KIND): takes the targets of a kind under DIR
# out of the default build; they still build when named. KIND tests: the
# test programs (whatever links GoogleTest, and the tests' precompiled
# headers); KIND timing: the timing programs (built from a bench/ folder),
# which a person runs by hand.
function(suite_exclude_from_all dir kind)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(libs ${target} LINK_LIBRARIES)
    get_target_property(type ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    if((kind STREQUAL "tests" AND (target MATCHES "^suite_test(_windows)?_pch$" OR libs MATCHES "GTest::")) OR
       (kind STREQUAL "timing" AND type STREQUAL "EXECUTABLE" AND sources MATCHES "(^|;|/)bench/"))
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    suite_exclude_from_all("${sub}" ${kind})
  endforeach()
endfunction()

# suite_dll_exports(TARGET [PRIVATE] SYMBOLS Name@bytes...)
# Writes the module-definition file of a DLL so that its exported names are
# undecorated on both Windows targets: a stdcall function is Name@bytes on
# i686 only. PRIVATE keeps the names out of the import library, as COM's
# four entry points must be.
function(suite_dll_exports target)
  cmake_parse_arguments(A "PRIVATE" "" "SYMBOLS" ${ARGN})
  get_target_property(out ${target} OUTPUT_NAME)
  if(NOT out)
    set(out ${target})
  endif()
  set(text "LIBRARY ${out}.dll\nEXPORTS\n")
  foreach(sym IN LISTS A_SYMBOLS)
    string(REGEX REPLACE "@[0-9]+$" "" plain "${sym}")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND NOT plain STREQUAL sym)
      string(APPEND text "  ${plain} = ${sym}")
    else()
      string(APPEND text "  ${plain}")
    endif()
    if(A_PRIVATE)
      string(APPEND text " PRIVATE")
    endif()
    string(APPEND text "\n")
  endforeach()
  set(def "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
  file(GENERATE OUTPUT "${def}" CONTENT "${text}")
  target_sources(${target} PRIVATE "${def}")
endfunction()

# A Wine GUI test in a prefix of its own (`prefix`, on a display of its
# own) whose windows are unmanaged: Xvfb runs no window manager, and Wine
# waits two seconds for one each time a managed window hides (every closed
# dialog, message box or host). The prefix is set by a step before the test.
function(suite_unmanaged_wine_test test prefix label)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(arch win32)
  else()
    set(arch win64)
  endif()
  add_test(NAME ${test}_prefix
    COMMAND "${CMAKE_SOURCE_DIR}/tools/wine-run" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f)
  set_tests_properties(${test}_prefix PROPERTIES LABELS ${label} TIMEOUT 120 FIXTURES_SETUP ${test}_prefix
    ENVIRONMENT "SUITE_WINEPREFIX=${prefix};WINE_RUN_ARCH=${arch}")
  set_tests_properties(${test} PROPERTIES FIXTURES_REQUIRED ${test}_prefix
    ENVIRONMENT "SUITE_WINEPREFIX=${prefix};SUITE_OWN_DISPLAY=1")
endfunction()

# suite_help(PROGRAM PROJECT): the HTML help project PROJECT (an .hhp file
# with its pages beside it) compiled by chmcmd into the compiled help file
# that the project names, in the folder where PROGRAM is built, where the
# program looks for it. Windows builds only.
function(suite_help program project)
  find_program(SUITE_CHMCMD chmcmd)
  if(NOT SUITE_CHMCMD)
    message(FATAL_ERROR "chmcmd (fp-utils) is missing: run tools/setup")
  endif()
  get_filename_component(dir "${project}" DIRECTORY)
  file(STRINGS "${project}" compiled REGEX "^Compiled file=")
  string(REPLACE "Compiled file=" "" name "${compiled}")
  file(GLOB pages CONFIGURE_DEPENDS "${dir}/*.html" "${dir}/*.hhc")
  get_target_property(folder ${program} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT folder)
    set(folder "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  # chmcmd writes the file in its working folder and reads the pages beside
  # the project; a file it could not find is left out with a warning only.
  add_custom_command(OUTPUT "${folder}/${name}"
    COMMAND "${SUITE_CHMCMD}" "${project}"
    WORKING_DIRECTORY "${folder}"
    DEPENDS "${project}" ${pages}
    COMMENT "Compiling ${name}")
  add_custom_target(${program}_help DEPENDS "${folder}/${name}")
  add_dependencies(${program} ${program}_help)
  # The file read back by an independent reader against the pages.
  add_test(NAME ${program}_help_file
    COMMAND python3 "${CMAKE_SOURCE_DIR}/tools/help_check.py" "${folder}/${name}" "${project}")
  set_tests_properties(${program}_help_file PROPERTIES LABELS help)
endfunction()

# suite_fuzz(NAME LABEL label SOURCES... LIBS... CORPUS dir [MAX_LEN bytes]
#            [INCLUDES dirs...])
# A fuzz target (LLVMFuzzerTestOneInput) and its seed corpus, a folder of
# small real inputs. With SUITE_FUZZ (clang; tools/fuzz) it is a libFuzzer
# program, listed in fuzz-targets/ of the build tree for tools/fuzz. In any
# other native build it is a plain program that runs each seed once, as a
# CTest test, so the target keeps compiling and its seeds keep passing. The
# Windows builds and a build without tests (the benchmarks' own) leave it out.
function(suite_fuzz name)
  cmake_parse_arguments(A "" "LABEL;CORPUS;MAX_LEN" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(SUITE_WIN32 OR NOT SUITE_BUILD_TESTS)
    return()
  endif()
  cmake_path(ABSOLUTE_PATH A_CORPUS BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  add_executable(${name} ${A_SOURCES} ${A_UNPARSED_ARGUMENTS})
  suite_warnings(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  list(TRANSFORM A_INCLUDES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/" REGEX "^[^/]")
  target_include_directories(${name} PRIVATE ${A_INCLUDES} "${CMAKE_SOURCE_DIR}/cmake")
  target_compile_definitions(${name} PRIVATE SUITE_TABLES_DIR="${SUITE_TABLES_DIR}")
  if(SUITE_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    if(NOT A_MAX_LEN)
      set(A_MAX_LEN 4096)
    endif()
    file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzz-targets/${name}"
         CONTENT "$<TARGET_FILE:${name}>\n${A_CORPUS}\n${A_MAX_LEN}\n")
    return()
  endif()
  if(NOT TARGET suite_fuzz_corpus_main)
    add_library(suite_fuzz_corpus_main OBJECT "${CMAKE_SOURCE_DIR}/cmake/fuzz_corpus_main.cpp")
    suite_warnings(suite_fuzz_corpus_main)
  endif()
  target_sources(${name} PRIVATE $<TARGET_OBJECTS:suite_fuzz_corpus_main>)
  add_test(NAME ${name} COMMAND ${name} "${A_CORPUS}")
  if(NOT A_LABEL)
    set(A_LABEL misc)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABEL};fuzz" TIMEOUT 300)
endfunction()
