# The application component's layers: each top folder of app/ includes only
# folders below it, so the folders form no cycle; within app/pages/ each page
# folder is a room of its own that reaches only the shared page folders. Run as
#   cmake -DSOURCE_DIR=<tree holding app/> -P check_layering.cmake
# It fails naming every file, line and include that runs upward (or sideways
# within one rank, or into another page's room, or out to runner/ or tools/),
# every library whose DEPENDS does, and every top folder missing here.
# engine/ and shared/, which both binaries link, are open to every folder;
# they themselves include neither app/ nor runner/, and runner/ never
# includes app/.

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

# The page folders that other pages may include: the shared cores of a family
# of screens and what several screens do alike. Every other folder of
# app/pages/ is one screen's (or one family's) own; no other page includes it.
set(sv_shared_page_folders
  "review"            # the review pages' controller, page and playback toolbar
  "project_actions"   # delete, download menu and export: the library and the review pages
  "record_session"    # the live sessions' core
  "home/cards")       # the feature cards' choices the live sessions start with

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

# The room of a path under app/pages/ (its first folder there), or "".
function(sv_page_room path out)
  set(room "")
  if(path MATCHES "^app/pages/([^/]+)/")
    set(room "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${room}" PARENT_SCOPE)
endfunction()

# TRUE when `path` lies in one of the shared page folders.
function(sv_in_shared_page_folder path out)
  set(shared FALSE)
  foreach(folder IN LISTS sv_shared_page_folders)
    string(FIND "${path}" "app/pages/${folder}/" at)
    if(at EQUAL 0)
      set(shared TRUE)
    endif()
  endforeach()
  set(${out} ${shared} PARENT_SCOPE)
endfunction()

string(REPLACE ";" ", " sv_shared_list "${sv_shared_page_folders}")

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/app/*.h ${SOURCE_DIR}/app/*.cpp)
list(SORT sources)
foreach(source IN LISTS sources)
  string(REGEX MATCH "^app/([^/]+)/" _ "${source}")
  set(from "${CMAKE_MATCH_1}")
  if(from STREQUAL "" OR NOT DEFINED sv_rank_${from})
    continue()
  endif()
  sv_page_room("${source}" from_room)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](app|runner|tools)/")
  # Filled on the first problem: the text, and where the search for the next
  # offending line goes on (the includes come in the file's order).
  set(content "")
  set(searched 0)
  foreach(include IN LISTS includes)
    string(REGEX MATCH "[<\"]([^>\"]+)[>\"]" _ "${include}")
    set(header "${CMAKE_MATCH_1}")
    string(REGEX MATCH "^app/([^/]+)/" _ "${header}")
    set(to "${CMAKE_MATCH_1}")
    set(why "")
    if(header MATCHES "^(runner|tools)/")
      set(why "app/ reaches the host and the tools only through engine/ and shared/")
    elseif(to STREQUAL "")
      continue()
    elseif(to STREQUAL from)
      if(from STREQUAL "pages")
        sv_page_room("${header}" to_room)
        sv_in_shared_page_folder("${header}" shared)
        if(NOT from_room STREQUAL "" AND NOT to_room STREQUAL "" AND NOT to_room STREQUAL from_room AND NOT shared)
          set(why "the page folder ${from_room}/ includes only its own files and the shared page folders (${sv_shared_list})")
        endif()
      endif()
    elseif(NOT DEFINED sv_rank_${to})
      set(why "app/${to}/ has no place in the layer table")
    elseif(NOT sv_rank_${to} GREATER sv_rank_${from})
      if(to STREQUAL "pages" AND sv_rank_${from} GREATER sv_rank_pages)
        set(why "app/${from}/ lies below app/pages/ and never includes a page: move what it needs into app/${from}/ or below")
      else()
        set(why "${from} may include only folders below it")
      endif()
    endif()
    if(why STREQUAL "")
      continue()
    endif()
    # The line is found whole (a comment quoting it is not it); the text gets
    # a line break before its first line and after its last.
    if(content STREQUAL "")
      file(READ ${SOURCE_DIR}/${source} content)
      set(content "\n${content}\n")
    endif()
    string(SUBSTRING "${content}" ${searched} -1 rest)
    string(FIND "${rest}" "\n${include}\n" at)
    math(EXPR at "${searched} + ${at} + 1")
    string(SUBSTRING "${content}" 0 ${at} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks line)
    string(LENGTH "${include}" length)
    math(EXPR searched "${at} + ${length}")
    string(APPEND problems "${source}:${line}: includes ${header}: ${why}\n")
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
    elseif(from STREQUAL "pages" AND to STREQUAL "pages")
      sv_page_room("${sv_file_of_${library}}" from_room)
      sv_page_room("${sv_file_of_${dependency}}" to_room)
      sv_in_shared_page_folder("${sv_file_of_${dependency}}" shared)
      if(NOT from_room STREQUAL "" AND NOT to_room STREQUAL "" AND NOT to_room STREQUAL from_room AND NOT shared)
        string(APPEND problems
          "${sv_file_of_${library}}: ${library} depends on ${dependency} of app/pages/${to_room}/: the page folder ${from_room}/ depends only on its own libraries and those of the shared page folders\n")
      endif()
    endif()
  endforeach()
endforeach()

# The folders outside app/ include downward too: the code both binaries
# link stands on neither of them, the boundary on neither side of it, and
# the host reaches the component only through the boundary.
foreach(rule IN ITEMS "shared|app|runner|includes neither app/ nor runner/"
                      "engine|app|runner|includes neither app/ nor runner/"
                      "runner|app||never includes app/")
  string(REPLACE "|" ";" rule "${rule}")
  list(GET rule 0 outer)
  list(GET rule 1 first)
  list(GET rule 2 second)
  list(GET rule 3 why)
  set(forbidden "${first}")
  if(NOT second STREQUAL "")
    set(forbidden "(${first}|${second})")
  endif()
  file(GLOB_RECURSE outer_sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${outer}/*.h ${SOURCE_DIR}/${outer}/*.cpp)
  list(SORT outer_sources)
  foreach(source IN LISTS outer_sources)
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]${forbidden}/")
    foreach(include IN LISTS includes)
      string(REGEX MATCH "[<\"]([^>\"]+)[>\"]" _ "${include}")
      string(APPEND problems "${source} includes ${CMAKE_MATCH_1}: ${outer}/ ${why}\n")
    endforeach()
  endforeach()
endforeach()

if(NOT problems STREQUAL "")
  string(REPLACE " " ", " order "${sv_layers}")
  string(REPLACE ";" " > " order "${order}")
  # Unwrapped, one line each, so the file and the include can be read off.
  message(NOTICE "The layers, top to bottom: ${order}\n${problems}")
  message(FATAL_ERROR "app/ includes or library dependencies run against the layers")
endif()
