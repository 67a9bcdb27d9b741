# One library target per folder. Sources are found by name so that adding a
# component is adding its files: `name.h`, `name.cpp`, `name_test.cpp`.
# Platform files end in `_linux.cpp` or `_win32.cpp` (tests: `_linux_test.cpp`,
# `_win32_test.cpp`); only this OS's are built.

set(OSKEL_PLATFORM_SUFFIX linux)
if(WIN32)
  set(OSKEL_PLATFORM_SUFFIX win32)
endif()

function(oskel_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
    -Wno-missing-field-initializers)
  if(OSKEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# oskel_build_paths(<target> <NAME> <path> [<NAME> <path>...])
# Gives <target>'s sources each path as the macro <NAME>, a `const char*` (a
# generator expression such as $<TARGET_FILE:...> is allowed). The paths are
# not compile definitions: every clone has its own, and a definition would
# make every compile command of the target differ between clones, so that a
# fresh clone could take none of its objects from the compiler cache. Each
# target gets a forced header that names the macros (the same in every clone)
# and one library of the build holds the values; oskel_write_build_paths(),
# called once at the end of the top CMakeLists.txt, writes both.
function(oskel_build_paths target)
  get_property(known TARGET ${target} PROPERTY OSKEL_BUILD_PATH_NAMES SET)
  if(NOT known)
    set_property(GLOBAL APPEND PROPERTY OSKEL_BUILD_PATH_TARGETS ${target})
    target_compile_options(${target} PRIVATE -include "${CMAKE_BINARY_DIR}/build_paths/${target}.h")
    target_link_libraries(${target} PRIVATE oskel_build_paths)
    set_property(TARGET ${target} PROPERTY OSKEL_BUILD_PATH_NAMES)
  endif()
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name value)
    set_property(TARGET ${target} APPEND PROPERTY OSKEL_BUILD_PATH_NAMES ${name})
    set_property(TARGET ${target} PROPERTY "OSKEL_BUILD_PATH_${name}" "${value}")
  endwhile()
endfunction()

function(oskel_write_build_paths)
  get_property(targets GLOBAL PROPERTY OSKEL_BUILD_PATH_TARGETS)
  set(values "// Written by the build: the paths of this build folder that programs find\n// through oskel_build_paths() in CMake.\n")
  foreach(target IN LISTS targets)
    string(MAKE_C_IDENTIFIER "${target}" id)
    get_property(names TARGET ${target} PROPERTY OSKEL_BUILD_PATH_NAMES)
    set(header "// Written by the build: the paths ${target} is given (values in oskel_build_paths).\n#pragma once\n")
    foreach(name IN LISTS names)
      get_property(value TARGET ${target} PROPERTY "OSKEL_BUILD_PATH_${name}")
      string(APPEND header "extern \"C\" const char oskel_path_${id}_${name}[];\n#define ${name} oskel_path_${id}_${name}\n")
      string(APPEND values "extern \"C\" const char oskel_path_${id}_${name}[];\nconst char oskel_path_${id}_${name}[] = \"${value}\";\n")
    endforeach()
    file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/build_paths/${target}.h" CONTENT "${header}")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/build_paths/oskel_build_paths.cpp" CONTENT "${values}")
  add_library(oskel_build_paths STATIC "${CMAKE_BINARY_DIR}/build_paths/oskel_build_paths.cpp")
endfunction()

# The test programs' precompiled header: GoogleTest and the standard headers
# the tests use most, parsed once per build instead of in each of the
# hundreds of test sources. One target (made by oskel_test_pch_host(), in the
# top folder) builds it with the options every test program compiles with;
# scripts/ccache_compile sets the compiler cache's sloppiness for it.
function(oskel_test_pch_host)
  set(source "${CMAKE_BINARY_DIR}/test_pch/oskel_test_pch.cpp")
  file(GENERATE OUTPUT "${source}" CONTENT "// Written by the build: the host of the test programs' precompiled header.\n")
  add_library(oskel_test_pch OBJECT "${source}")
  target_link_libraries(oskel_test_pch PRIVATE GTest::gtest)
  oskel_warnings(oskel_test_pch)
  # The windowed libraries' tests compile with -pthread (which defines a
  # macro the header must agree with), so all of them do.
  target_compile_options(oskel_test_pch PRIVATE -pthread)
  target_precompile_headers(oskel_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <atomic> <chrono> <cmath> <cstdlib> <filesystem> <fstream>
    <functional> <limits> <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread>
    <vector>)
