// Display texts as the host reads them: (parameter, value, text).
#include <gtest/gtest.h>

#include "plugin_host.h"

using testhost::PluginHost;

// Each table row puts one parameter at a value, either as a normalized number or as typed text,
// and then reads back the text the host would show. The rows share one host, so a value set by one
// row stays in place until a later row with the same id replaces it.
TEST(Display, TextsByParameter) {
    struct Case {
        const char* id;
        float normalized;  // < 0: type the plain value instead
        // Non-null selects the typed path; the loop tests this pointer, not the sign of
        // normalized, so the -1 in those rows is never sent.
        const char* typed;
        const char* text;
    };
    // Progress rows count in 33rds: 0 shows a dash, k/33 shows k/32 as a percentage (16/33 gives
    // 50%, 1/33 gives 3.125, shown as 3%), and the full 33/33 shows DROP.
    const Case cases[] = {
        {"volume", 0.5f, nullptr, "100%"},
        {"width", 0.25f, nullptr, "50%"},
        {"seed", -1, "77", "77"},
        {"impdecay", 0.0f, nullptr, "0.30 s"},
        {"impdecay", 1.0f, nullptr, "3.00 s"},
        {"noisetone", 1.0f, nullptr, "15.0 kHz"},
        {"curve", 1.0f / 3.0f, nullptr, "1.0x"},
        // On a rounding edge the text follows the engine's single-precision
        // curve: 0.3 x 10^v s is 0.37499.. s in double, 0.37500.. s in float.
        {"impdecay", 0.0969099998f, nullptr, "0.38 s"},
        {"noisetone", 0.696065009f, nullptr, "7.5 kHz"},
        {"sl6lp", 0.192936003f, nullptr, "322 Hz"},
        {"lane02_0", 0.00625000009f, nullptr, "-11.9 st"},
        {"sawrange", -1, "24", "+24 st"},
        {"subglide", -1, "0", "+0 st"},
        {"shoutapitch", -1, "-3", "-3 st"},
        {"imppitch", -1, "0", "+0 st"},
        {"arpoct", -1, "2", "2 oct"},
        {"progress", 0.0f, nullptr, "-"},
        {"progress", 1.0f / 33.0f, nullptr, "3%"},
        {"progress", 16.0f / 33.0f, nullptr, "50%"},
        {"progress", 32.0f / 33.0f, nullptr, "100%"},
        {"progress", 1.0f, nullptr, "DROP"},
        {"lane00_0", 1.0f, nullptr, "125%"},
        {"lane00_0", 0.8f, nullptr, "100%"},
        {"lane01_3", 0.5f, nullptr, "50%"},
        {"lane22_0", 0.5f, nullptr, "+0.0 st"},
        {"lane02_15", 1.0f, nullptr, "+12.0 st"},
        {"lane12_7", 0.0f, nullptr, "-12.0 st"},
        {"sl0pitch", -1, "-5", "-5 st"},
        {"sl0rise", -1, "7", "+7 st"},
        {"sl2rise", -1, "0", "+0 st"},
        {"sl4spread", -1, "5", "+/-5 st"},
        {"sl6lp", 0.99f, nullptr, "Open"},
        {"sl6lp", 0.5f, nullptr, "1.5 kHz"},
        {"sl8lp", 0.0f, nullptr, "120 Hz"},
        {"sl0lvl", 0.5f, nullptr, "50%"},
        {"sl0mode", 0.0f, nullptr, "One-Shot"},
        {"sl6rev", 1.0f, nullptr, "1 Bar"},
        {"trigger", 0.5f, nullptr, "Manual"},
        {"hype", 0.7f, nullptr, "70%"},
        {"softclip", 1.0f, nullptr, "On"},
    };
    PluginHost host;
    for (const Case& c : cases) {
        const int32_t index = host.indexOf(c.id);
        // A refused text ends the whole test here, since the display would then show a stale
        // value; a wrong display below only fails its own row.
        if (c.typed)
            ASSERT_TRUE(host.type(index, c.typed)) << c.id;
        else
            host.set(index, c.normalized);
        EXPECT_EQ(host.display(index), c.text) << c.id;
    }
}

TEST(Display, StatusIgnoresItsValue) {
    PluginHost host;
    // Resumed but never told to play, so the expected text is the stopped one whatever value is
    // written next.
    host.resume();
    host.set(host.indexOf("status"), 0.77f);
    EXPECT_EQ(host.display(host.indexOf("status")), "STOPPED  -  press play");
}
