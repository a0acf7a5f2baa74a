# The tests' private PostgreSQL server.
#
# When the server programs (initdb, pg_ctl, postgres; found by
# tests/support/pg_server) are installed, ctest starts a server before the
# tests that need it (the fixture "postgres": tests/postgres) and stops it
# after them. Its URL is fixed per build tree, its socket in a short
# directory under /tmp named after the build tree, so that two build trees
# never share a server:
#   VORNICLE_TEST_POSTGRES_URL   postgresql://vornicle@/postgres?host=/tmp/vpg-HASH&port=5432
# and a test target asks for it with vornicle_uses_postgres(TARGET). Without
# the programs there is no fixture, and those tests skip.
#
# LIBPQ (PkgConfig::LIBPQ) is looked for here too; the tests' helper
# (tests/common/postgres_support.h) is built when it is found.

pkg_check_modules(LIBPQ IMPORTED_TARGET libpq)

option(VORNICLE_POSTGRES_SERVER_TESTS "Start a private PostgreSQL server for the tests when its programs are installed" ON)
set(VORNICLE_PG_SERVER_SCRIPT ${PROJECT_SOURCE_DIR}/tests/support/pg_server)
set(pg_bindir_result 1)
if(VORNICLE_POSTGRES_SERVER_TESTS)
  execute_process(COMMAND bash ${VORNICLE_PG_SERVER_SCRIPT} bindir
    OUTPUT_VARIABLE VORNICLE_PG_BINDIR OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE pg_bindir_result ERROR_QUIET)
endif()
if(pg_bindir_result EQUAL 0 AND VORNICLE_PG_BINDIR)
  set(VORNICLE_TEST_POSTGRES ON)
  string(SHA1 build_hash "${PROJECT_BINARY_DIR}")
  string(SUBSTRING "${build_hash}" 0 12 build_hash)
  set(VORNICLE_TEST_POSTGRES_SOCKET_DIR /tmp/vpg-${build_hash})
  if(WIN32)
    # Windows programs (under wine) have no Unix sockets: the server listens
    # on 127.0.0.1 too, at a port of this build tree's own.
    string(SUBSTRING "${build_hash}" 0 4 port_hash)
    math(EXPR VORNICLE_TEST_POSTGRES_PORT "20000 + 0x${port_hash} % 20000" OUTPUT_FORMAT DECIMAL)
    set(VORNICLE_TEST_POSTGRES_URL "postgresql://vornicle@127.0.0.1:${VORNICLE_TEST_POSTGRES_PORT}/postgres")
    set(VORNICLE_TEST_POSTGRES_START_ARGS --port ${VORNICLE_TEST_POSTGRES_PORT} --tcp)
  else()
    set(VORNICLE_TEST_POSTGRES_PORT 5432)
    set(VORNICLE_TEST_POSTGRES_URL "postgresql://vornicle@/postgres?host=${VORNICLE_TEST_POSTGRES_SOCKET_DIR}&port=5432")
    set(VORNICLE_TEST_POSTGRES_START_ARGS)
  endif()
  message(STATUS "PostgreSQL tests: a private server from ${VORNICLE_PG_BINDIR} at ${VORNICLE_TEST_POSTGRES_URL}")
else()
  set(VORNICLE_TEST_POSTGRES OFF)
  set(VORNICLE_PG_BINDIR "")
  message(STATUS "PostgreSQL tests: skipped, no server programs (initdb, pg_ctl, postgres; scripts/setup installs them) or VORNICLE_POSTGRES_SERVER_TESTS=OFF")
endif()

# vornicle_uses_postgres(NAME)
# The tests of NAME run against the private server: they start after it has
# started, and VORNICLE_TEST_POSTGRES holds its URL. NAME is a test target
# whose tests gtest_discover_tests finds (vornicle_gtest), or a test of
# add_test; call it in the folder that defines NAME, after that definition.
# Without the server it does nothing, and the tests see no URL.
function(vornicle_uses_postgres name)
  if(NOT VORNICLE_TEST_POSTGRES)
    return()
  endif()
  set(environment "VORNICLE_TEST_POSTGRES=set:${VORNICLE_TEST_POSTGRES_URL}")
  if(TARGET ${name})
    # The target's tests are only known when ctest runs (its discovery file
    # sets ${name}_TESTS), so the properties go in a file ctest includes after
    # that one. ENVIRONMENT_MODIFICATION leaves their ENVIRONMENT as it is.
    get_target_property(folder ${name} SOURCE_DIR)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_postgres.cmake)
    file(WRITE ${include_file}
      "if(DEFINED ${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
      "    FIXTURES_REQUIRED postgres\n"
      "    ENVIRONMENT_MODIFICATION [==[${environment}]==])\n"
      "endif()\n")
    set_property(DIRECTORY ${folder} APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  elseif(TEST ${name})
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED postgres)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION "${environment}")
  else()
    message(FATAL_ERROR "vornicle_uses_postgres: ${name} is neither a target nor a test of this folder")
  endif()
endfunction()