endfunction()

# oskel_test_program_pch(<target>): <target>, a test program, compiles with
# the test programs' precompiled header. The compiler takes it only as the
# first thing a source includes, before the build paths' header
# (oskel_build_paths()), so it goes first on the command line, which a
# reuse through target_precompile_headers() would not do. -Winvalid-pch (an
# error here) names any option of the target that makes the header unusable.
function(oskel_test_program_pch target)
  # GCC's way of finding a precompiled header (beside the forced one, .gch).
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(header "${CMAKE_BINARY_DIR}/CMakeFiles/oskel_test_pch.dir/cmake_pch.hxx")
  target_compile_options(${target} BEFORE PRIVATE -Winvalid-pch "SHELL:-include ${header}" -pthread)
  add_dependencies(${target} oskel_test_pch)
  get_target_property(sources ${target} SOURCES)
  set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS "${header}.gch")
endfunction()

function(oskel_collect_sources out_sources out_tests dir)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${dir}/*.cpp")
  # A sub-folder with a CMakeLists.txt of its own is a library of its own.
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
  set(nested_dirs)
  foreach(n IN LISTS nested)
    get_filename_component(nd "${n}" DIRECTORY)
    list(APPEND nested_dirs "${nd}/")
  endforeach()
  set(sources)
  set(tests)
  foreach(f IN LISTS all)
    get_filename_component(name "${f}" NAME_WE)
    set(inner FALSE)
    foreach(nd IN LISTS nested_dirs)
      string(FIND "${f}" "${nd}" at)
      if(at EQUAL 0)
        set(inner TRUE)
      endif()
    endforeach()
    if(inner OR f MATCHES "/testdata/")
      continue()
    elseif(name MATCHES "_(linux|win32)_test$" AND NOT name MATCHES "_${OSKEL_PLATFORM_SUFFIX}_test$")
      continue()
    elseif(name MATCHES "_test$")
      list(APPEND tests "${f}")
    elseif(name MATCHES "_test_program$")
      continue()
    elseif(name MATCHES "_(linux|win32)$" AND NOT name MATCHES "_${OSKEL_PLATFORM_SUFFIX}$")
      continue()
    else()
      list(APPEND sources "${f}")
    endif()
  endforeach()
  set(${out_sources} "${sources}" PARENT_SCOPE)
  set(${out_tests} "${tests}" PARENT_SCOPE)
endfunction()

# oskel_batch_sources(<target>): compiles <target>'s sources OSKEL_BATCH_SIZE
# at a time, each batch one generated source that includes its members, run
# at the end of the folder's CMakeLists.txt (so that the properties it sets
# on single sources are known). At -O0 most of a source's compile time is
# code for the templates and inline functions it uses, which a batch emits
# once. A batch includes its members by their path relative to its own
# folder in the build tree, so that another clone's build, in another folder,
# takes its objects from the compiler cache. Compiled alone: platform files (their system headers' macros must
# not reach portable code), sources with options or definitions of their
# own, generated ones, and those marked SKIP_UNITY_BUILD_INCLUSION (CMake's
# name for the same wish).
function(oskel_batch_sources target)
  get_target_property(sources ${target} SOURCES)
  set(kept)
  set(members)
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE)
    get_filename_component(name "${path}" NAME_WE)
    get_source_file_property(options "${path}" COMPILE_OPTIONS)
    get_source_file_property(definitions "${path}" COMPILE_DEFINITIONS)
    get_source_file_property(generated "${path}" GENERATED)
    get_source_file_property(alone "${path}" SKIP_UNITY_BUILD_INCLUSION)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE ours)
    if(NOT path MATCHES "\\.cpp$" OR name MATCHES "_(linux|win32)(_test)?$" OR options OR definitions
       OR generated OR alone OR NOT ours)
      list(APPEND kept "${source}")
    else()
      list(APPEND members "${path}")
    endif()
  endforeach()
  list(LENGTH members count)
  if(count LESS 2)
    return()
  endif()
  # Even batches: 9 sources at a size of 8 make two of 5 and 4, not 8 and 1.
  math(EXPR groups "(${count} + ${OSKEL_BATCH_SIZE} - 1) / ${OSKEL_BATCH_SIZE}")
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/${target}_batches")
  set(batches)
  math(EXPR last "${groups} - 1")
  foreach(index RANGE ${last})
    math(EXPR first "${index} * ${count} / ${groups}")
    math(EXPR length "(${index} + 1) * ${count} / ${groups} - ${first}")
    list(SUBLIST members ${first} ${length} batch)
    set(text "// Written by the build: a batch of ${target}'s sources compiled as one.\n")
    set(depends)
    foreach(member IN LISTS batch)
      file(RELATIVE_PATH relative "${folder}" "${member}")
      string(APPEND text "#include \"${relative}\"\n")
      get_source_file_property(member_depends "${member}" OBJECT_DEPENDS)
      if(member_depends)
        list(APPEND depends ${member_depends})
      endif()
    endforeach()
    set(file "${folder}/batch_${index}.cpp")
    # Written only when it changes, so that configuring again rebuilds nothing.
    file(CONFIGURE OUTPUT "${file}" CONTENT "${text}" @ONLY)
    # In a batch each member is an included file, and GCC warns of a class
    # there that holds a type of the file's anonymous namespace as it would
    # of a header's class, which other sources might see differently; only
    # this batch sees these classes.
    set(options -Wno-subobject-linkage)
    if(WIN32)
      # A batch's COMDAT sections outnumber what a plain COFF object holds.
      list(APPEND options -Wa,-mbig-obj)
    endif()
    set_property(SOURCE "${file}" PROPERTY COMPILE_OPTIONS ${options})
    if(depends)
      list(REMOVE_DUPLICATES depends)
      set_property(SOURCE "${file}" APPEND PROPERTY OBJECT_DEPENDS ${depends})
    endif()
    list(APPEND batches "${file}")
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batches})
endfunction()

function(oskel_batch_sources_later target)
  if(OSKEL_BATCH_SIZE GREATER 1)
    # A deferred call's arguments are read when it runs: give it the name now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL oskel_batch_sources [[${target}]])")
  endif()
endfunction()

# oskel_library(<target> DEPS <libs...> [TEST_DEPS <libs...>]
#               [WINDOWS_TESTS_PENDING <why>] [WINDOWS_TEST_SHARDS <n>])
# Builds the folder's sources into <target> and its *_test.cpp files into
# <target>_tests, registered with CTest. Each *_test_program.cpp becomes a small
# program of its own that the tests start as another process; the tests find
# it in OSKEL_TEST_PROGRAM_DIR. WINDOWS_TESTS_PENDING: the library builds for
# Windows but its tests do not run there yet, for the reason given.
# WINDOWS_TEST_SHARDS: the WINDOWS_SHARDS of oskel_register_tests().
function(oskel_library target)
  cmake_parse_arguments(ARG "" "WINDOWS_TESTS_PENDING;WINDOWS_TEST_SHARDS" "DEPS;TEST_DEPS" ${ARGN})
  oskel_collect_sources(sources tests "${CMAKE_CURRENT_SOURCE_DIR}")
  if(WIN32 AND ARG_WINDOWS_TESTS_PENDING)
    set(tests)
  endif()
  file(GLOB_RECURSE programs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test_program.cpp")
  # Programs of another platform (`*_linux_test_program.cpp`) are left out.
  list(FILTER programs EXCLUDE REGEX "_(linux|win32)_test_program\\.cpp$")
  file(GLOB_RECURSE platform_programs CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*_${OSKEL_PLATFORM_SUFFIX}_test_program.cpp")
  list(APPEND programs ${platform_programs})
  set(kind STATIC)
  if(OSKEL_SHARED_LIBRARIES AND NOT WIN32)
    set(kind SHARED)
  endif()
  add_library(${target} ${kind} ${sources})
  oskel_batch_sources_later(${target})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  oskel_warnings(${target})
  # A library that draws (cairo, pango, or a library that does) makes its
  # test programs windowed ones: on Windows they need the text stack's DLLs
  # and fonts beside them.
  set(windowed FALSE)
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^PkgConfig::(CAIRO|PANGOCAIRO)$")
      set(windowed TRUE)
    elseif(TARGET ${dep})
      get_target_property(dep_windowed ${dep} OSKEL_WINDOWED)
      if(dep_windowed)
        set(windowed TRUE)
      endif()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES OSKEL_WINDOWED ${windowed})
  if(OSKEL_BUILD_TESTS AND tests)
    add_executable(${target}_tests ${tests})
    oskel_batch_sources_later(${target}_tests)
    if(windowed)
      oskel_windowed_program_files(${target}_tests)
    endif()
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    oskel_test_program_pch(${target}_tests)
    oskel_build_paths(${target}_tests OSKEL_TESTDATA_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    oskel_warnings(${target}_tests)
    foreach(program IN LISTS programs)
      get_filename_component(program_name "${program}" NAME_WE)
      add_executable(${program_name} "${program}")
      target_link_libraries(${program_name} PRIVATE ${target})
      set_target_properties(${program_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
      if(windowed)
        oskel_windowed_program_files(${program_name})
      endif()
      oskel_warnings(${program_name})
      add_dependencies(${target}_tests ${program_name})
    endforeach()
    oskel_build_paths(${target}_tests OSKEL_TEST_PROGRAM_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    oskel_register_tests(${target}_tests WINDOWS_SHARDS "${ARG_WINDOWS_TEST_SHARDS}")
  endif()
endfunction()

# oskel_versioned_test_program(<target> <main source> <library>)
# A test copy of a program with a version, as a release has, that is still a
# test build (it trusts the tests' key under a test state root): for the
# rules that only a release keeps. Windowed on Windows, beside the programs.
function(oskel_versioned_test_program target main library)
  set(version "${CMAKE_BINARY_DIR}/versioned_programs/${target}.cpp")
  file(GENERATE OUTPUT "${version}" CONTENT
    "// Written by the build: the version of a versioned test program.\nextern \"C\" const char* oskel_program_version() { return \"9.8.7\"; }\nextern \"C\" bool oskel_program_test_build() { return true; }\n")
  add_executable(${target} "${main}" "${version}")
  target_link_libraries(${target} PRIVATE ${library})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
  if(WIN32)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
  endif()
  oskel_warnings(${target})
endfunction()

# Windows has no zone database the date library can read: each program finds
# one in the "tzdata" folder beside it, copied from the dependency prefix
# (scripts/windows_deps).
function(oskel_program_files target)
  if(WIN32)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" "-DFROM=${OSKEL_WINDOWS_DEPS}/share/tzdata"
        "-DTO=$<TARGET_FILE_DIR:${target}>/tzdata" -P "${PROJECT_SOURCE_DIR}/cmake/link_files.cmake"
      VERBATIM)
  endif()
endfunction()

# Stamps the build's version (OSKEL_VERSION) into a Windows program's version
# resource, which Explorer shows and the installer's users read; a
# development build says so there with the numbers 0.0.0.0.
function(oskel_version_resource target)
  if(NOT WIN32)
    return()
  endif()
  set(product "development build")
  set(file_version "0.0.0.0")
  set(numbers "0,0,0,0")
  if(OSKEL_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    set(product "${OSKEL_VERSION}")
    set(file_version "${OSKEL_VERSION}.0")
    set(numbers "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(rc "${CMAKE_BINARY_DIR}/version_resources/${target}.rc")
  file(CONFIGURE OUTPUT "${rc}" CONTENT [=[
// Written by the build: the version resource of @name@.exe.
#include <winver.h>
VS_VERSION_INFO VERSIONINFO
FILEVERSION @numbers@
PRODUCTVERSION @numbers@
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_APP
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "Tamvor"
      VALUE "FileDescription", "@name@"
      VALUE "FileVersion", "@file_version@"
      VALUE "InternalName", "@name@"
      VALUE "OriginalFilename", "@name@.exe"
      VALUE "ProductName", "Oskel"
      VALUE "ProductVersion", "@product@"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
]=] @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()

# Gives a windowed Windows program its icon (the build's "Oskel.ico",
# drawn by rig/icon_build) and its application manifest: the per-monitor
# DPI awareness (v2) the island's layout counts with, no elevation, Windows
# 10 and later as the supported systems, and version 6 of the common
# controls (the message boxes and dialogs the programs show).
function(oskel_icon_and_manifest target)
  if(NOT WIN32)
    return()
  endif()
  set(manifest "${CMAKE_BINARY_DIR}/program_resources/${target}.manifest")
  file(CONFIGURE OUTPUT "${manifest}" CONTENT [=[
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <!-- Windows 10 and Windows 11 -->
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
    </application>
  </compatibility>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>
      <dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>
    </windowsSettings>
  </application>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
]=] @ONLY)
  set(rc "${CMAKE_BINARY_DIR}/program_resources/${target}.rc")
  file(CONFIGURE OUTPUT "${rc}" CONTENT [=[
// Written by the build: the icon and the application manifest of @target@.exe.
#include <winuser.h>
1 ICON "@OSKEL_ICON_FILE@"
CREATEPROCESS_MANIFEST_RESOURCE_ID RT_MANIFEST "@manifest@"
]=] @ONLY)
  set_source_files_properties("${rc}" TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS
    "${OSKEL_ICON_FILE};${manifest}")
  target_sources(${target} PRIVATE "${rc}")
  add_dependencies(${target} oskel_icon)
endfunction()

# A Windows program that shows windows or text (cairo, pango, GTK 4) finds
# the DLLs of those libraries and the "fonts" folder (with its fonts.conf)
# beside it, copied from the windowed libraries' prefix
# (scripts/windows_deps), as they ship.
function(oskel_windowed_program_files target)
  if(WIN32)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND "${CMAKE_COMMAND}" "-DFROM=${OSKEL_WINDOWS_WINDOWED_DEPS}/share/oskel/dlls"
        "-DTO=$<TARGET_FILE_DIR:${target}>" -P "${PROJECT_SOURCE_DIR}/cmake/link_files.cmake"
      COMMAND "${CMAKE_COMMAND}" "-DFROM=${OSKEL_WINDOWS_WINDOWED_DEPS}/share/oskel/fonts"
        "-DTO=$<TARGET_FILE_DIR:${target}>/fonts" -P "${PROJECT_SOURCE_DIR}/cmake/link_files.cmake"
      VERBATIM)
  endif()
endfunction()

# Registers a test program with CTest. Natively each test is a CTest test of
# its own. A cross-built program runs under the emulator, whose start-up
# costs seconds: it runs once as one CTest test, without the tests listed in
# cmake/windows_pending_tests.txt (tests of this platform not yet ported).
# WINDOWS_SHARDS <n>: there it runs as n CTest tests instead, each with every
# n-th of its tests (GoogleTest's shards, named <program>.shard<i>), for a
# program whose tests together take minutes under Wine: one run of it all
# would come near the emulator's time limit on a busy machine, and the
# shards run side by side.
function(oskel_register_tests program)
  cmake_parse_arguments(ARG "RUN_SERIAL" "WINDOWS_SHARDS" "" ${ARGN})
  oskel_program_files(${program})
  if(CMAKE_CROSSCOMPILING)
    set(pending_list "${PROJECT_SOURCE_DIR}/cmake/windows_pending_tests.txt")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${pending_list}")
    file(STRINGS "${pending_list}" pending REGEX "^[^#]")
    set(excluded)
    foreach(line IN LISTS pending)
      string(REGEX REPLACE "[ \t].*$" "" name "${line}")
      list(APPEND excluded "${name}")
    endforeach()
    set(filter_argument)
    if(excluded)
      list(JOIN excluded ":" filter)
      set(filter_argument "--gtest_filter=-${filter}")
    endif()
    if(NOT ARG_WINDOWS_SHARDS OR ARG_WINDOWS_SHARDS LESS 2)
      add_test(NAME ${program} COMMAND ${program} ${filter_argument} --gtest_brief=1)
      set_tests_properties(${program} PROPERTIES RUN_SERIAL ${ARG_RUN_SERIAL})
      return()
    endif()
    math(EXPR last "${ARG_WINDOWS_SHARDS} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${program}.shard${index} COMMAND ${program} ${filter_argument} --gtest_brief=1)
      set_tests_properties(${program}.shard${index} PROPERTIES RUN_SERIAL ${ARG_RUN_SERIAL}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_WINDOWS_SHARDS};GTEST_SHARD_INDEX=${index}")
    endforeach()
  else()
    gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60
      PROPERTIES RUN_SERIAL ${ARG_RUN_SERIAL}
        ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1")
  endif()
endfunction()

# Lets <target>'s tests start the access layer's stand-in agent program
# (engine/core/access/agent_stand_in_test_program.cpp), which they find in
# OSKEL_AGENT_STAND_IN.
function(oskel_tests_use_agent_stand_in target)
  if(TARGET ${target})
    add_dependencies(${target} agent_stand_in_test_program)
    oskel_build_paths(${target} OSKEL_AGENT_STAND_IN "$<TARGET_FILE:agent_stand_in_test_program>")
  endif()
endfunction()
