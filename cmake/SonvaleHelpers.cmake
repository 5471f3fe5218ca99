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

# Links a test executable like the host: every export kept and visible, so
# code under test finds the exports by name (dlsym) in the test process.
function(sv_link_like_host target)
  sv_keep_exports(${target} SV_HOST_EXPORTS)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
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

# A GoogleTest executable registered with CTest. LABELS marks tests that need a
# service (for example "audio" for the private PulseAudio server).
# QT_MAIN gives the test a QApplication (offscreen) and an event loop to use.
function(sv_test name)
  cmake_parse_arguments(ARG "QT_MAIN" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_QT_MAIN)
    set(main_lib sv_qt_test_main)
  else()
    set(main_lib GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock ${main_lib})
  sv_warnings(${name})
  set(properties TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
