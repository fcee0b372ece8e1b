#pragma once

// The per-engine control record. The processor writes it completely at the start of every
// audio block and partly at preparation; the engine only reads it. Values are the raw
// parameter values after the conversions noted per field.
struct EngineControls
{
    // First group.
    float mix = 0.08f;
    float dimension = 1.0f;
    float expanse = 3.2f;             // seconds
    float ascend = 0.0f;
    float descend = 0.0f;
    float drive = 0.0f;
    bool driveTube = false;
    float mirel = 0.0f;
    float feedback = 0.0f;            // shimmer x 0.9
    float inputGain = 0.909f;         // decibels = 66x - 60, silence at or below 0.001
    float outputGain = 0.909f;
    float diffusion = 1.0f;
    float damping = 0.5f;             // damping x 0.8
    float modDepth = 1.0f;
    float modRate = 0.1f;             // Hz

    // Second group.
    float hpfHz = 20.0f;
    float lpfHz = 20000.0f;
    float ducking = 0.0f;
    float tiltDb = 0.0f;
    float hiss = 1.0f;
    float saturation = 1.0f;
    float wowRate = 0.1f;
    float wowRandom = 1.0f;
    float derez = 0.0f;
    bool filterPost = false;
    bool mirelAfterMix = false;
    bool shimmerBeforeReverb = false;

    // Third group.
    int charPos = 2;                  // 0 first, 1 between shimmer and reverb, 2 last
    int charOrder = 0;                // 0..5
    float predelayMs = 0.0f;          // 0..500
    bool reverse = false;             // true exactly for reverb type 5
    float reverseExpanse = 4.0f;      // seconds

    int reverbType = 0;               // 0 MIREL .. 6 BLOOM
    int driveBand = 0;                // off, low-pass, band-pass, high-pass
    float driveFreqHz = 1000.0f;
    int driveSlope12 = 1;

    bool reverbOn = true;
    bool shimmerOn = true;
    bool characterOn = true;

    // Engine 0's own stereo pans (0 in surround mode).
    double wetPanX = 0.0;
    double sourcePanX = 0.0;
};
