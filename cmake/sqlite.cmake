# SQLite for brennickd's state, as the target brennick::sqlite3.
#
# POSIX builds link the system's library (Debian's libsqlite3-dev), which the
# system's security updates keep current. The Windows build has none to
# link: it compiles SQLite's single source file, made from Debian's own
# sqlite3 source package by scripts/sqlite-amalgamation.sh and cached once
# per machine, into a static library of its own, so that brennickd.exe
# needs no DLL beside it.
include_guard(GLOBAL)

add_library(brennick::sqlite3 INTERFACE IMPORTED)
# The deprecated calls are left out of the Windows library; hiding their
# declarations everywhere makes a use of one fail to compile on Linux too,
# rather than only fail to link in the Windows build.
target_compile_definitions(brennick::sqlite3 INTERFACE SQLITE_OMIT_DEPRECATED)

if(NOT WIN32)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(brennick::sqlite3 INTERFACE SQLite::SQLite3)
else()
  set(BRENNICK_SQLITE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../scripts/sqlite-amalgamation.sh)
  cmake_path(NORMAL_PATH BRENNICK_SQLITE_SCRIPT)
  execute_process(COMMAND bash ${BRENNICK_SQLITE_SCRIPT}
                  OUTPUT_VARIABLE BRENNICK_SQLITE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_VARIABLE brennick_sqlite_messages ERROR_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE brennick_sqlite_status)
  if(NOT brennick_sqlite_status EQUAL 0 OR NOT EXISTS ${BRENNICK_SQLITE_DIR}/sqlite3.c)
    message(FATAL_ERROR "no SQLite for the Windows build: scripts/sqlite-amalgamation.sh "
                        "failed (${brennick_sqlite_status}):\n${brennick_sqlite_messages}")
  endif()
  if(brennick_sqlite_messages)
    message(STATUS "${brennick_sqlite_messages}")
  endif()
  message(STATUS "SQLite for the Windows build: ${BRENNICK_SQLITE_DIR}")
  # A changed recipe makes another folder, and a folder that the cache has
  # since dropped is made again, both at the next build's configure step.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${BRENNICK_SQLITE_SCRIPT} ${BRENNICK_SQLITE_DIR}/sqlite3.c ${BRENNICK_SQLITE_DIR}/sqlite3.h)

  # SQLite's own code, built with SQLite's warnings and not ours: no
  # brennick_strict here.
  add_library(brennick_sqlite3 STATIC ${BRENNICK_SQLITE_DIR}/sqlite3.c)
  target_include_directories(brennick_sqlite3 SYSTEM PUBLIC ${BRENNICK_SQLITE_DIR})
  # What brennickd does not use stays out: no loading of extensions, no
  # double-quoted strings taken for literals when a name does not resolve,
  # no file names read as URIs. brennickd's threads share the library,
  # so its mutexes stay in.
  target_compile_definitions(brennick_sqlite3
    PUBLIC SQLITE_OMIT_DEPRECATED
    PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0 SQLITE_USE_URI=0)
  # The cached folder's path differs by machine and user; the release is
  # the same to the byte on every one, so the path never reaches an object,
  # neither SQLite's nor one that includes sqlite3.h.
  target_compile_options(brennick_sqlite3 PUBLIC -ffile-prefix-map=${BRENNICK_SQLITE_DIR}=sqlite)
  target_link_libraries(brennick::sqlite3 INTERFACE brennick_sqlite3)
endif()
