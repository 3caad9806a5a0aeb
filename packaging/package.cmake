# The copyright file, the changelog, the operator's README and the examples in
# share/doc/snp72k2zeiimp/, the folder /etc/snp72k2zeiimp, and the Debian package of the two
# programs, built with `cpack -G DEB` from a Release build with the tests and tdslite off
# (scripts/package does exactly that and leaves the .deb in build-package/).
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# A Debian changelog, newest entry first; the version of its first entry is the package's
# version (the package test compares them).
snp_gzip(package_changelog ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog
         ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# What an operator needs to set up a site: the README's operator part (cut out of README.md at
# build time), and examples of the ODBC data sources, the wrapper, the systemd units and their
# environment file.  The wrapper is installed 0644 like every file under share/doc; the README
# says to install it into /usr/local/bin with mode 755.
set(operator_readme ${CMAKE_CURRENT_BINARY_DIR}/packaging/README)
add_custom_command(OUTPUT ${operator_readme}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/README.md
          -DOUTPUT=${operator_readme} -P ${CMAKE_CURRENT_SOURCE_DIR}/packaging/operator_readme.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/README.md
          ${CMAKE_CURRENT_SOURCE_DIR}/packaging/operator_readme.cmake
  COMMENT "Cutting the operator's part out of README.md"
  VERBATIM)
add_custom_target(package_readme ALL DEPENDS ${operator_readme})
install(FILES ${operator_readme} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES
    packaging/examples/TERM01.env
    packaging/examples/odbc.ini.freetds
    packaging/examples/odbc.ini.msodbcsql18
    packaging/examples/snp72k2zeiimp-run
    packaging/examples/snp72k2zeiimp@.service
    packaging/examples/snp72k2zeiimp@.timer
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# The folder of the sites' configuration files and environment files, empty: what goes into it
# belongs to the site.
install(DIRECTORY DESTINATION /etc/snp72k2zeiimp
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)

# Depends: unixodbc (the driver manager's configuration and isql, named in the manual pages) and,
# from dpkg-shlibdeps (dpkg-dev), the packages of the shared libraries the programs are linked
# against: the C and C++ runtime and libodbc2.  Recommends: tdsodbc, the FreeTDS ODBC driver; the
# other production driver does not come from Debian.
set(SNP_PACKAGE_MAINTAINER "snp72k2zeiimp developers <snp72k2zeiimp@example.invalid>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

set(CPACK_PACKAGE_NAME snp72k2zeiimp)
set(CPACK_PACKAGE_VENDOR "snp72k2zeiimp developers")
set(CPACK_PACKAGE_CONTACT "${SNP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "batch converter of time-terminal uploads (Snp72k) into ZeiImp import files")
# The extended description, one paragraph; cpack indents its lines as the control file wants.
set(CPACK_PACKAGE_DESCRIPTION [=[
snp72k2zeiimp reads the bookings a time terminal uploads (fixed 29-byte
records), resolves each of them against the installation's SQL Server
database through ODBC, writes one fixed-column line per booking into a
ZeiImp import file and inserts canteen bookings. snp72k2zeiimp-config
writes and checks its encrypted configuration file.]=])
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The Debian revision: the package is VERSION-RELEASE, the version packaging/changelog's newest
# entry must name.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SNP_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS unixodbc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS tdsodbc)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
