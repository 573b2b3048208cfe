# Read by CPack before each generator runs: the zip holds the DOS program, the tar.gz the host's.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_COMPONENTS_ALL dos)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_COMPONENTS_ALL host)
endif()
