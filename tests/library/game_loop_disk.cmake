# Runs the game-loop example (EXAMPLE) for SECONDS through SDL's disk audio
# driver into WORK and checks the device got that much sound, not silence,
# at the rate the example reports.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -E env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=${WORK}/disk.raw
                        ${EXAMPLE} ${SECONDS}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message(STATUS "${output}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXAMPLE} exited with ${status}: ${errors}")
endif()
if(NOT output MATCHES "device: ([0-9]+) Hz")
  message(FATAL_ERROR "no device rate in the example's output")
endif()
set(rate ${CMAKE_MATCH_1})
file(SIZE ${WORK}/disk.raw bytes)
math(EXPR expected "${SECONDS} * ${rate} * 8")
math(EXPR low "${expected} * 8 / 10")
math(EXPR high "${expected} * 12 / 10")
if(bytes LESS low OR bytes GREATER high)
  message(FATAL_ERROR "${bytes} bytes of sound for ${SECONDS} s at ${rate} Hz, not about ${expected}")
endif()
# Half a second in: the train is moving and sounding.
math(EXPR offset "${rate} * 8 / 2")
file(READ ${WORK}/disk.raw middle HEX OFFSET ${offset} LIMIT 8000)
if(middle MATCHES "^0+$")
  message(FATAL_ERROR "silence half a second in")
endif()
message(STATUS "${bytes} bytes at ${rate} Hz")
