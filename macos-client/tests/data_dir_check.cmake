# Run with cmake -P: configures the embedded-list check against a directory
# that is missing (CASE=no_dir) or lacks one list (CASE=no_file), so the test
# can assert on configure's message.
include(${SOURCE_DIR}/cmake/QuillvaneEmbeddedLists.cmake)
if(CASE STREQUAL "no_dir")
  set(QV_DATA_DIR "${WORK_DIR}/no-such-directory")
else()
  set(QV_DATA_DIR "${WORK_DIR}/partial-lists")
  file(MAKE_DIRECTORY "${QV_DATA_DIR}")
  file(WRITE "${QV_DATA_DIR}/direct-domains.txt" "payload:\n")
  file(WRITE "${QV_DATA_DIR}/proxy-domains.txt" "payload:\n")
  file(REMOVE "${QV_DATA_DIR}/cn-cidr.txt")
endif()
qv_check_data_dir()
message(STATUS "data directory accepted")
