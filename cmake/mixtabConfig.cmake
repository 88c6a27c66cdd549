include(${CMAKE_CURRENT_LIST_DIR}/mixtabTargets.cmake)
