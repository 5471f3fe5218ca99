# Shared build helpers. New folders join the build by holding a CMakeLists.txt;
# their parents add every such subfolder, so no central list needs editing.

# Adds every immediate subfolder of DIR (relative to the current source folder)
# that holds a CMakeLists.txt, in name order.
function(sv_add_subdirectories dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Adds every folder below DIR that holds a CMakeLists.txt, at any depth, in
# name order. A CMakeLists.txt never adds its own subfolders: discovery does.
function(sv_add_subdirectories_recursive dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child})
    if(IS_DIRECTORY ${path})
      if(EXISTS ${path}/CMakeLists.txt)
        add_subdirectory(${dir}/${child})
      endif()
      sv_add_subdirectories_recursive(${dir}/${child})
    endif()
  endforeach()
endfunction()

# Warnings for our own code; third-party headers come in as system includes.
function(sv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  # g++ takes each source of a unity batch for an included header and warns
  # that a coroutine frame holding a file-local type might differ between the
  # files including it; a batch's sources are included once, by it alone.
  get_target_property(unity ${target} UNITY_BUILD)
  if(unity)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Forces the functions collected in the global property PROPERTY into TARGET:
# exports and entries are called from outside, so the linker would otherwise
# leave their objects out of the static libraries.
function(sv_keep_exports target property)
  get_property(symbols GLOBAL PROPERTY ${property})
  foreach(symbol IN LISTS symbols)
    target_link_options(${target} PRIVATE "-Wl,--undefined=${symbol}")
  endforeach()
endfunction()

# Puts only the functions collected in PROPERTY into TARGET's dynamic symbol
# table (the other side finds them by name), and links only the shared
# libraries TARGET uses, so the loader maps and binds no more than it needs
# before the first frame. An executable gets a dynamic list (instead of
# ENABLE_EXPORTS, which exports every visible symbol), a module a version
# script that makes everything else local.
function(sv_export_only target property)
  get_property(symbols GLOBAL PROPERTY ${property})
  get_target_property(type ${target} TYPE)
  set(list "")
  foreach(symbol IN LISTS symbols)
    string(APPEND list "  ${symbol};\n")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_exports.txt)
  if(type STREQUAL "EXECUTABLE")
    file(CONFIGURE OUTPUT ${file} CONTENT "{\n${list}};\n")
    target_link_options(${target} PRIVATE "-Wl,--dynamic-list=${file}")
  else()
    file(CONFIGURE OUTPUT ${file} CONTENT "{\n global:\n${list} local: *;\n};\n")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${file}")
  endif()
  target_link_options(${target} PRIVATE -Wl,--as-needed)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
endfunction()

# Links an executable like the host: every export kept and visible, so code
# under test finds the exports by name (dlsym) in the process. Given a test
# (sv_test), marks it so that it joins a test executable linked this way.
function(sv_link_like_host target)
  get_target_property(main ${target} SV_TEST_MAIN)
  if(main)
    set_property(TARGET ${target} PROPERTY SV_TEST_LIKE_HOST ON)
    return()
  endif()
  sv_keep_exports(${target} SV_HOST_EXPORTS)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# What every test suite compiles and links against. Call once, after the
# packages are found.
#
# Test code is compiled with -Og: the code under test keeps the build's own
# optimisation (it is in the libraries), while the suites themselves, which
# are mostly waiting and checking, compile in about half the time.
# SONVALE_TEST_PCH shares one precompiled header (tests/support/precompiled.h)
# among all suites, which must then compile with the same flags. It is off by
# default: it paid with two parallel compiles but cost more than it saved
# with eight, where the loads of the 240 MB header contend.
option(SONVALE_TEST_PCH "Share one precompiled header among the test suites" OFF)
function(sv_test_support)
  add_library(sv_test_base INTERFACE)
  target_include_directories(sv_test_base INTERFACE ${PROJECT_SOURCE_DIR})
  target_link_libraries(sv_test_base INTERFACE GTest::gtest GTest::gmock Qt6::Test Qt6::Widgets Qt6::Network
    QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json)
  target_compile_options(sv_test_base INTERFACE -Og)
  if(SONVALE_TEST_PCH)
    # Qt Test defines the folders of each target for QFINDTESTDATA, which no
    # suite uses; the per-target values would make every suite reject the
    # shared header. libpulse's flags define _REENTRANT (no effect with
    # today's C library), so every suite defines it.
    target_compile_options(sv_test_base INTERFACE -UQT_TESTCASE_BUILDDIR -UQT_TESTCASE_SOURCEDIR)
    target_compile_definitions(sv_test_base INTERFACE _REENTRANT)
    add_library(sv_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/precompiled.cpp)
    target_link_libraries(sv_test_pch PUBLIC sv_test_base)
    sv_warnings(sv_test_pch)
    target_precompile_headers(sv_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/precompiled.h)
  endif()
