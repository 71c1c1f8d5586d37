# What `cmake --install` puts under the prefix on Linux, in the component
# `zarn` (its Debian package, see deb_package.cmake): the two programs, their
# manual pages, the menu entry with its icon and AppStream metainfo, and the
# docs. Manual pages and PNG icons are made at build time from their sources.
# The library's install rules are src/core's.
include(GNUInstallDirs)

find_program(SCDOC scdoc REQUIRED)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)

# The project's home: the AppStream id is its domain reversed. A placeholder
# until the project has a public home.
set(ZARN_HOMEPAGE "https://zarn.example")
set(ZARN_APP_ID "example.zarn.Zarn")
set(ZARN_MAINTAINER "The ZARN developers <developers@zarn.example>")

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(staging_dir ${PROJECT_BINARY_DIR}/packaging)

# The changelog's newest entry names the release: it must be this version, and
# its date is the release date in the metainfo.
file(STRINGS ${packaging_dir}/changelog changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^zarn \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${changelog_head}': add an entry for ${PROJECT_VERSION}")
endif()
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- .*>  [A-Z][a-z][a-z], ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND month_names ${CMAKE_MATCH_2} month_index)
    math(EXPR month "${month_index} + 1" OUTPUT_FORMAT DECIMAL)
    string(LENGTH "${month}" month_digits)
    if(month_digits EQUAL 1)
      set(month "0${month}")
    endif()
    set(ZARN_RELEASE_DATE "${CMAKE_MATCH_3}-${month}-${CMAKE_MATCH_1}")
    # The same day as seconds since 1970 (days from the civil date, March-based
    # years of 365.2425 days), so the manual pages carry the release date, not the build's.
    set(year ${CMAKE_MATCH_3})
    math(EXPR day "${CMAKE_MATCH_1}" OUTPUT_FORMAT DECIMAL)
    math(EXPR month_from_march "${month_index} - 2")
    if(month_from_march LESS 0)
      math(EXPR year "${year} - 1")
      math(EXPR month_from_march "${month_from_march} + 12")
    endif()
    math(EXPR ZARN_RELEASE_EPOCH "(${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400
      + (153 * ${month_from_march} + 2) / 5 + ${day} - 1 - 719468) * 86400")
    break()
  endif()
endforeach()

configure_file(${packaging_dir}/zarn.desktop.in ${staging_dir}/${ZARN_APP_ID}.desktop @ONLY)
configure_file(${packaging_dir}/zarn.metainfo.xml.in ${staging_dir}/${ZARN_APP_ID}.metainfo.xml @ONLY)

# gzip -n: no name or time stamp in the header, so the same source gives the same bytes.
set(generated)
add_custom_command(OUTPUT ${staging_dir}/changelog.gz
  COMMAND ${GZIP} -9nc ${packaging_dir}/changelog > ${staging_dir}/changelog.gz
  DEPENDS ${packaging_dir}/changelog VERBATIM)
list(APPEND generated ${staging_dir}/changelog.gz)

set(man_pages zarn zarn-render)
foreach(page IN LISTS man_pages)
  set(VERSION ${PROJECT_VERSION})
  configure_file(${packaging_dir}/man/${page}.1.scd ${staging_dir}/${page}.1.scd @ONLY)
  add_custom_command(OUTPUT ${staging_dir}/${page}.1.gz
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${ZARN_RELEASE_EPOCH}
            ${SCDOC} < ${staging_dir}/${page}.1.scd > ${staging_dir}/${page}.1
    COMMAND ${GZIP} -9nf ${staging_dir}/${page}.1
    DEPENDS ${staging_dir}/${page}.1.scd VERBATIM)
  list(APPEND generated ${staging_dir}/${page}.1.gz)
  install(FILES ${staging_dir}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT zarn)
endforeach()

# The hicolor sizes desktops look up for menus, docks and launchers.
set(icon_sizes 16 24 32 48 64 128 256)
foreach(size IN LISTS icon_sizes)
  set(png ${staging_dir}/icons/${size}x${size}/zarn.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${staging_dir}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${packaging_dir}/zarn.svg
    DEPENDS ${packaging_dir}/zarn.svg VERBATIM)
  list(APPEND generated ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT zarn)
endforeach()
add_custom_target(zarn_packaging_files ALL DEPENDS ${generated})

install(TARGETS zarn zarn-render RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT zarn)
# zarn-render's picture module, private to it (tools/CMakeLists.txt), not executable as Debian's libraries.
install(TARGETS zarn-render-pictures LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zarn COMPONENT zarn
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# A stripped install (cpack, cmake --install --strip) drops the compilers' notes
# as well, as Debian's own packaging does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(file ${CMAKE_INSTALL_BINDIR}/zarn ${CMAKE_INSTALL_BINDIR}/zarn-render
        ${CMAKE_INSTALL_LIBDIR}/zarn/zarn-render-pictures.so)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${file}\" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()" COMPONENT zarn)
install(FILES ${packaging_dir}/zarn.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  COMPONENT zarn)
install(FILES ${staging_dir}/${ZARN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  COMPONENT zarn)
install(FILES ${staging_dir}/${ZARN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
  COMPONENT zarn)
# The licence is in the Debian copyright file; Debian keeps no second copy.
install(FILES ${packaging_dir}/copyright ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/docs/drive-definitions.md
  ${staging_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT zarn)
# The example drive definitions, the built-in among them, to play with --drive or start a drive of one's own from.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/drives/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/drives COMPONENT zarn
  FILES_MATCHING PATTERN "*.toml")
# Every Debian package carries its own copyright file and changelog: the
# library's components, where src/core installs them, get theirs, and their
# libraries lose the compilers' notes as the programs do.
get_cmake_property(components COMPONENTS)
foreach(component IN ITEMS libzarn0 libzarn-dev python3-zarn)
  if(component IN_LIST components)
    install(FILES ${packaging_dir}/copyright ${staging_dir}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${component} COMPONENT ${component})
  endif()
endforeach()
if(libzarn0 IN_LIST components)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:zarn_shared>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT libzarn0)
endif()
if(python3-zarn IN_LIST components)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/python3/dist-packages/$<TARGET_FILE_NAME:zarn_python>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT python3-zarn)
endif()
if(libzarn-dev IN_LIST components)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --remove-section=.note
        --enable-deterministic-archives
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:zarn_core>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT libzarn-dev)
endif()
