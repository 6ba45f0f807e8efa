# SPDX-License-Identifier: Apache-2.0
# The Debian packages: "nb57" holds the library, headers, CMake and
# pkg-config files, host stand-in, plug-in, tool and manual page, as the
# install rules place them; "gstreamer1.0-nb57" the GStreamer plug-in (when it
# is built), so that the codec does not pull in GStreamer. Build them from the
# `package` preset (prefix /usr, so that the libraries go to the multiarch
# folder and the GStreamer plug-in to GStreamer's own; no test hooks in the
# host stand-in):
#   cmake --preset package && cmake --build --preset package && cpack --preset package
# Their dependencies on other packages (libsndfile1, libsoxr0, libc6,
# libstdc++6, GStreamer's libraries) are found by dpkg-shlibdeps from the
# binaries themselves.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nb57)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "nb57 project")
set(CPACK_PACKAGE_CONTACT "nb57 developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL nb57)
if(TARGET gstnb57)
  list(APPEND CPACK_COMPONENTS_ALL gstreamer)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The plug-in and the tool need libzeph32, the GStreamer plug-in libnb57:
# libraries of these same packages, not of the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/host)
# A shlibs file for libnb57 and libzeph32 (and the ldconfig trigger with it).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_NB57_PACKAGE_NAME nb57)
set(CPACK_DEBIAN_NB57_DESCRIPTION
    "2400 bit/s speech codec: library, plug-in and the nb57 tool\n"
    "nb57 codes speech at 8 kHz in frames of 180 samples, 54 bits each, and decodes it\n"
    "with a harmonic synthesiser that can stretch or compress time without changing the\n"
    "pitch. This package holds the codec library libnb57 with its headers, CMake and\n"
    "pkg-config files, the provider plug-in with the host stand-in library that loads it,\n"
    "and the nb57 command, which encodes, decodes and inspects .n57 files.")
string(REPLACE ";" "" CPACK_DEBIAN_NB57_DESCRIPTION "${CPACK_DEBIAN_NB57_DESCRIPTION}")

set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-nb57)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "nb57 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_GSTREAMER_DESCRIPTION
    "GStreamer elements nb57enc and nb57dec for the nb57 speech codec\n"
    "nb57enc codes 8 kHz 16-bit mono audio at 2400 bit/s; nb57dec decodes it, at any\n"
    "time warp from 0.2 to 5, and conceals lost frames with comfort noise.")
string(REPLACE ";" "" CPACK_DEBIAN_GSTREAMER_DESCRIPTION "${CPACK_DEBIAN_GSTREAMER_DESCRIPTION}")

include(CPack)
