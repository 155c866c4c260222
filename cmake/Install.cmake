# What `cmake --install` (and so `make install` and the Debian package) puts
# under the prefix: the two programs, their manual pages, the README and the
# user units of contrib/systemd. The dashboard's page is compiled into veyra,
# so nothing else is needed at run time.
include(GNUInstallDirs)

install(TARGETS veyra vx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page veyra.1 vx.1)
  configure_file(doc/man/${page}.in ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# lib/systemd/user below both /usr and /usr/local is on the user manager's
# unit search path, so `systemctl --user` finds the units after either install.
install(FILES contrib/systemd/vx-daemon@.service contrib/systemd/veyra@.service
        DESTINATION lib/systemd/user)
