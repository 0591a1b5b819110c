# The scheduled run and the shell completion: varnock.service and varnock.timer (shipped, not enabled),
# the example settings /etc/default/varnock (a conffile of the package), and the bash completion of
# both programs. Included by packaging/CMakeLists.txt before CPack.

# The service names the installed program and settings file, so it is written at install time, when
# the prefix is known (cpack installs with the prefix /usr, `cmake --install --prefix` with its own),
# into a folder of its own for each destination, so that installs side by side (a test's and cpack's)
# never share the file. The settings live in /etc for the prefixes /usr and /, and in PREFIX/etc
# otherwise, as the GNU directory rules have it. systemd looks in PREFIX/lib/systemd/system for /usr
# and /usr/local alike.
set(varnock_unit_template ${CMAKE_CURRENT_SOURCE_DIR}/systemd/varnock.service.in)
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\" OR CMAKE_INSTALL_PREFIX STREQUAL \"/\")
    set(varnock_sysconfdir /etc)
  else()
    set(varnock_sysconfdir \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  set(VARNOCK_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/varnock\")
  set(VARNOCK_ENVIRONMENT_FILE \"\${varnock_sysconfdir}/default/varnock\")
  string(MD5 varnock_destination \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
  set(varnock_unit \"${CMAKE_CURRENT_BINARY_DIR}/installed/\${varnock_destination}/varnock.service\")
  configure_file(\"${varnock_unit_template}\" \"\${varnock_unit}\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\" TYPE FILE
       FILES \"\${varnock_unit}\" \"${CMAKE_CURRENT_SOURCE_DIR}/systemd/varnock.timer\")
  # A settings file that is there already holds the sysop's settings: an install keeps it (the
  # package's conffile gets the same care from dpkg).
  if(EXISTS \"\$ENV{DESTDIR}\${VARNOCK_ENVIRONMENT_FILE}\")
    message(STATUS \"Keeping the settings in \$ENV{DESTDIR}\${VARNOCK_ENVIRONMENT_FILE}\")
  else()
    file(INSTALL DESTINATION \"\${varnock_sysconfdir}/default\" TYPE FILE
         FILES \"${CMAKE_CURRENT_SOURCE_DIR}/varnock.default\" RENAME varnock)
  endif()
")

# bash-completion loads a command's completion on demand from completions/COMMAND, so the one file
# is installed under both names.
set(varnock_completion ${CMAKE_CURRENT_SOURCE_DIR}/bash-completion/varnock)
foreach(command varnock varnock-inspect)
  install(FILES ${varnock_completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${command})
endforeach()

# The package: /etc/default/varnock is a conffile (an upgrade keeps the sysop's edits); the maintainer
# scripts tell a running systemd about new or removed units and undo the timer's enablement on removal.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/conffiles ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst
  ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(VARNOCK_TESTS)
  # The units as installed into a temporary folder pass `systemd-analyze verify`, with the settings
  # they name; the example settings explain every variable and read the same in systemd and in sh.
  add_test(NAME packaging.systemd_units
    COMMAND sh ${PROJECT_SOURCE_DIR}/tests/packaging/check_systemd_units.sh
            ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} $<TARGET_FILE:varnock_make_demo>)
  # The completion of both programs, sourced into bash, on a demo system that varnock-inspect reads.
  add_test(NAME packaging.bash_completion
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/packaging/check_bash_completion.sh
            ${varnock_completion} $<TARGET_FILE_DIR:varnock-inspect> $<TARGET_FILE:varnock_make_demo>)
  set_tests_properties(packaging.systemd_units packaging.bash_completion PROPERTIES
    SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
