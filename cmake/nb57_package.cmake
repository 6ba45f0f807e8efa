# The Debian package of the whole: library, headers, CMake and pkg-config
# files, host stand-in, plug-in, tool and manual page, as the install rules
# place them. Build it from the `package` preset (prefix /usr, so that the
# libraries go to the multiarch folder; no test hooks in the host stand-in):
#   cmake --preset package && cmake --build --preset package && cpack --preset package
# Its dependencies (libsndfile1, libsoxr0, libc6, libstdc++6, ...) are found by
# dpkg-shlibdeps from the binaries themselves.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nb57)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "nb57 project")
set(CPACK_PACKAGE_CONTACT "nb57 developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "2400 bit/s speech codec: library, plug-in and the nb57 tool")
set(CPACK_PACKAGE_DESCRIPTION
    "nb57 codes speech at 8 kHz in frames of 180 samples, 54 bits each, and decodes it with a\n"
    "harmonic synthesiser that can stretch or compress time without changing the pitch.\n"
    "This package holds the codec library libnb57 with its headers, CMake and pkg-config\n"
    "files, the provider plug-in with the host stand-in library that loads it, and the nb57\n"
    "command, which encodes, decodes and inspects .n57 files.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The plug-in and the tool need libzeph32 from this same package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/host)
# A shlibs file for libnb57 and libzeph32 (and the ldconfig trigger with it).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

include(CPack)
