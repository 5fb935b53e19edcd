# Installs the build into a fresh prefix and checks the installed tree.
#   cmake -DBUILD_DIR=... -DWORK=... -DSOURCE=... -DLIBDIR=... -DSAMPLE=...
#         -DC_COMPILER=... [-DFLAGS=...] -P install_consumer.cmake
include(${CMAKE_CURRENT_LIST_DIR}/install_fresh.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/installed_tree.cmake)
