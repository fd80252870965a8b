/*
 * Checks how the plug-in finds its own folder and builds content paths from it. The rules are
 * tested through functions that take their inputs as arguments: an environment value, a library
 * path and a can-open test for resolvePluginFolderFrom, a line and an address for parseMapsLine.
 * The later tests use the running process instead: its real module path, the MPC_PLUGIN_FOLDER
 * variable and its exit destructors. resolvePluginFolder keeps its first answer for the life of
 * the process, so the cases with varied inputs cannot go through it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "samples/plugin_folder.h"
#include "wav_fixture.h"

// Runs the exit destructors of every library, as exit does (the C++ ABI's own entry).
extern "C" void __cxa_finalize(void* dso);

namespace {

// parentPath and lastComponent are given normalised text here, so they meet forward slashes and no
// trailing slash except the root itself. The root is its own parent and has an empty last
// component, while a bare name such as "lib.so" has an empty parent.
TEST(PluginFolder, PathTextHelpers) {
    struct Case {
        const char* path;
        const char* normalised;
        const char* parent;
        const char* last;
    };
    const Case cases[] = {
        {"C:\\plugins\\x\\", "C:/plugins/x", "C:/plugins", "x"},
        {"/", "/", "/", ""},
        {"///", "/", "/", ""},
        {"/lib.so", "/lib.so", "/", "lib.so"},
        {"lib.so", "lib.so", "", "lib.so"},
        {"a/b//", "a/b", "a", "b"},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        const std::string n = normalisePath(c.path);
        EXPECT_EQ(n, c.normalised) << c.path;
        EXPECT_EQ(parentPath(n), c.parent) << c.path;
        EXPECT_EQ(lastComponent(n), c.last) << c.path;
    }
}

struct ResolveCase {
    const char* name;
    const char* environment;  // null: unset
    const char* library;
    // Paths the fake probe accepts, compared as text. The spelling therefore matters: for the root
    // folder "/" the marker is asked for as "//plugin.json".
    std::set<std::string> openable;
    const char* folder;
};

// The cases fix the order of the rules: a non-empty environment value, then Contents/MacOS giving
// Contents/Resources, then the nearest folder with a plugin.json, then the parent of a VST folder,
// and last the library's own folder. Cases that satisfy two rules at once pin the order, such as
// the bundle that also has an openable marker.
TEST(PluginFolder, ResolvesFromTheEnvironmentOrTheLibrary) {
    const ResolveCase cases[] = {
        {"environment normalised", "C:\\plugins\\x\\", "/m/p/lib.so", {}, "C:/plugins/x"},
        {"environment a lone slash", "/", "/m/p/lib.so", {}, "/"},
        {"empty environment is unset", "", "/m/p/lib.so", {}, "/m/p"},
        {"no library", nullptr, "", {}, ""},
        {"bundle",
         nullptr,
         "/a/b/Contents/MacOS/lib.so",
         {"/a/b/Contents/MacOS/plugin.json"},
         "/a/b/Contents/Resources"},
        {"bundle needs both names", nullptr, "/a/b/Other/MacOS/lib.so", {}, "/a/b/Other/MacOS"},
        {"marker one folder up", nullptr, "/m/Plugins/Crestline/lib.so", {"/m/Plugins/plugin.json"}, "/m/Plugins"},
        {"nearest marker wins",
         nullptr,
         "/m/Plugins/Crestline/lib.so",
         {"/m/Plugins/plugin.json", "/m/Plugins/Crestline/plugin.json"},
         "/m/Plugins/Crestline"},
        {"marker in the third ancestor", nullptr, "/a/b/c/d/e/lib.so", {"/a/b/plugin.json"}, "/a/b"},
        {"marker in the fourth ancestor is not seen", nullptr, "/a/b/c/d/e/lib.so", {"/a/plugin.json"}, "/a/b/c/d/e"},
        {"marker beats the VST rule", nullptr, "/m/VST/lib.so", {"/m/VST/plugin.json"}, "/m/VST"},
        {"VST folder", nullptr, "/m/VST/lib.so", {}, "/m"},
        {"vst is case-sensitive", nullptr, "/m/vst/lib.so", {}, "/m/vst"},
        {"library in the root", nullptr, "/lib.so", {}, "/"},
        {"marker in the root", nullptr, "/x/lib.so", {"//plugin.json"}, "/"},
        {"relative library without a folder", nullptr, "lib.so", {}, ""},
        {"backslashes in the library path", nullptr, "\\m\\VST\\lib.so", {}, "/m"},
    };
    for (const ResolveCase& c : cases) {
        std::set<std::string> asked;
        // Answers from the case's set, so no disk is touched, and records what was asked so that
        // the number of probes can be checked too.
        auto canOpen = [&](const std::string& path) {
            asked.insert(path);
            return c.openable.count(path) != 0;
        };
        EXPECT_EQ(resolvePluginFolderFrom(c.environment, c.library, canOpen), c.folder) << c.name;
        if (std::string(c.name) == "bundle") {
            EXPECT_TRUE(asked.empty()) << "the bundle rule needs no file";
        }
        // From /a/b/c/d/e/lib.so the markers asked for are in e, d, c and b, which makes four; /a
        // is never asked, and the library's own folder is the answer.
        if (std::string(c.name) == "marker in the fourth ancestor is not seen") {
            EXPECT_EQ(asked.size(), 4u);
        }
    }
}

TEST(PluginFolder, FindsARealMarkerFile) {
    const std::string root = wavfix::scratchFolder("plugin_marker");
    wavfix::writeFile(root + "/Plugins/plugin.json", {'{', '}'});
    wavfix::writeFile(root + "/Plugins/Crestline/crestline.so", {});
    // Without a predicate argument the files on disk decide. Crestline holds no marker, so the
    // search moves one folder up to Plugins.
    EXPECT_EQ(resolvePluginFolderFrom(nullptr, root + "/Plugins/Crestline/crestline.so"), root + "/Plugins");
    EXPECT_TRUE(fileOpensForReading(root + "/Plugins/plugin.json"));
    EXPECT_FALSE(fileOpensForReading(root + "/plugin.json"));
}

// The range is half open: in 1000-2000 the address 0x1fff is held and 0x2000 is not. Holding an
// address and having a path are separate results, so an anonymous mapping returns true with an
// empty path. Line ends and a " (deleted)" suffix are dropped, but spaces inside the path stay.
TEST(PluginFolder, ReadsTheMappedFileOfAnAddress) {
    struct Case {
        const char* line;
        uintptr_t address;
        bool holds;
        const char* path;
    };
    const Case cases[] = {
        {"1000-2000 r-xp 00000000 08:01 1234 /opt/x/crestline.so\n", 0x1800, true, "/opt/x/crestline.so"},
        {"1000-2000 r-xp 00000000 08:01 1234   /opt/x/with space.so\r\n", 0x1000, true, "/opt/x/with space.so"},
        {"1000-2000 r-xp 00000000 08:01 1234 /opt/x/crestline.so (deleted)\n", 0x1fff, true, "/opt/x/crestline.so"},
        {"1000-2000 r-xp 00000000 08:01 1234 /opt/x/crestline.so\n", 0x2000, false, ""},
        {"1000-2000 r-xp 00000000 08:01 1234 /opt/x/crestline.so\n", 0x0fff, false, ""},
        {"1000-2000 rw-p 00000000 00:00 0 \n", 0x1800, true, ""},
        {"1000-2000 r-xp 00000000\n", 0x1800, false, ""},
        {"garbage\n", 0x1800, false, ""},
        {"", 0x1800, false, ""},
    };
    for (const Case& c : cases) {
        // The starting text shows whether a line without a path really clears the output. When the
        // line does not hold the address, the output is not checked.
        std::string path = "untouched";
        EXPECT_EQ(parseMapsLine(c.line, c.address, path), c.holds) << c.line;
        if (c.holds) {
            EXPECT_EQ(path, c.path) << c.line;
        }
    }

    // The first line that holds the address decides, even with no path.
    const std::string folder = wavfix::scratchFolder("plugin_maps");
    // Over 6000 characters, so a reader that cut lines at a smaller fixed size would lose the end
    // of the path.
    const std::string longPath = "/" + std::string(6000, 'p') + "/crestline.so";
    const std::string maps =
        "0100-0200 r--p 00000000 08:01 1 /first.so\n"
        "1000-2000 r-xp 00000000 08:01 2 " +
        longPath +
        "\n"
        "3000-4000 rw-p 00000000 00:00 0 \n"
        "3000-4000 r-xp 00000000 08:01 3 /shadowed.so\n";
    wavfix::writeFile(folder + "/maps", wavfix::Bytes(maps.begin(), maps.end()));
    EXPECT_EQ(mappedPathFromFile(folder + "/maps", 0x150), "/first.so");
    EXPECT_EQ(mappedPathFromFile(folder + "/maps", 0x1abc), longPath);
    EXPECT_EQ(mappedPathFromFile(folder + "/maps", 0x3500), "");
    EXPECT_EQ(mappedPathFromFile(folder + "/maps", 0x9000), "");
    EXPECT_EQ(mappedPathFromFile(folder + "/missing", 0x150), "");

    // A relative path is joined to the given folder. Without a folder it stays relative, and an
    // empty or null path stays empty instead of turning into the folder.
    EXPECT_EQ(absoluteLoaderPath("lib/x.so", "/w"), "/w/lib/x.so");
    EXPECT_EQ(absoluteLoaderPath("/abs/x.so", "/w"), "/abs/x.so");
    EXPECT_EQ(absoluteLoaderPath("lib/x.so", nullptr), "lib/x.so");
    EXPECT_EQ(absoluteLoaderPath("", "/w"), "");
    EXPECT_EQ(absoluteLoaderPath(nullptr, "/w"), "");
}

TEST(PluginFolder, FindsThisProgramAndKeepsItsFirstAnswer) {
    // The plug-in's objects are linked into this test program.
    const std::string self = modulePath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self[0], '/');
    EXPECT_EQ(access(self.c_str(), R_OK), 0) << self;

    const std::string first = resolvePluginFolder();
    const char* saved = std::getenv("MPC_PLUGIN_FOLDER");
    // Copied before setenv, which may invalidate the text getenv points to.
    const std::string savedValue = saved != nullptr ? saved : "";
    setenv("MPC_PLUGIN_FOLDER", "/somewhere/else", 1);
    EXPECT_EQ(resolvePluginFolder(), first);
    // A variable that was unset is removed again, not set to an empty string, so later tests see
    // the environment as it was.
    if (saved != nullptr)
        setenv("MPC_PLUGIN_FOLDER", savedValue.c_str(), 1);
    else
        unsetenv("MPC_PLUGIN_FOLDER");
}

TEST(PluginFolder, ContentPaths) {
    struct Case {
        const char* folder;
        const char* name;
        const char* path;
    };
    // Slashes of both kinds are trimmed from the ends of the name and inner ones kept. An empty
    // folder gives a relative path, with no leading slash that would point at the root.
    const Case cases[] = {
        {"/m/p", "Shouts", "/m/p/Content/Shouts"},
        {"", "Shouts", "Content/Shouts"},
        {"/m/p", "\\Samples\\", "/m/p/Content/Samples"},
        {"/m/p", "//Samples/Kit//", "/m/p/Content/Samples/Kit"},
    };
    for (const Case& c : cases) EXPECT_EQ(contentPathFor(c.folder, c.name), c.path) << c.name;
    EXPECT_EQ(contentPath("Shouts"), contentPathFor(resolvePluginFolder(), "Shouts"));
}

// A host that exits with an instance still open runs the library's static
// destructors while the instance's loader thread may still be scanning. The
// plug-in folder must outlive them: a child process runs every exit
// destructor, as exit does, then asks for the folder again (AddressSanitizer
// reports a read of a destroyed folder; natively the text must be intact).
TEST(PluginFolder, OutlivesTheStaticDestructors) {
    // The static array has no destructor, so it still holds the text after the finalizers run, and
    // its zero fill terminates the copy. Exit code 4 means the folder's length does not suit the
    // test, 3 that the text changed. _Exit ends the child without running the destructors a second
    // time.
    EXPECT_EXIT(
        {
            static char first[4096];
            const std::string folder = resolvePluginFolder();
            if (folder.size() < 16 || folder.size() >= sizeof first) std::_Exit(4);  // short texts live in place
            folder.copy(first, folder.size());
            __cxa_finalize(nullptr);
            const std::string again = resolvePluginFolder();
            std::_Exit(again == first ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
