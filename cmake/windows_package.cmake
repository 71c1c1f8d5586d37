# The Windows zip (cpack): zarn.exe and a short readme.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows-readme.txt DESTINATION . RENAME readme.txt)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "zarn-${PROJECT_VERSION}-win64")
include(CPack)
