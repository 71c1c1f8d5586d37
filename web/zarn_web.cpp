/* The WebAssembly module: the C interface of include/zarn/zarn.h, exported
 * as it is (web/CMakeLists.txt lists every call the header declares). core.js
 * reads zarn_tick_info and writes zarn_controller_reading in the module's
 * memory at the offsets zarn-abi.js gives; both are written from the header,
 * and this check holds those offsets to the compiler's. */
#include "zarn_abi_check.hpp"
