# cmake -DSOURCE=<folder> -DZIP=<file> -P pack-webui.cmake
# Zips every file under SOURCE with names relative to it (sorted, so the archive is stable).
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${SOURCE} ${SOURCE}/*)
list(SORT files)
if(NOT files)
    message(FATAL_ERROR "no page files under ${SOURCE}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip -- ${files}
    WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "packing the page failed: ${result}")
endif()
