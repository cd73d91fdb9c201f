# The Debian package of the two programs: `cpack -G DEB` in a build tree (see
# scripts/package.sh for a Release build made for it). It holds what the install rules
# put under the prefix: tovi-converter and tovi-convert, the menu entry and its icon, the
# profile file and the user documentation. Test and bench programs have no install rules.
set(CPACK_PACKAGE_NAME "tovi-video-converter")
set(CPACK_PACKAGE_VENDOR "Tovi Video Converter developers")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video and audio converter for players, phones and consoles")
set(TOVI_DEB_MAINTAINER "Tovi Video Converter maintainers <maintainers@users.noreply.c-seed-179214fd.example>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${TOVI_DEB_MAINTAINER}")
set(CPACK_GENERATOR "DEB")
# Where the programs look for their files is the prefix they run from (bin/../share), so
# the package's /usr does not depend on the prefix the tree was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The long text under the summary line (CPack puts the summary in front).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tovi Video Converter converts video and audio files with one of over a hundred output
profiles for phones, media players, game consoles and common formats, with trimming,
cropping, watermarks and a built-in preview player.
.
This package holds the desktop program tovi-converter and the command-line program
tovi-convert.")

# The media libraries are opened at run time by their versioned names, so no linker
# record names them: they are listed here. The extra codec build brings the AMR
# encoders the phone profiles use (it stands in for the plain libavcodec59).
set(TOVI_DEB_RUNTIME_LIBRARIES
    "libavcodec-extra59 (>= 7:5.1)"
    "libavformat59 (>= 7:5.1)"
    "libavfilter8 (>= 7:5.1)"
    "libavutil57 (>= 7:5.1)"
    "libswscale6 (>= 7:5.1)"
    "libswresample4 (>= 7:5.1)"
    "libsdl2-2.0-0 (>= 2.0.12)")
find_program(TOVI_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TOVI_DPKG_SHLIBDEPS)
  # The linked libraries (Qt 6, libjpeg, the C++ runtime) with the versions the build
  # needs, read from the programs themselves.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  list(APPEND TOVI_DEB_RUNTIME_LIBRARIES libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6
       libqt6network6 libjpeg62-turbo libstdc++6 libc6)
endif()
list(JOIN TOVI_DEB_RUNTIME_LIBRARIES ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