endfunction()

# A static library of the application component, linked into data/app.so and
# on its own by tests. EXPORTS names functions called from outside the module
# (the entry), which the module must keep.
function(sv_app_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;EXPORTS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  sv_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY SV_APP_LIBRARIES ${name})
  set_property(GLOBAL APPEND PROPERTY SV_APP_EXPORTS ${ARG_EXPORTS})
endfunction()

# A static library of the host program, linked into sonvale and into tests.
# EXPORTS names the ffi_* functions it defines, which sonvale must keep.
function(sv_host_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;EXPORTS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  sv_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY SV_HOST_LIBRARIES ${name})
  set_property(GLOBAL APPEND PROPERTY SV_HOST_EXPORTS ${ARG_EXPORTS})
endfunction()

# A GoogleTest suite registered with CTest. LABELS marks tests that need a
# service (for example "audio": each test process gets a private sound server,
# tests/support/sound_server.h).
# QT_MAIN gives the test a QApplication (offscreen) and an event loop to use.
#
# Compiling and linking the suites one by one is what costs most, so the
# suites are neither compiled nor linked alone: sv_test_executables puts the
# sources of all suites of one kind (main, linked like the host or not,
# labels) into one executable and compiles them in unity batches, across
# suites. File-local names in test files therefore have to be unique within
# their test executable. CTest runs every test case in its own process, as
# before, under its own GoogleTest name.
#
# NAME stays a target that is never built on its own: it carries what the
# suite needs (dependencies, compile definitions, build order), which its
# executable takes over. Definitions apply to the whole executable, so two
# suites of one executable must not give one macro different values.
function(sv_test name)
  cmake_parse_arguments(ARG "QT_MAIN" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} sv_test_base)
  if(ARG_QT_MAIN)
    set(main qt)
  else()
    set(main plain)
  endif()
  set_property(TARGET ${name} PROPERTY SV_TEST_MAIN ${main})
  set_property(TARGET ${name} PROPERTY SV_TEST_LABELS ${ARG_LABELS})
  set_property(GLOBAL APPEND PROPERTY SV_TESTS ${name})
endfunction()

# Gives the test executable GROUP the sources and needs of the suite SUITE.
function(sv_test_join group suite)
  get_target_property(dir ${suite} SOURCE_DIR)
  get_target_property(sources ${suite} SOURCES)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir})
    target_sources(${group} PRIVATE ${source})
  endforeach()
  get_target_property(libraries ${suite} LINK_LIBRARIES)
  target_link_libraries(${group} PRIVATE ${libraries})
  get_target_property(dependencies ${suite} MANUALLY_ADDED_DEPENDENCIES)
  if(dependencies)
    add_dependencies(${group} ${dependencies})
  endif()
  get_target_property(definitions ${suite} COMPILE_DEFINITIONS)
  if(NOT definitions)
    return()
  endif()
  foreach(definition IN LISTS definitions)
    string(REGEX REPLACE "=.*" "" macro "${definition}")
    get_property(known GLOBAL PROPERTY SV_TEST_DEFINITION_${group}_${macro} SET)
    get_property(earlier GLOBAL PROPERTY SV_TEST_DEFINITION_${group}_${macro})
    if(known AND NOT earlier STREQUAL definition)
      message(FATAL_ERROR "${suite} defines ${macro} unlike another suite of ${group}: "
        "\"${definition}\" and \"${earlier}\"")
    endif()
    set_property(GLOBAL PROPERTY SV_TEST_DEFINITION_${group}_${macro} "${definition}")
    if(NOT known)
      target_compile_definitions(${group} PRIVATE "${definition}")
    endif()
  endforeach()
