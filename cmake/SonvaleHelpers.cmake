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

# Adds every folder below DIR that holds a CMakeLists.txt; a folder without one
# is searched further down. A folder with one is responsible for its children.
function(sv_add_subdirectories_recursive dir)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    set(path ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${child})
    if(IS_DIRECTORY ${path})
      if(EXISTS ${path}/CMakeLists.txt)
        add_subdirectory(${dir}/${child})
      else()
        sv_add_subdirectories_recursive(${dir}/${child})
      endif()
    endif()
  endforeach()
endfunction()

# Warnings for our own code; third-party headers come in as system includes.
function(sv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
endfunction()

# Splits ARGN into component libraries (app_*) and everything else.
function(sv_split_app_deps app_out other_out)
  set(app)
  set(other)
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^app_")
      list(APPEND app ${dep})
    else()
      list(APPEND other ${dep})
    endif()
  endforeach()
  set(${app_out} ${app} PARENT_SCOPE)
  set(${other_out} ${other} PARENT_SCOPE)
endfunction()

# Records that component library NAME uses the component libraries in ARGN:
# it gets their usage requirements (include folders, definitions) but no link
# item, because every component library is linked exactly once, whole, into
# data/app.so, and a test links the closure of what it names (sv_test).
function(sv_use_app_libraries name)
  foreach(dep IN LISTS ARGN)
    set_property(TARGET ${name} APPEND PROPERTY SV_APP_DEPS ${dep})
    foreach(prop INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      set_property(TARGET ${name} APPEND PROPERTY ${prop} "$<TARGET_PROPERTY:${dep},INTERFACE_${prop}>")
      set_property(TARGET ${name} APPEND PROPERTY INTERFACE_${prop} "$<TARGET_PROPERTY:${dep},INTERFACE_${prop}>")
    endforeach()
  endforeach()
endfunction()

# The component libraries in ARGN and everything they use, each once.
function(sv_app_library_closure out)
  set(pending ${ARGN})
  set(done)
  while(pending)
    list(POP_FRONT pending lib)
    if(lib IN_LIST done)
      continue()
    endif()
    list(APPEND done ${lib})
    get_target_property(deps ${lib} SV_APP_DEPS)
    if(deps)
      list(APPEND pending ${deps})
    endif()
  endwhile()
  set(${out} ${done} PARENT_SCOPE)
endfunction()

# A static library of the application component. Every such library is linked
# whole into data/app.so and can be linked on its own by tests. DEPENDS may
# name other component libraries (app_*) as well as outside targets.
function(sv_app_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  sv_split_app_deps(app_deps other_deps ${ARG_DEPENDS})
  target_link_libraries(${name} PUBLIC ${other_deps})
  sv_use_app_libraries(${name} ${app_deps})
  sv_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY SV_APP_LIBRARIES ${name})
endfunction()

# A static library of the host program, linked into sonvale and into tests.
function(sv_host_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  sv_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY SV_HOST_LIBRARIES ${name})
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
  sv_split_app_deps(app_deps other_deps ${ARG_DEPENDS})
  if(app_deps)
    sv_app_library_closure(app_closure ${app_deps})
    list(PREPEND other_deps "$<LINK_LIBRARY:WHOLE_ARCHIVE,${app_closure}>")
  endif()
  target_link_libraries(${name} PRIVATE ${other_deps} GTest::gtest GTest::gmock ${main_lib})
  sv_warnings(${name})
  set(properties TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
