# The Debian package of the desktop program: `cpack -G DEB` in the build directory (or with -B DIR)
# writes zorv_<version>_<arch>.deb holding exactly what `cmake --install` installs, under /usr. Its
# library dependencies are computed by dpkg-shlibdeps from the program itself.
find_program(ZORV_DPKG dpkg)
set(zorv_deb_arch amd64)
if(ZORV_DPKG)
    execute_process(COMMAND ${ZORV_DPKG} --print-architecture OUTPUT_VARIABLE zorv_deb_arch
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zorv)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Wemblo)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Encrypted vault for passwords, keys and tokens")
set(CPACK_PACKAGE_DESCRIPTION "Zorv keeps logins, API and SSH keys, cards, authenticator seeds,
environment files and notes in one encrypted vault file, and hands secrets to
command-line tools through its SSH agent, its control socket and a local token
proxy without writing them to disk.")
set(CPACK_PACKAGE_CONTACT "Wemblo <zorv@wemblo.invalid>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION}_${zorv_deb_arch}.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${zorv_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The theme the icon is installed into; the typefaces the page names (it falls back to others without).
set(CPACK_DEBIAN_PACKAGE_DEPENDS hicolor-icon-theme)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-jetbrains-mono, fonts-firacode, fonts-inter, fonts-ibm-plex")
# Control files with the modes Debian's policy asks for (0644, scripts 0755).
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
