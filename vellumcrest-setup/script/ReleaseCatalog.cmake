# A release build refuses a payload catalog whose archive digests are not all filled in.
# tools/release/update-payload-digests fills them where the vendors' sites are reachable;
# development builds carry the catalog with empty digests, and the tests use catalogs of their own.
option(VELLUMCREST_RELEASE_BUILD "Release build: the payload catalog must carry every archive digest" OFF)
if(VELLUMCREST_RELEASE_BUILD)
  set(vc_release_catalog "${CMAKE_CURRENT_LIST_DIR}/payloads.json")
  find_program(VC_PYTHON3 python3 REQUIRED)
  execute_process(
    COMMAND "${VC_PYTHON3}" "${CMAKE_CURRENT_LIST_DIR}/../../tools/release/update-payload-digests"
            --check --catalog "${vc_release_catalog}"
    RESULT_VARIABLE vc_release_catalog_result
    ERROR_VARIABLE vc_release_catalog_problems)
  if(NOT vc_release_catalog_result EQUAL 0)
    message(FATAL_ERROR "The payload catalog is not ready for a release build:\n${vc_release_catalog_problems}"
                        "Run tools/release/update-payload-digests where the vendors' download sites are reachable.")
  endif()
  # Editing the catalog checks it again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${vc_release_catalog}")
endif()
