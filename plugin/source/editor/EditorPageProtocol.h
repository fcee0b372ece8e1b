#pragma once

#include <array>

// The contract between the editor and its page: every event id each way and the
// initialisation keys, in the order the editor registers and sends them.
struct EditorPageProtocol
{
    // Page to host, in registration order.
    static constexpr std::array<const char*, 23> pageEvents {
        "logDpr", "setHiss", "setAutoGainEnabled", "setRackOrder", "setAscendDescendLinked",
        "setGroupLinked", "setSurroundPair", "setLowerPanel", "setModView", "setChannelMonitor",
        "resetWindowSize", "resizeWindowTo", "setEditorDesignHeight", "loadPreset",
        "refreshUserPresets", "saveUserPreset", "removeUserPreset", "ovBugReport", "ovDiagLog",
        "openExternalUrl", "releaseKeyboardToHost", "webViewWantsKeys", "proToolsArmClick"
    };

    // Host to page.
    static constexpr std::array<const char*, 8> hostEvents {
        "meters", "surroundLayout", "channelMonitor", "linkMask", "uiState",
        "hissChanged", "presetChanged", "userPresetsChanged"
    };

    // Initialisation keys, in the order given to the page.
    static constexpr std::array<const char*, 19> initialisationKeys {
        "hissEnabled", "presetNames", "presetFolders", "presetValues", "presetIndex",
        "userPresets", "systemDpr", "pluginVersion", "buildChannel", "lowerPanel", "modView",
        "expanseCal", "linkMask", "autoGainEnabled", "ascendDescendLinked", "paramIndices",
        "surroundLayout", "surroundPair", "channelMonitor"
    };

    static constexpr const char* pluginVersion = "1.5.0";
    static constexpr const char* buildChannel = "stable";
    static constexpr int numFactoryPresets = 31;
};
