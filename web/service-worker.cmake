# Writes the site's service worker from sw.js.in: the files it caches and a
# version made from their contents, so that any changed file makes a new worker.
# -DSITE=folder -DFILES=a|b|c -DTEMPLATE=sw.js.in -DOUTPUT=sw.js
string(REPLACE "|" ";" files "${FILES}")
set(hashes "")
set(ZARN_SITE_FILES "")
foreach(name IN LISTS files)
  file(SHA256 ${SITE}/${name} hash)
  string(APPEND hashes ${hash})
  string(APPEND ZARN_SITE_FILES "  '${name}',\n")
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING ${version} 0 16 ZARN_SITE_VERSION)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
