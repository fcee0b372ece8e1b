# Packs the page into webui.zip and compiles it in as WebUIBinaryData::webui_zip.
# The page's own build (npm) writes webui/dist; without it the minimal page ships, which
# shows the parameter count and moves one relay.
set(NIMBREL_WEBUI_SOURCE ${CMAKE_SOURCE_DIR}/webui/minimal)
if(EXISTS ${CMAKE_SOURCE_DIR}/webui/dist/index.html)
    set(NIMBREL_WEBUI_SOURCE ${CMAKE_SOURCE_DIR}/webui/dist)
endif()

file(GLOB_RECURSE NIMBREL_WEBUI_FILES CONFIGURE_DEPENDS RELATIVE ${NIMBREL_WEBUI_SOURCE} ${NIMBREL_WEBUI_SOURCE}/*)
list(SORT NIMBREL_WEBUI_FILES)
list(TRANSFORM NIMBREL_WEBUI_FILES PREPEND ${NIMBREL_WEBUI_SOURCE}/ OUTPUT_VARIABLE NIMBREL_WEBUI_ABS)

set(NIMBREL_WEBUI_ZIP ${CMAKE_CURRENT_BINARY_DIR}/webui/webui.zip)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/webui)
set(NIMBREL_WEBUI_ZIP_COMMAND ${CMAKE_COMMAND} -E tar cf ${NIMBREL_WEBUI_ZIP} --format=zip -- ${NIMBREL_WEBUI_FILES})

# The binary-data step checks that its input exists when configuring.
if(NOT EXISTS ${NIMBREL_WEBUI_ZIP})
    execute_process(COMMAND ${NIMBREL_WEBUI_ZIP_COMMAND} WORKING_DIRECTORY ${NIMBREL_WEBUI_SOURCE})
endif()

add_custom_command(OUTPUT ${NIMBREL_WEBUI_ZIP}
    COMMAND ${NIMBREL_WEBUI_ZIP_COMMAND}
    WORKING_DIRECTORY ${NIMBREL_WEBUI_SOURCE}
    DEPENDS ${NIMBREL_WEBUI_ABS}
    VERBATIM)

juce_add_binary_data(nimbrel_webui NAMESPACE WebUIBinaryData HEADER_NAME WebUIBinaryData.h
    SOURCES ${NIMBREL_WEBUI_ZIP})
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_nimbrel_webui/JuceLibraryCode/BinaryData1.cpp
    APPEND DEPENDS ${NIMBREL_WEBUI_ZIP})
set_target_properties(nimbrel_webui PROPERTIES POSITION_INDEPENDENT_CODE ON)
