# What `cmake --install` (and so `make install` and the Debian package) puts
# under the prefix: the two programs, their manual pages, the README, the
# copyright and changelog files and the user units of contrib/systemd. The
# dashboard's page is compiled into veyra, so nothing else is needed at run
# time.
include(GNUInstallDirs)

set(VEYRA_PACKAGE_MAINTAINER "veyra developers <veyra@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
# The packaging's own revision: 0.1.0-1 is the first package of 0.1.0.
set(VEYRA_DEBIAN_REVISION 1)
set(VEYRA_DEBIAN_VERSION ${PROJECT_VERSION}-${VEYRA_DEBIAN_REVISION})

find_program(VEYRA_GZIP gzip REQUIRED)
# Gzipped as Debian ships documentation: at -9, without the file's name and
# time (-n), so that the same sources give the same bytes.
function(veyra_gzip file)
  execute_process(COMMAND ${VEYRA_GZIP} -9nkf ${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

install(TARGETS veyra vx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page veyra.1 vx.1)
  configure_file(doc/man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  veyra_gzip(${PROJECT_BINARY_DIR}/man/${page})
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

configure_file(doc/debian/changelog.Debian.in ${PROJECT_BINARY_DIR}/doc/changelog.Debian @ONLY)
veyra_gzip(${PROJECT_BINARY_DIR}/doc/changelog.Debian)
install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The copyright file in Debian's machine-readable format: the project's
# own files and the page libraries vendored under web/static/vendor (their
# bytes are embedded in veyra), with the licence text of LICENSE after its
# copyright line (blank lines become " .", the
# rest is indented by one).
file(STRINGS LICENSE license_lines)
set(license_text "")
set(in_text FALSE)
foreach(line IN LISTS license_lines)
  if(NOT in_text)
    if(line MATCHES "^Copyright ")
      set(in_text TRUE)
    endif()
  elseif(line STREQUAL "" AND license_text STREQUAL "")
  elseif(line STREQUAL "")
    string(APPEND license_text " .\n")
  else()
    string(APPEND license_text " ${line}\n")
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/doc/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: veyra\n"
     "Upstream-Contact: ${VEYRA_PACKAGE_MAINTAINER}\n"
     "\n"
     "Files: *\n"
     "Copyright: 2026 The veyra developers\n"
     "License: MIT\n"
     "\n"
     "Files: src/veyra/web/static/vendor/marked/*\n"
     "Copyright: 2011-2018 Christopher Jeffrey\n"
     "           2018- MarkedJS\n"
     "License: MIT\n"
     "\n"
     "Files: src/veyra/web/static/vendor/dompurify/*\n"
     "Copyright: Cure53 and other contributors\n"
     "License: Apache-2.0 or MPL-2.0\n"
     "\n"
     "License: MIT\n"
     "${license_text}"
     "\n"
     "License: Apache-2.0\n"
     " On Debian systems, the full text of the Apache License, Version 2.0 can be\n"
     " found in /usr/share/common-licenses/Apache-2.0.\n"
     "\n"
     "License: MPL-2.0\n"
     " On Debian systems, the full text of the Mozilla Public License, Version 2.0\n"
     " can be found in /usr/share/common-licenses/MPL-2.0.\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The one lintian tag that does not apply to a package that is never
# uploaded to Debian (the file says why).
install(FILES doc/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME veyra)

# lib/systemd/user below both /usr and /usr/local is on the user manager's
# unit search path, so `systemctl --user` finds the units after either install.
install(FILES contrib/systemd/vx-daemon@.service contrib/systemd/veyra@.service
        DESTINATION lib/systemd/user)
