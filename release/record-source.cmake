# What the source is, as the build that built the program sees it, in the
# build tree, for the release to compare with (source_state says how):
#
#   cmake -DGIT=FILE -DSOURCE_DIR=DIR -DOUT=FILE -P record-source.cmake
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/buildinfo.cmake")
source_state(state GIT "${GIT}" SOURCE_DIR "${SOURCE_DIR}")
file(WRITE "${OUT}.new" "${state}\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
