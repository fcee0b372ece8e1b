#pragma once

// The per-engine control record the processor writes at the start of every block and
// once at preparation; the engine only reads it.
struct EngineControls
{
    float wetPanX = 0.0f;
    float sourcePanX = 0.0f;
};
