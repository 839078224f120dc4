# Above the core, parsing the store's table of contents and what it includes is most of what one
# compile costs, so the libraries whose files include it compile those headers once (PCH names
# them). Elsewhere GCC's loading of a precompiled header took as long as the parse it saved.
option(TAVIX_PCH "Precompile the headers that most files of the store's layers include" ON)
set(TAVIX_PCH_COMMON <algorithm> <functional> <memory> <optional> <QByteArray> <QDateTime> <QHash>
  <QJsonArray> <QJsonDocument> <QJsonObject> <QList> <QString> <QStringList>)
set(TAVIX_PCH_STATE "${PROJECT_SOURCE_DIR}/src/services/state/MailState.h")
set(TAVIX_PCH_STORE "${PROJECT_SOURCE_DIR}/src/services/store/MailStore.h")
set(TAVIX_PCH_WIDGETS <QAction> <QHBoxLayout> <QLabel> <QMenu> <QPainter> <QVBoxLayout> <QWidget>)

# Most of a compile goes to parsing Qt's, GoogleTest's and our own headers and to emitting the
# inline code they bring, again for every file, so each library and test program compiles its
# files eight at a time as one unit (about half the build's time; a fresh build on two cores is
# what CI has). A test file keeps its helpers in a namespace named after the file, so the files
# of one unit never collide. Configure with -DTAVIX_UNITY=OFF to compile file by file.
option(TAVIX_UNITY "Compile each target's files a few at a time as one unit" ON)

function(tavix_compile_in_units target)
  if(TAVIX_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # Included into a unit, a source file counts as a header for GCC, which then warns about an
    # anonymous namespace type inside a coroutine frame or a test's class: a header's fault only.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

function(tavix_precompile_headers target)
  if(TAVIX_PCH AND ARGN)
    target_precompile_headers(${target} PRIVATE ${TAVIX_PCH_COMMON} ${ARGN})
  endif()
endfunction()

# Each folder under src/ is one static library made of every source file in it,
# so adding a file needs no edit of the build.
function(tavix_library name)
  cmake_parse_arguments(ARG "" "" "LINK;PCH" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER sources INCLUDE REGEX "\\.(cpp|h)$")
  set(implementation ${sources})
  list(FILTER implementation INCLUDE REGEX "\\.cpp$")
  if(implementation)
    add_library(${name} STATIC ${sources})
    tavix_precompile_headers(${name} ${ARG_PCH})
    tavix_compile_in_units(${name})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} ${scope} ${ARG_LINK})
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL APPEND PROPERTY TAVIX_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY TAVIX_LIBRARY_OF_${folder} ${name})
  set_target_properties(${name} PROPERTIES TAVIX_SOURCES "${sources}")
endfunction()

# The libraries a library links, directly or through others.
function(tavix_linked_libraries name out)
  set(seen "")
  set(queue ${name})
  while(queue)
    list(POP_FRONT queue current)
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(TARGET ${link} AND NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Static libraries would let a header of a higher layer be included and its inline code used
# without a link error, so every include of our own is checked against the link line: a library
# may include only its own headers and those of the libraries it links.
function(tavix_check_layers)
  get_property(libraries GLOBAL PROPERTY TAVIX_LIBRARIES)
  set(problems "")
  foreach(library IN LISTS libraries)
    tavix_linked_libraries(${library} allowed)
    list(APPEND allowed ${library})
    get_target_property(sources ${library} TAVIX_SOURCES)
    foreach(source IN LISTS sources)
      file(STRINGS "${source}" includes REGEX "^#include \"[a-z]+/")
      foreach(line IN LISTS includes)
        string(REGEX MATCH "\"(.*)/[^/]+\"" _ "${line}")
        get_property(owner GLOBAL PROPERTY TAVIX_LIBRARY_OF_${CMAKE_MATCH_1})
        if(owner AND NOT owner IN_LIST allowed)
          file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${source}")
          string(APPEND problems "  ${shown}: ${line} (${library} does not link ${owner})\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Includes that run against the layers:\n${problems}")
  endif()
endfunction()

# One GoogleTest program per test folder, registered with CTest under a label as SHARDS processes
# (one unless given), each running its share of the program's tests in one process: starting a
# Qt application and a private home for every single test cost more than most tests do, and a
# test that passes only alone has a fault to find. TIMEOUT (seconds) bounds one shard.
function(tavix_test_program name)
  cmake_parse_arguments(ARG "" "LABEL;MAIN;SHARDS;TIMEOUT" "LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_MAIN} ${ARG_LINK} GTest::gmock)
  tavix_compile_in_units(${name})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 1)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last})
    if(ARG_SHARDS EQUAL 1)
      set(test ${name})
    else()
      set(test ${name}.${shard})
    endif()
    # Brief output: a passing run prints its summary only, a failing one each failure in full.
    add_test(NAME ${test} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${test} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()
