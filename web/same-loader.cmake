# cmake -DPORTABLE=zarn.js -DSIMD=zarn-simd.js -P same-loader.cmake: fails
# unless the two loaders Emscripten wrote differ only in their module's name,
# so that zarn.js, the one shipped, loads either module.
file(READ ${PORTABLE} portable)
file(READ ${SIMD} simd)
string(REPLACE "zarn-simd.wasm" "zarn.wasm" simd "${simd}")
if(NOT portable STREQUAL simd)
  message(FATAL_ERROR "${SIMD} differs from ${PORTABLE} beyond the module's name: zarn.js cannot load both modules")
endif()
