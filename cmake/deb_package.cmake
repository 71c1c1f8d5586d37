# Debian packages from the install components (cpack --preset deb). One
# package per component: today `zarn`, the two programs and their files (they
# link the core statically). A component added later, such as a shared core
# library, becomes its own package once it is described below.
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

set(CPACK_COMPONENTS_ALL zarn)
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

include(CPack)
