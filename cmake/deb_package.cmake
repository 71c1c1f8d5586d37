# Debian packages from the install components (cpack --preset deb), one
# package per component, as Debian splits a program from a library:
#   zarn          the two programs and their files (they link the core statically)
#   libzarn0      the shared core library, libzarn.so.0
#   libzarn-dev   its header, libzarn.a, the libzarn.so link, pkg-config and CMake files
#   python3-zarn  the Python module over libzarn0
# Each install rule names its component; the library's two take effect once
# their rules exist (install(TARGETS ... COMPONENT libzarn0 NAMELINK_COMPONENT libzarn-dev)).
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME zarn)
set(CPACK_PACKAGE_VENDOR "the ZARN developers")
set(CPACK_PACKAGE_CONTACT "${ZARN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZARN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZARN_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# name_version_arch.deb, as dpkg-deb and apt expect.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Run-time dependencies from dpkg-shlibdeps over the binaries, not by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Control files 0644, maintainer scripts 0755, as lintian requires.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_ZARN_PACKAGE_NAME zarn)
set(CPACK_DEBIAN_ZARN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_ZARN_DESCRIPTION [[
sound simulator of an electric train's traction drive
ZARN plays, in real time, the switching sound of the three-phase PWM
inverter that feeds an electric train's motors, while you hold a 12-notch
lever (five powering notches, neutral, six braking) with the keyboard, the
mouse or a game controller, and three meters show speed, ramp and effort.
From standstill the inverter runs asynchronously in nine steps tied to the
notes of a scale; then come the synchronous modes of 15, 9, 5, 3 and 1
pulses, whose pitch follows the speed.
.
The package holds the live program, zarn, and zarn-render, which renders a
scripted lever run offline to WAV, FLAC or raw sound, bit for bit the sound
the live program makes for the same lever moves.]])

set(core_description [[
ZARN's core synthesises, tick by tick, the switching sound of the
three-phase PWM inverter of an electric train's traction drive, and
simulates the drive: give it a lever position every 50 ms and it returns the
next 2205 frames of 16-bit stereo at 44100 Hz, the same bits on every
platform. It has a C interface, keeps no global state, and runs several
drives at once on different threads.]])
set(CPACK_DEBIAN_LIBZARN0_PACKAGE_NAME libzarn0)
set(CPACK_DEBIAN_LIBZARN0_PACKAGE_SECTION libs)
# A shlibs file for each package with a shared library, so packages built
# against libzarn0 depend on it (>= this version). The ldconfig trigger that
# Debian's library packages carry: CPack also adds postinst and postrm scripts
# that call ldconfig themselves (lintian's maintscript-calls-ldconfig warning,
# see tests/package/check-package); with the trigger as well, ldconfig runs
# once more, harmlessly.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBZARN0_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/libzarn0/triggers)
set(CPACK_DEBIAN_LIBZARN0_DESCRIPTION "sound core of the ZARN traction drive simulator\n${core_description}\n.\nThis package holds the shared library.")
set(CPACK_DEBIAN_LIBZARN-DEV_PACKAGE_NAME libzarn-dev)
set(CPACK_DEBIAN_LIBZARN-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBZARN-DEV_PACKAGE_DEPENDS "libzarn0 (= ${PROJECT_VERSION}), libswresample-dev")
set(CPACK_DEBIAN_LIBZARN-DEV_DESCRIPTION "sound core of the ZARN traction drive simulator (development files)\n${core_description}\n.\nThis package holds the header, the static library and the pkg-config and CMake\nfiles to build against the library.")

set(CPACK_DEBIAN_PYTHON3-ZARN_PACKAGE_NAME python3-zarn)
set(CPACK_DEBIAN_PYTHON3-ZARN_PACKAGE_SECTION python)
# dpkg-shlibdeps adds the C++ runtime, finding libzarn.so.0 in the build
# tree; libzarn0 of this very version, the interpreter and numpy by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src/core)
set(CPACK_DEBIAN_PYTHON3-ZARN_PACKAGE_DEPENDS
    "libzarn0 (= ${PROJECT_VERSION}), python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${zarn_python_next_minor}), python3-numpy")
set(CPACK_DEBIAN_PYTHON3-ZARN_DESCRIPTION "sound core of the ZARN traction drive simulator (Python 3 module)\n${core_description}\n.\nThis package holds the Python 3 module, zarn: drives, ticks, lever scripts\nand the stream at any sample rate, with numpy arrays out.")

# Every component becomes its package; one this file does not know would be
# left out of the packages, so it stops the build instead.
set(known_components zarn libzarn0 libzarn-dev python3-zarn)
get_cmake_property(CPACK_COMPONENTS_ALL COMPONENTS)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  if(NOT component IN_LIST known_components)
    message(FATAL_ERROR "install component '${component}' has no Debian package: describe it in ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()

include(CPack)
