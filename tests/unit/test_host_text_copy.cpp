// The copy every host text passes through: at most n bytes, always
// terminated, well-formed UTF-8 without control characters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/plugin.h"

namespace {

TEST(HostTextCopy, CutsOnlyBetweenCharactersAndRepairsTheRest) {
    struct Case {
        const char* source;
        size_t n;
        const char* copied;
    };
    const Case cases[] = {
        {"plain", 31, "plain"},
        {"plain", 3, "pla"},
        {"ab\xe2\x82\xac", 4, "ab"},              // a euro sign does not fit whole
        {"ab\xe2\x82\xac", 5, "ab\xe2\x82\xac"},  // it does
        {"\xf0\x9f\x94\x8a!", 3, ""},
        {"a\nb\tc", 31, "a b c"},
        {"\xe2\x82", 31, "??"},                     // a character cut short by the end of the text
        {"\xc2\x9f|\xc2\xa0|", 31, " |\xc2\xa0|"},  // the last C1 control, then a no-break space
        {"", 31, ""},
    };
    for (const Case& c : cases) {
        char out[64];
        std::memset(out, 0x7F, sizeof out);
        mpc::copyText(out, c.source, c.n);
        EXPECT_EQ(std::string(out), c.copied) << c.source << " in " << c.n;
        EXPECT_LE(std::strlen(out), c.n);
    }
    char out[4] = {'x', 'x', 'x', 'x'};
    mpc::copyText(out, nullptr, 3);
    EXPECT_EQ(out[0], '\0');
}

}  // namespace
