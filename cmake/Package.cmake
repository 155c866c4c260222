# `make package`: a Debian package of what cmake/Install.cmake installs, made
# by CPack from an existing build tree. Depends is computed by dpkg-shlibdeps
# from the libraries the programs actually link.
# VEYRA_PACKAGE_MAINTAINER and the Debian revision are set in Install.cmake,
# whose changelog names them too.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veyra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VEYRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live web dashboard for the vorlo issue tracker")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VEYRA_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEYRA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary above is the first line of Description; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "veyra serves, on a local port, a single-page dashboard of a project's vorlo
issues (statistics, filters, an issue table, a detail dialog), a read-only
JSON API and a WebSocket that pushes every change to all open dashboards.
It reads everything through the tracker daemon's Unix-domain socket.

The package also carries vx, the tracker itself: a SQLite issue store, its
command-line tool and the daemon veyra talks to.")

include(CPack)