endfunction()

# Builds the test executables (tests/sv_*_tests) from the suites declared so far
# and registers their cases with CTest. Call once, after every sv_test.
function(sv_test_executables)
  get_property(tests GLOBAL PROPERTY SV_TESTS)
  set(groups)
  foreach(test IN LISTS tests)
    get_target_property(main ${test} SV_TEST_MAIN)
    get_target_property(like_host ${test} SV_TEST_LIKE_HOST)
    get_target_property(labels ${test} SV_TEST_LABELS)
    set(group sv_${main})
    if(like_host)
      string(APPEND group _host)
    endif()
    if(labels)
      list(JOIN labels _ suffix)
      string(APPEND group _${suffix})
    endif()
    string(APPEND group _tests)
    list(APPEND groups ${group})
    list(APPEND members_${group} ${test})
    set(main_${group} ${main})
    set(like_host_${group} ${like_host})
    set(labels_${group} ${labels})
  endforeach()
  list(REMOVE_DUPLICATES groups)

  foreach(group IN LISTS groups)
    add_executable(${group})
    set_target_properties(${group} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
      UNITY_BUILD ${SONVALE_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE ${SONVALE_TEST_UNITY_BATCH_SIZE})
    foreach(suite IN LISTS members_${group})
      sv_test_join(${group} ${suite})
    endforeach()
    sv_warnings(${group})
    if(SONVALE_TEST_PCH)
      target_precompile_headers(${group} REUSE_FROM sv_test_pch)
      # The moc output of the tests is small: loading the header would cost more.
      set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${group}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${group} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    if("audio" IN_LIST labels_${group})
      # Whatever its main, a suite that needs sound gets a private server per process.
      set(main_lib sv_qt_sound_test_main)
    elseif(main_${group} STREQUAL qt)
      set(main_lib sv_qt_test_main)
    else()
      set(main_lib GTest::gtest_main)
    endif()
    # Every process a test starts ends with the test (tests/support/process_lifetime.cpp).
    target_link_libraries(${group} PRIVATE ${main_lib} sv_test_process_lifetime)
    if(like_host_${group})
      sv_keep_exports(${group} SV_HOST_EXPORTS)
      set_target_properties(${group} PROPERTIES ENABLE_EXPORTS ON)
    endif()
    # "long" tests run for minutes in real time (a ten-minute live session).
    # They start first (a high cost), so the suite's wall time is not their length added at the end.
    set(properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    if("long" IN_LIST labels_${group})
      list(APPEND properties TIMEOUT 1200 COST 100000)
    else()
      list(APPEND properties TIMEOUT 300)
    endif()
    gtest_discover_tests(${group} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    # Labels are set by a script of their own that CTest reads after the
    # discovered cases: passed among the discovery's properties, a list
    # loses its escaping on the way, and a case kept only its first label
    # (so the whole-program runs were never among the "audio" tests).
    # The hostile HTTP peers' cases (Bodies/Hostile…) are also labelled
    # "hostile_http", which scripts/test runs once more on a failure: how
    # far such a peer gets depends on a scheduling race in Qt's HTTP thread.
    set(group_labels "")
    if(labels_${group})
      set(group_labels "${labels_${group}}")
    endif()
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${group}_labels.cmake)
    file(WRITE ${label_script}
      "foreach(name IN LISTS ${group}_TESTS)\n"
      "  set(labels \"${group_labels}\")\n"
      "  if(name MATCHES \"^Bodies/Hostile\")\n"
      "    list(APPEND labels hostile_http)\n"
      "  endif()\n"
      "  if(labels)\n"
      "    set_tests_properties(\"\${name}\" PROPERTIES LABELS \"\${labels}\")\n"
      "  endif()\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endforeach()
endfunction()
