# Installing like a desktop program, and the .deb (scripts/package).
#
# cmake --install puts both programs in bin/, the desktop entry and its icon
# under share/, and the marker share/vornicle/installed that tells a program
# it is installed (core/data_directory.h: it then keeps its data in the
# user's data folder); the manual pages, the copyright file (made from
# LICENSE) and the changelog as Debian keeps them. The Qt translations the
# window loads (qtbase_zh_CN) are Debian's, from qt6-translations-l10n, a
# dependency of the package.
#
# packaging/changelog (Debian's format) is the one place of the release: the
# package's version and maintainer and the manual pages' date are read from
# its newest entry.
include(GNUInstallDirs)
# Installing (and packaging) needs the two programs built, not every test:
# scripts/package builds just them first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS vornicle vornicle-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vornicle.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vornicle.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_SOURCE_DIR}/LICENSE
             ${PROJECT_SOURCE_DIR}/packaging/vornicle.1.in)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog vornicle_changelog_top LIMIT_COUNT 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog vornicle_changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT vornicle_changelog_top MATCHES "^vornicle \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry has no version")
endif()
set(vornicle_version ${CMAKE_MATCH_1})
if(NOT vornicle_changelog_trailer MATCHES "^ -- (.+ <[^>]+>)  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry has no maintainer and date line")
endif()
set(vornicle_maintainer "${CMAKE_MATCH_1}")
set(vornicle_day ${CMAKE_MATCH_2})
set(vornicle_year ${CMAKE_MATCH_4})
set(vornicle_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND vornicle_months ${CMAKE_MATCH_3} vornicle_month)
math(EXPR vornicle_month "${vornicle_month} + 1")
string(REGEX REPLACE "^([0-9])$" "0\\1" vornicle_month ${vornicle_month})
string(REGEX REPLACE "^([0-9])$" "0\\1" vornicle_day ${vornicle_day})
set(vornicle_release_date "${vornicle_year}-${vornicle_month}-${vornicle_day}")

# The copyright file in Debian's machine-readable format, from LICENSE: its
# copyright line, then its text as the licence's.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE vornicle_license_lines)
set(vornicle_copyright "")
set(vornicle_license_text "")
foreach(line IN LISTS vornicle_license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(vornicle_copyright "${CMAKE_MATCH_1}")
  elseif(line STREQUAL "MIT License")
  elseif(line STREQUAL "")
    if(NOT vornicle_license_text STREQUAL "")
      string(APPEND vornicle_license_text " .\n")
    endif()
  else()
    string(APPEND vornicle_license_text " ${line}\n")
  endif()
endforeach()
set(vornicle_doc ${PROJECT_BINARY_DIR}/package-doc)
file(WRITE ${vornicle_doc}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vornicle
Comment: Both programs link Qt (LGPL 3) as shared libraries and other
 libraries under permissive licences; the sources are under the MIT
 (Expat) licence below.

Files: *
Copyright: ${vornicle_copyright}
License: Expat
${vornicle_license_text}")
# gzip -9n: the best compression and no time stamp, as Debian wants both.
execute_process(COMMAND gzip -9n INPUT_FILE ${PROJECT_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${vornicle_doc}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${vornicle_doc}/copyright ${vornicle_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The manual pages: the window's written, vornicle-cli's made from its own
# usage once it is built (not when cross-compiling: it cannot run here).
set(vornicle_man ${PROJECT_BINARY_DIR}/man)
execute_process(COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_SOURCE_DIR}/packaging/vornicle.1.in
                        -DVERSION=${vornicle_version} -DRELEASE_DATE=${vornicle_release_date}
                        -DOUTPUT=${vornicle_man}/vornicle.1.gz -P ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
                COMMAND_ERROR_IS_FATAL ANY)
if(NOT CMAKE_CROSSCOMPILING)
  add_custom_command(
    OUTPUT ${vornicle_man}/vornicle-cli.1.gz
    COMMAND ${CMAKE_COMMAND} -DPAGE=${PROJECT_SOURCE_DIR}/packaging/vornicle-cli.1.in
            -DVERSION=${vornicle_version} -DRELEASE_DATE=${vornicle_release_date}
            -DUSAGE_OF=$<TARGET_FILE:vornicle-cli> -DOUTPUT=${vornicle_man}/vornicle-cli.1.gz
            -P ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
    DEPENDS vornicle-cli ${PROJECT_SOURCE_DIR}/packaging/vornicle-cli.1.in ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
    COMMENT "Manual page of vornicle-cli from its usage"
    VERBATIM)
  # Built with the window, so that building the two programs (as
  # scripts/package does) makes both pages.
  add_custom_target(vornicle-manpages ALL DEPENDS ${vornicle_man}/vornicle-cli.1.gz)
  add_dependencies(vornicle vornicle-manpages)
  install(FILES ${vornicle_man}/vornicle.1.gz ${vornicle_man}/vornicle-cli.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The marker lies at kInstalledMarker from bin/ (../share/vornicle/installed).
file(WRITE ${PROJECT_BINARY_DIR}/installed
     "Marks an installed Vornicle: its data is kept in $XDG_DATA_HOME/vornicle.\n")
install(FILES ${PROJECT_BINARY_DIR}/installed DESTINATION ${CMAKE_INSTALL_DATADIR}/vornicle)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornicle)
set(CPACK_PACKAGE_VERSION ${vornicle_version})
set(CPACK_PACKAGE_VENDOR "Vornicle")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "canteen consumption records checked against the personnel register")
# Below the summary, in lines of at most 80 characters, as Debian reads them.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Imports a month of canteen consumption records and the personnel register
from workbooks, flags repeated employee numbers, fills each record from the
register and exports the list as text (GB18030 or UTF-8) or a workbook.
.
The package holds the window (vornicle) and the command-line tool
(vornicle-cli).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${vornicle_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Debian 12's packages of the libraries both programs link (objdump -p:
# NEEDED, each found with dpkg -S), the CJK font and Qt's own translations.
# libminizip and libxlsxwriter are not among them: neither program needs
# them when it runs (no NEEDED entry); xlsxwriter only makes test data.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), \
libsqlite3-0, libpq5, libexpat1, libisal2, zlib1g, fonts-wqy-microhei, qt6-translations-l10n")
include(CPack)
