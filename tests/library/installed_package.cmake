# Installs the build BUILD into WORK/prefix, then builds the C example against
# the installed package three ways - find_package with the shared library,
# find_package with the static one, and pkg-config - and checks each one's
# output against zarn-render's bytes (example_matches_render.cmake).
# C_COMPILER, PKG_CONFIG, LIBDIR and LINKER_FLAGS (the parent build's, so a
# sanitizer build links its runtime) come from the parent build.
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}\n${output}")
  endif()
endfunction()

function(check_example example label)
  run(${CMAKE_COMMAND} -DEXAMPLE=${example} -DRENDER=${prefix}/bin/zarn-render -DSCRIPT=${SCRIPT}
      -DWORK=${WORK}/${label}-run ${ARGN} -P ${CMAKE_CURRENT_LIST_DIR}/example_matches_render.cmake)
  message(STATUS "${label}: the same bytes as zarn-render")
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})

foreach(variant shared static)
  set(link_static OFF)
  if(variant STREQUAL "static")
    set(link_static ON)
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE}/examples -B ${WORK}/cmake-${variant} -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
      "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}" -DZARN_EXAMPLES_STATIC=${link_static})
  run(${CMAKE_COMMAND} --build ${WORK}/cmake-${variant})
  check_example(${WORK}/cmake-${variant}/zarn_render_raw find_package-${variant})
endforeach()

set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zarn OUTPUT_VARIABLE flags RESULT_VARIABLE status
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find zarn in ${prefix}/${LIBDIR}/pkgconfig")
endif()
execute_process(COMMAND ${PKG_CONFIG} --modversion zarn OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "zarn.pc says version ${version}, the project is ${VERSION}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${SOURCE}/examples/render_raw.c ${flags} ${linker_flags}
    -o ${WORK}/pkg-config-render_raw)
check_example(${WORK}/pkg-config-render_raw pkg-config "-DENV_SETTING=LD_LIBRARY_PATH=${prefix}/${LIBDIR}")
