# Writes the site's service worker from sw.js.in: the files it caches and a
# version made from their contents (index.html's too), so that any changed
# file makes a new worker.
# -DSITE=folder -DFILES=a|b|c -DTEMPLATE=sw.js.in -DOUTPUT=sw.js
string(REPLACE "|" ";" files "${FILES}")
file(SHA256 ${SITE}/index.html hashes)  # the page itself, cached as './'
set(ZARN_SITE_FILES "")
foreach(name IN LISTS files)
  file(SHA256 ${SITE}/${name} hash)
  string(APPEND hashes ${hash})
  string(APPEND ZARN_SITE_FILES "  '${name}',\n")
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING ${version} 0 16 ZARN_SITE_VERSION)
# core.js's SIMD probe, the one source of its bytes: the worker caches the
# core module core.js will load and not the other.
file(READ ${SITE}/core.js core)
if(NOT core MATCHES "const SIMD_PROBE = new Uint8Array[(][[]([^]]*)[]][)];")
  message(FATAL_ERROR "core.js has no SIMD_PROBE array")
endif()
string(REGEX REPLACE "//[^\n]*" "" probe "${CMAKE_MATCH_1}")
string(REGEX REPLACE "[ \n]+" " " ZARN_SIMD_PROBE "${probe}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
