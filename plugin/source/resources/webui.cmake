# Packs the page into webui.zip and compiles it in as WebUIBinaryData::webui_zip.
# With webui/package.json and npm present, the build runs `npm ci` (when the lock file
# changes) and `npm run build` into the build folder; otherwise the minimal page in
# webui/minimal ships, which shows the parameter count and moves one relay.
option(NIMBREL_BUILD_WEBUI "Build the page with npm when webui/package.json exists" ON)
find_program(NIMBREL_NPM npm)
find_program(NIMBREL_NODE node)
# The page's build tools need Node 20.19 or later; an older Node ships the minimal page.
if(NIMBREL_NODE)
    execute_process(COMMAND ${NIMBREL_NODE} --version OUTPUT_VARIABLE NIMBREL_NODE_VERSION
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE "^v" "" NIMBREL_NODE_VERSION "${NIMBREL_NODE_VERSION}")
endif()
if(NOT NIMBREL_NODE OR NIMBREL_NODE_VERSION VERSION_LESS 20.19)
    set(NIMBREL_NPM NIMBREL_NPM-NOTFOUND)
endif()
if(NIMBREL_BUILD_WEBUI AND NOT NIMBREL_NPM AND EXISTS ${CMAKE_SOURCE_DIR}/webui/package.json)
    message(STATUS "NIMBREL: npm with Node >= 20.19 not found; the minimal page ships")
endif()

set(NIMBREL_WEBUI_DIR ${CMAKE_SOURCE_DIR}/webui)
set(NIMBREL_WEBUI_ZIP ${CMAKE_CURRENT_BINARY_DIR}/webui/webui.zip)
set(NIMBREL_PACK_WEBUI ${CMAKE_CURRENT_LIST_DIR}/pack-webui.cmake)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/webui)

if(NIMBREL_BUILD_WEBUI AND NIMBREL_NPM AND EXISTS ${NIMBREL_WEBUI_DIR}/package.json)
    set(NIMBREL_WEBUI_DIST ${CMAKE_CURRENT_BINARY_DIR}/webui/dist)
    set(NIMBREL_WEBUI_INSTALLED ${NIMBREL_WEBUI_DIR}/node_modules/.package-lock.json)
    file(GLOB_RECURSE NIMBREL_WEBUI_INPUTS CONFIGURE_DEPENDS
        ${NIMBREL_WEBUI_DIR}/src/* ${NIMBREL_WEBUI_DIR}/public/* ${NIMBREL_WEBUI_DIR}/assets/*
        ${NIMBREL_WEBUI_DIR}/index.html ${NIMBREL_WEBUI_DIR}/vite.config.* ${NIMBREL_WEBUI_DIR}/tsconfig*.json)
    add_custom_command(OUTPUT ${NIMBREL_WEBUI_INSTALLED}
        COMMAND ${NIMBREL_NPM} ci --no-audit --no-fund
        WORKING_DIRECTORY ${NIMBREL_WEBUI_DIR}
        DEPENDS ${NIMBREL_WEBUI_DIR}/package.json ${NIMBREL_WEBUI_DIR}/package-lock.json
        COMMENT "Installing the page's npm packages"
        VERBATIM)
    add_custom_command(OUTPUT ${NIMBREL_WEBUI_ZIP}
        COMMAND ${NIMBREL_NPM} run build -- --outDir ${NIMBREL_WEBUI_DIST} --emptyOutDir
        COMMAND ${CMAKE_COMMAND} -DSOURCE=${NIMBREL_WEBUI_DIST} -DZIP=${NIMBREL_WEBUI_ZIP} -P ${NIMBREL_PACK_WEBUI}
        WORKING_DIRECTORY ${NIMBREL_WEBUI_DIR}
        DEPENDS ${NIMBREL_WEBUI_INSTALLED} ${NIMBREL_WEBUI_INPUTS} ${NIMBREL_PACK_WEBUI}
        COMMENT "Building and packing the page"
        VERBATIM)
else()
    set(NIMBREL_WEBUI_SOURCE ${NIMBREL_WEBUI_DIR}/minimal)
    file(GLOB_RECURSE NIMBREL_WEBUI_INPUTS CONFIGURE_DEPENDS ${NIMBREL_WEBUI_SOURCE}/*)
    add_custom_command(OUTPUT ${NIMBREL_WEBUI_ZIP}
        COMMAND ${CMAKE_COMMAND} -DSOURCE=${NIMBREL_WEBUI_SOURCE} -DZIP=${NIMBREL_WEBUI_ZIP} -P ${NIMBREL_PACK_WEBUI}
        DEPENDS ${NIMBREL_WEBUI_INPUTS} ${NIMBREL_PACK_WEBUI}
        VERBATIM)
endif()

# The binary-data step checks that its input exists when configuring; the real archive
# replaces this one at build time.
if(NOT EXISTS ${NIMBREL_WEBUI_ZIP})
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${NIMBREL_WEBUI_DIR}/minimal -DZIP=${NIMBREL_WEBUI_ZIP}
        -P ${NIMBREL_PACK_WEBUI})
endif()

juce_add_binary_data(nimbrel_webui NAMESPACE WebUIBinaryData HEADER_NAME WebUIBinaryData.h
    SOURCES ${NIMBREL_WEBUI_ZIP})
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_nimbrel_webui/JuceLibraryCode/BinaryData1.cpp
    APPEND DEPENDS ${NIMBREL_WEBUI_ZIP})
set_target_properties(nimbrel_webui PROPERTIES POSITION_INDEPENDENT_CODE ON)
