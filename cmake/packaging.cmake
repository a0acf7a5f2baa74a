# Installing like a desktop program, and the .deb (scripts/package).
#
# cmake --install puts both programs in bin/, the desktop entry and its icon
# under share/, and the marker share/vornicle/installed that tells a program
# it is installed (core/data_directory.h: it then keeps its data in the
# user's data folder). The Qt translations the window loads (qtbase_zh_CN)
# are Debian's, from qt6-translations-l10n, a dependency of the package.
include(GNUInstallDirs)
# Installing (and packaging) needs the two programs built, not every test:
# scripts/package builds just them first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS vornicle vornicle-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vornicle.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vornicle.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The marker lies at kInstalledMarker from bin/ (../share/vornicle/installed).
file(WRITE ${PROJECT_BINARY_DIR}/installed
     "Marks an installed Vornicle: its data is kept in $XDG_DATA_HOME/vornicle.\n")
install(FILES ${PROJECT_BINARY_DIR}/installed DESTINATION ${CMAKE_INSTALL_DATADIR}/vornicle)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornicle)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_VENDOR "Vornicle")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Canteen consumption records checked against the personnel register")
set(CPACK_PACKAGE_DESCRIPTION "Imports a month of canteen consumption records and the personnel register \
from workbooks, flags repeated employee numbers, fills each record from the register and exports the list as \
text (GB18030 or UTF-8) or a workbook. The window and vornicle-cli.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vornicle developers <vornicle@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Debian 12's packages of the libraries both programs link (objdump -p:
# NEEDED, each found with dpkg -S), the CJK font and Qt's own translations.
# libminizip and libxlsxwriter are not among them: neither program needs
# them when it runs (no NEEDED entry); xlsxwriter only makes test data.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6charts6 (>= 6.4), \
libsqlite3-0, libpq5, libexpat1, libisal2, zlib1g, fonts-wqy-microhei, qt6-translations-l10n")
include(CPack)
