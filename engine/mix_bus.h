// The six per-sample accumulators that every voice adds into.
#pragma once

struct MixBus {
    float candyLeft = 0.0f;
    float candyRight = 0.0f;
    float echoSend = 0.0f;
    float reverbSendLeft = 0.0f;
    float reverbSendRight = 0.0f;
    float thunderSend = 0.0f;
};
