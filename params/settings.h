// The engine's view of the parameters: typed fields derived once per host
// block from the 361 plain values. Each field bears its parameter's id
// ("switch" and "throw" gain a trailing underscore, being C++ keywords).
#pragma once

#include <cstdint>

#include "params/catalogue.h"

// The zeros are placeholders, not the catalogue defaults, so applySettings has to run before the
// engine reads this. Lengths looked up in beats are doubles, choices are int32_t, and toggles are
// uint8_t. The struct holds only plain numbers, so copying it allocates nothing. A new field also
// needs its line in applySettings, or it stays 0.
struct EngineSettings {
    float volume = 0.0f;
    float mix = 0.0f;
    float candy = 0.0f;
    float hype = 0.0f;
    int32_t trigger = 0;
    double phrase = 0.0;
    // In beats, and never longer than phrase once applySettings has run.
    double build = 0.0;
    // Holds 0 or 1, as do the other uint8_t toggles, since they are filled from isOn.
    uint8_t fire = 0;
    int32_t key = 0;
    int32_t scale = 0;
    int32_t seed = 0;
    uint8_t softclip = 0;
    float noise = 0.0f;
    float noisetone = 0.0f;
    // The riser's exponent, already converted from the knob value, so it must not be mapped a
    // second time.
    float curve = 0.0f;
    float saw = 0.0f;
    float sawrange = 0.0f;
    float sawdetune = 0.0f;
    float roll = 0.0f;
    // Holds 1, 0.5 or 0.25, not the label index.
    double rollstart = 0.0;
    float rollpitch = 0.0f;
    float swell = 0.0f;
    double swelllen = 0.0;
    float impact = 0.0f;
    float impdecay = 0.0f;
    float imptone = 0.0f;
    float sub = 0.0f;
    float subglide = 0.0f;
    double sublen = 0.0;
    int32_t suboct = 0;
    float down = 0.0f;
    double downlen = 0.0;
    float shoutalvl = 0.0f;
    float shoutapitch = 0.0f;
    int32_t shoutawhen = 0;
    float shoutblvl = 0.0f;
    float shoutbpitch = 0.0f;
    int32_t shoutbwhen = 0;
    int32_t shoutchop = 0;
    float shoutecho = 0.0f;
    double echotime = 0.0;
    // At most 0.92 after applySettings, even with the parameter at its top.
    float echofb = 0.0f;
    float echotone = 0.0f;
    float echowidth = 0.0f;
    float verbsize = 0.0f;
    float verblvl = 0.0f;
    float zap = 0.0f;
    double zaprate = 0.0;
    int32_t zapwhere = 0;
    float zapsweep = 0.0f;
    float arp = 0.0f;
    int32_t arpchord = 0;
    double arprate = 0.0;
    // Limited to 1 to 3, so it can serve as a loop count without a further check.
    int32_t arpoct = 0;
    int32_t arppat = 0;
    int32_t arpwhere = 0;
    float arpecho = 0.0f;
    int32_t sweep = 0;
    float sweepamt = 0.0f;
    float sweepres = 0.0f;
    float duck = 0.0f;
    float wash = 0.0f;
    float throw_ = 0.0f;
    double throwlen = 0.0;
    float stutter = 0.0f;
    double stutlen = 0.0;
    float stutpitch = 0.0f;
    float switch_ = 0.0f;
    int32_t switchwhere = 0;
    double switchrate = 0.0;
    double tape = 0.0;
    // In beats, at most half of build; 0 means no gap.
    double gap = 0.0;
    float fxlevel = 0.0f;
    int32_t fxmode = 0;
    float fxpitch = 0.0f;
    float fxrise = 0.0f;
    float fxecho = 0.0f;
    int32_t impsource = 0;
    float implevel = 0.0f;
    float imppitch = 0.0f;
    float thunder = 0.0f;
    float thundersize = 0.0f;
    float impecho = 0.0f;
    double revin = 0.0;
    float shep = 0.0f;
    float shepspeed = 0.0f;
    float width = 0.0f;
    int32_t rampregion = 0;
    int32_t rampbus = 0;
    uint8_t gateon = 0;
    uint8_t repeaton = 0;
    uint8_t glitchon = 0;
    float gatemix = 0.0f;
    float repeatmix = 0.0f;
    float glitchmix = 0.0f;
    float gatesmooth = 0.0f;
    // The second index is lane * 16 + step, so step 3 of the Repeat effect's Pitch lane is
    // steps[1][35].
    float steps[kStepEffectCount][kStepLaneCount * kStepsPerLane] =
        {};  // [Gate, Repeat, Glitch][16 Vol, 16 Int, 16 Pitch]
};

// One record per sample lane, at the lane's own index in the array that copyLaneSettings fills.
struct LaneSettings {
    float level = 0.0f;
    uint8_t loop = 0;
    int32_t loopLength = 0;
    float pitch = 0.0f;
    float echo = 0.0f;
    float verb = 0.0f;
    // Copied unconverted from consecutive parameters; the size has to cover kLaneSpecialCount.
    float special[4] = {};
    // This and thunderAmount stay 0 on lanes that are not of the Impact kind.
    float offset = 0.0f;
    float thunderAmount = 0.0f;
};

// Fills every field from the 361 plain values in catalogue order.
void applySettings(EngineSettings& settings, const float* plainValues);  // audio thread

// Copies each sample lane's parameters into its record.
void copyLaneSettings(LaneSettings (&lanes)[kLaneCount], const float* plainValues);  // audio thread
