# The application component's layers: each top folder of app/ includes only
# folders below it, so the folders form no cycle. Run as
#   cmake -DSOURCE_DIR=<tree holding app/> -P check_layering.cmake
# It fails naming every file and include that runs upward (or sideways within
# one rank, or out to runner/ or tools/), every library whose DEPENDS does,
# and every top folder missing here. engine/ and shared/, which both binaries
# link, are open to every folder; shared/ itself includes neither app/ nor
# runner/.

cmake_policy(VERSION 3.25)

# Top to bottom; folders on one line share a rank and include neither way.
# docs/ARCHITECTURE.md shows the same order.
set(sv_layers
  "main"
  "router"
  "pages"
  "services"
  "components"
  "config store"
  "preferences"
  "api"
  "models"
  "packages"
  "utils"
  "l10n"
  "constants"
  "framework")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

set(rank 0)
foreach(line IN LISTS sv_layers)
  string(REPLACE " " ";" folders "${line}")
  foreach(folder IN LISTS folders)
    set(sv_rank_${folder} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(problems "")

file(GLOB tops RELATIVE ${SOURCE_DIR}/app LIST_DIRECTORIES true ${SOURCE_DIR}/app/*)
foreach(top IN LISTS tops)
  if(IS_DIRECTORY ${SOURCE_DIR}/app/${top} AND NOT DEFINED sv_rank_${top})
    string(APPEND problems "app/${top}/ has no place in the layer table\n")
  endif()
endforeach()

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/app/*.h ${SOURCE_DIR}/app/*.cpp)
list(SORT sources)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^app/([^/]+)/" _ "${source}")
  set(from "${CMAKE_MATCH_1}")
  if(from STREQUAL "" OR NOT DEFINED sv_rank_${from})
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](app|runner|tools)/")
  foreach(include IN LISTS includes)
    string(REGEX MATCH "[<\"]([^>\"]+)[>\"]" _ "${include}")
    set(header "${CMAKE_MATCH_1}")
    if(header MATCHES "^(runner|tools)/")
      string(APPEND problems "${source} includes ${header}: app/ reaches the host and the tools only through engine/ and shared/\n")
      continue()
    endif()
    string(REGEX MATCH "^app/([^/]+)/" _ "${header}")
    set(to "${CMAKE_MATCH_1}")
    if(to STREQUAL "" OR to STREQUAL from)
      continue()
    endif()
    if(NOT DEFINED sv_rank_${to})
      string(APPEND problems "${source} includes ${header}: app/${to}/ has no place in the layer table\n")
    elseif(NOT sv_rank_${to} GREATER sv_rank_${from})
      string(APPEND problems "${source} includes ${header}: ${from} may include only folders below it\n")
    endif()
  endforeach()
endforeach()

# The static libraries follow the folders: a library of app/ names in
# DEPENDS only libraries of its own folder or of folders below it.
file(GLOB_RECURSE lists RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/app/*/CMakeLists.txt)
list(SORT lists)
set(libraries "")
foreach(list_file IN LISTS lists)
  string(REGEX MATCH "^app/([^/]+)/" _ "${list_file}")
  set(folder "${CMAKE_MATCH_1}")
  file(READ ${SOURCE_DIR}/${list_file} content)
  string(REGEX MATCHALL "sv_app_library\\([^)]*\\)" calls "${content}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "[ \t\r\n()]+" ";" words "${call}")
    list(GET words 1 library)
    set(sv_folder_of_${library} ${folder})
    set(sv_file_of_${library} ${list_file})
    set(in_depends FALSE)
    set(sv_depends_of_${library} "")
    foreach(word IN LISTS words)
      if(word MATCHES "^[A-Z]+$")
        set(in_depends FALSE)
        if(word STREQUAL "DEPENDS")
          set(in_depends TRUE)
        endif()
      elseif(in_depends)
        list(APPEND sv_depends_of_${library} ${word})
      endif()
    endforeach()
    list(APPEND libraries ${library})
  endforeach()
endforeach()
foreach(library IN LISTS libraries)
  set(from ${sv_folder_of_${library}})
  foreach(dependency IN LISTS sv_depends_of_${library})
    if(NOT DEFINED sv_folder_of_${dependency} OR NOT DEFINED sv_rank_${from})
      continue()
    endif()
    set(to ${sv_folder_of_${dependency}})
    if(NOT to STREQUAL from AND DEFINED sv_rank_${to} AND NOT sv_rank_${to} GREATER sv_rank_${from})
      string(APPEND problems
        "${sv_file_of_${library}}: ${library} depends on ${dependency} of app/${to}/: ${from} may depend only on folders below it\n")
    endif()
  endforeach()
endforeach()

# The code both binaries link stands on neither of them.
file(GLOB_RECURSE shared_sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/shared/*.h ${SOURCE_DIR}/shared/*.cpp)
list(SORT shared_sources)
foreach(source IN LISTS shared_sources)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](app|runner)/")
  foreach(include IN LISTS includes)
    string(REGEX MATCH "[<\"]([^>\"]+)[>\"]" _ "${include}")
    string(APPEND problems "${source} includes ${CMAKE_MATCH_1}: shared/ includes neither app/ nor runner/\n")
  endforeach()
endforeach()

if(NOT problems STREQUAL "")
  string(REPLACE " " ", " order "${sv_layers}")
  string(REPLACE ";" " > " order "${order}")
  # Unwrapped, one line each, so the file and the include can be read off.
  message(NOTICE "The layers, top to bottom: ${order}\n${problems}")
  message(FATAL_ERROR "app/ includes or library dependencies run against the layers")
endif()
