# vornicle_add_library(NAME SOURCES ... [PUBLIC deps ...] [PRIVATE deps ...])
# One static library per source folder, from an explicit list of its files.
# Its include root holds only its own folder (a link in the build tree), so a
# target sees the headers of itself and of the libraries it links: what a
# library's headers include is linked PUBLIC, what only its sources use is
# linked PRIVATE, and the layers can only be crossed the way they link.
function(vornicle_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${folder} SYMBOLIC COPY_ON_ERROR)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# vornicle_library(NAME name [DEPS ...])
# One static library per source folder, made of every .cpp in it.
function(vornicle_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/..)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/..)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vornicle_gtest(NAME name [SOURCES ...] [LIBS ...] [MAIN gtest_core_main|gtest_gui_main] [POSTGRES])
# One GoogleTest binary per test folder, made of the SOURCES given (every
# .cpp in the folder when none are given), without the *_posix.cpp files on
# Windows and the *_windows.cpp files elsewhere. POSTGRES: its tests use the
# tests' PostgreSQL server (vornicle_uses_postgres, cmake/postgres.cmake) and
# link its helper (tests/common/postgres_support.h).
function(vornicle_gtest name)
  cmake_parse_arguments(ARG "POSTGRES" "MAIN" "LIBS;SOURCES" ${ARGN})
  if(NOT ARG_MAIN)
    set(ARG_MAIN vornicle_gtest_core_main)
  endif()
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  # Tests of what only POSIX systems have (FIFOs, permission bits, flock,
  # resource limits) are in *_posix files, left out on Windows; tests of
  # what only Windows has (files held without sharing) in *_windows files.
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${ARG_MAIN} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    VORNICLE_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    VORNICLE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
  if(ARG_POSTGRES)
    target_link_libraries(${name} PRIVATE vornicle_test_postgres)
    vornicle_uses_postgres(${name})
  endif()
  vornicle_windows_exclusions(${name})
endfunction()
