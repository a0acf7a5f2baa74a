# Windows: each program carries the icon and its version as a resource, and
# the window is a program of the graphical subsystem (no console).
#
# The icon is made from packaging/vornicle.svg at build time (rsvg-convert,
# then packaging/windows/make_icon.py packs the sizes into one .ico).
# Tests that do not run on Windows, by name, each with the reason: what
# Windows lacks (or wine does not provide) of the thing tested. They are
# compiled only for POSIX systems (the *_posix.cpp files of the tests), or
# disabled by name after their discovery.
set(VORNICLE_WINDOWS_EXCLUDED_TESTS
  # "Suite.Test" "reason"
  "ReadWorkbookFile.AFifoOrADeviceIsRefusedAtOnce" "Windows has no FIFOs (mkfifo) and no /dev/null device file; a folder is refused on Windows too (AFolderIsRefusedAtOnce)"
  "PrependBytesToFile.KeepsPermissionsAndWritesThroughASymbolicLink" "POSIX permission bits (chmod) and symlink(): Windows has neither in that form"
  "Platform.AProgramStartsAgainOnceForLargeHeapPagesKeepingWhatItWasGiven" "glibc's large heap pages (transparent huge pages, GLIBC_TUNABLES): a Linux start-up step"
  "ServerCliArguments.APasswordLeavesTheProcessListOnceRead" "the process list in /proc and BSD sockets: Windows keeps a process's command line in its own memory, which no other process lists"
  "package_install" "the Debian package (.deb, dpkg, apt): the Windows build is tested by windows_package"
  "scripts_run_without_display" "scripts/run on Linux (DISPLAY, Xvfb): the Windows window needs no display variable"
  "package_lintian" "lintian and desktop-file-validate check the Debian package: Windows has none (windows_package checks the installer)"
  "scripts_run_packages" "scripts/setup run and Debian's packages: the Windows build comes from scripts/windows-toolchain"
)

# vornicle_windows_exclusions(TARGET): disables the listed tests of TARGET.
function(vornicle_windows_exclusions name)
  if(NOT WIN32)
    return()
  endif()
  set(names)
  list(LENGTH VORNICLE_WINDOWS_EXCLUDED_TESTS count)
  if(count EQUAL 0)
    return()
  endif()
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    list(GET VORNICLE_WINDOWS_EXCLUDED_TESTS ${i} test)
    list(APPEND names "${test}")
  endforeach()
  get_target_property(folder ${name} SOURCE_DIR)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_windows.cmake)
  file(WRITE ${include_file}
    "foreach(t IN ITEMS ${names})\n"
    "  if(DEFINED ${name}_TESTS AND t IN_LIST ${name}_TESTS)\n"
    "    set_tests_properties(\${t} PROPERTIES DISABLED TRUE)\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY ${folder} APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

if(NOT WIN32)
  return()
endif()

find_program(VORNICLE_RSVG_CONVERT rsvg-convert REQUIRED NO_CMAKE_FIND_ROOT_PATH)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VORNICLE_ICON ${PROJECT_BINARY_DIR}/windows/vornicle.ico)
set(icon_commands)
set(icon_pngs)
foreach(size 16 24 32 48 64 256)
  set(png ${PROJECT_BINARY_DIR}/windows/icon-${size}.png)
  list(APPEND icon_pngs ${png})
  list(APPEND icon_commands COMMAND ${VORNICLE_RSVG_CONVERT} -w ${size} -h ${size}
       -o ${png} ${PROJECT_SOURCE_DIR}/packaging/vornicle.svg)
endforeach()
add_custom_command(OUTPUT ${VORNICLE_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/windows
  ${icon_commands}
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/windows/make_icon.py ${VORNICLE_ICON} ${icon_pngs}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/vornicle.svg ${PROJECT_SOURCE_DIR}/packaging/windows/make_icon.py
  COMMENT "Making the Windows icon")
add_custom_target(vornicle_windows_icon DEPENDS ${VORNICLE_ICON})

string(REPLACE "." "," VORNICLE_VERSION_COMMAS "${PROJECT_VERSION}.0")

# vornicle_windows_resource(TARGET DESCRIPTION)
function(vornicle_windows_resource target description)
  set(VORNICLE_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/windows/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/vornicle.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${VORNICLE_ICON})
  add_dependencies(${target} vornicle_windows_icon)
endfunction()

# ---- the tests under wine ------------------------------------------------
# A cross build's tests run under wine through tests/support/wine_run, with
# the toolchain's DLLs (VORNICLE_WINDOWS_PREFIX when configured) on wine's
# search path.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(VORNICLE_WINE_RUN ${PROJECT_BINARY_DIR}/wine-run)
  file(WRITE ${VORNICLE_WINE_RUN}
    "#!/bin/sh\n"
    "# Written by cmake/windows.cmake: runs a program of this build under wine.\n"
    "VORNICLE_WINDOWS_PREFIX='$ENV{VORNICLE_WINDOWS_PREFIX}' exec '${PROJECT_SOURCE_DIR}/tests/support/wine_run' \"$@\"\n")
  file(CHMOD ${VORNICLE_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
       WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORNICLE_WINE_RUN})
endif()
