// The sample selections as LV2 file parameters, as a generic host drives
// them: crestline_lv2.so loaded with dlopen, patch:Set and patch:Get on the
// control input, the answers read off the notification port, and the state
// saved and restored with a state:mapPath feature around a session folder.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lv2plugin/ports.h"
#include "params/catalogue.h"
#include "support/lv2_host.h"
#include "support/rt_trap.h"
#include "support/scratch.h"
#include "unit/wav_fixture.h"

namespace {

const char* const kShoutA = "urn:kestraven:crestline2#shouta";
const char* const kPercOne = "urn:kestraven:crestline2#sl0smp";
constexpr int kFileCount = 13;

using testlv2::descriptor;

// state:mapPath around a session folder: paths inside it are saved relative
// to it, so the folder can move.
struct SessionPaths {
    std::string base;
    LV2_State_Map_Path mapPath{
        this,
        [](LV2_State_Map_Path_Handle h, const char* path) -> char* {
            const std::string& base = static_cast<SessionPaths*>(h)->base;
            const std::string p = path;
            const std::string inside = base + "/";
            return strdup(p.compare(0, inside.size(), inside) == 0 ? p.c_str() + inside.size() : p.c_str());
        },
        [](LV2_State_Map_Path_Handle h, const char* path) -> char* {
            const std::string& base = static_cast<SessionPaths*>(h)->base;
            return strdup(path[0] == '/' ? path : (base + "/" + path).c_str());
        }};
    LV2_State_Free_Path freePath{this, [](LV2_State_Free_Path_Handle, char* path) { std::free(path); }};
    LV2_Feature mapFeature{LV2_STATE__mapPath, &mapPath};
    LV2_Feature freeFeature{LV2_STATE__freePath, &freePath};
    const LV2_Feature* features[3] = {&mapFeature, &freeFeature, nullptr};
};

// One saved state: every key with its type and bytes.
using SavedState = std::map<uint32_t, std::pair<uint32_t, std::vector<uint8_t>>>;

// What the notification port said: the path each property was last set to.
using Notices = std::map<std::string, std::string>;

class Host : public testlv2::Instance {
public:
    Host() : Instance(48000.0) {
        if (!handle) return;
        lv2_atom_forge_init(&forge, &map.feature);
        testlv2::connect(*this, kFirstParameterPort + kParamTrigger, &trigger);
        testlv2::connect(*this, kFirstParameterPort + kParamShoutA, &shoutA);
        testlv2::connect(*this, kPortTransport, input.data());
        testlv2::connect(*this, kPortNotify, notify.data());
        clearInput();
        testlv2::activate(*this);
    }

    void beginInput() { testlv2::beginSequence(forge, input, sequence); }
    void clearInput() {
        beginInput();
        lv2_atom_forge_pop(&forge, &sequence);
    }
    // A patch:Set of `property` to a path of these bytes (a terminator follows them).
    void addSet(const char* property, const std::string& path) {
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, map(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, map(property));
        lv2_atom_forge_key(&forge, map(LV2_PATCH__value));
        lv2_atom_forge_path(&forge, path.data(), static_cast<uint32_t>(path.size()));
        lv2_atom_forge_pop(&forge, &object);
    }
    void addGet() {
        lv2_atom_forge_frame_time(&forge, 0);
        lv2_atom_forge_object(&forge, &object, 0, map(LV2_PATCH__Get));
        lv2_atom_forge_pop(&forge, &object);
    }
    void sendSet(const char* property, const std::string& path) {
        beginInput();
        addSet(property, path);
        lv2_atom_forge_pop(&forge, &sequence);
    }

    // One block in place; what the notification port said is added to `told`.
    void run(uint32_t frames = 0, float* left = nullptr, float* right = nullptr) {
        std::vector<float> l(frames ? 0 : 1), r(frames ? 0 : 1);
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(notify.data());
        out->atom.size = notifyCapacity;
        out->atom.type = 0;
        testlv2::runStereo(*this, left ? left : l.data(), right ? right : r.data(), frames);
        EXPECT_LE(sizeof(LV2_Atom) + out->atom.size, notifyCapacity);
        clearInput();
        readNotices();
    }
    void readNotices() {
        const auto* out = reinterpret_cast<const LV2_Atom_Sequence*>(notify.data());
        if (out->atom.type != map(LV2_ATOM__Sequence)) return;
        LV2_ATOM_SEQUENCE_FOREACH(out, event) {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != map(LV2_PATCH__Set)) continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(object, map(LV2_PATCH__property), &property, map(LV2_PATCH__value), &value, 0);
            ASSERT_NE(property, nullptr);
            ASSERT_NE(value, nullptr);
            ASSERT_EQ(value->type, map(LV2_ATOM__Path));
            const std::string uri = map.uriOf(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
            told[uri] = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
            ++noticeCount;
        }
    }
    // Runs empty blocks until `property` was last told as `path` (up to 5 s).
    bool toldEventually(const char* property, const std::string& path) {
        for (int i = 0; i < 500; ++i) {
            run();
            auto it = told.find(property);
            if (it != told.end() && it->second == path) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    SavedState save(const LV2_Feature* const* stateFeatures) {
        const auto* state = testlv2::stateInterface();
        SavedState saved;
        EXPECT_EQ(state->save(
                      handle,
                      [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) {
                          const auto* bytes = static_cast<const uint8_t*>(value);
                          (*static_cast<SavedState*>(h))[key] = {type, std::vector<uint8_t>(bytes, bytes + size)};
                          return LV2_STATE_SUCCESS;
                      },
                      &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, stateFeatures),
                  LV2_STATE_SUCCESS);
        return saved;
    }
    LV2_State_Status restore(const SavedState& saved, const LV2_Feature* const* stateFeatures) {
        const auto* state = testlv2::stateInterface();
        restoring = &saved;
        return state->restore(
            handle,
            [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
                const SavedState& s = *static_cast<Host*>(h)->restoring;
                auto it = s.find(key);
                if (it == s.end()) return nullptr;
                *size = it->second.second.size();
                *type = it->second.first;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return it->second.second.data();
            },
            this, 0, stateFeatures);
    }
    // The label the state's chunk saves for slot `slot` (the extra state's texts).
    std::string savedLabel(const SavedState& saved, int slot) {
        auto it = saved.find(map("urn:kestraven:crestline#chunk"));
        if (it == saved.end()) it = saved.find(map("urn:kestraven:crestline2#chunk"));
        if (it == saved.end()) return "(no chunk)";
        const std::vector<uint8_t>& c = it->second.second;
        uint32_t count = 0;
        std::memcpy(&count, c.data() + 8, 4);
        size_t p = 12;
        for (uint32_t i = 0; i < count; ++i) p += 1 + c[p] + 8;
        p += 4 + 4;  // extra length, "CLN3"
        for (int s = 0; s < slot; ++s) p += 1 + c[p];
        return std::string(reinterpret_cast<const char*>(c.data() + p + 1), c[p]);
    }

    float trigger = 2.0f;  // Free: builds and drops on its own clock, no transport needed
    float shoutA = 0.0f;
    std::vector<uint64_t> input = std::vector<uint64_t>(8192);
    std::vector<uint64_t> notify = std::vector<uint64_t>(2048);
    uint32_t notifyCapacity = 2048 * 8;
    LV2_Atom_Forge forge{};
    LV2_Atom_Forge_Frame sequence{};
    LV2_Atom_Forge_Frame object{};  // a member, as the forge keeps its address until the pop
    Notices told;
    int noticeCount = 0;
    const SavedState* restoring = nullptr;
};

// A stereo 16-bit tone of 0.2 s.
void writeTone(const std::string& path, double frequency) {
    std::vector<int16_t> frames;
    for (int i = 0; i < 8820; ++i) {
        const int16_t v = static_cast<int16_t>(12000.0 * std::sin(frequency * i / 44100.0 * 6.283185307179586));
        frames.push_back(v);
        frames.push_back(v);
    }
    wavfix::writeFile(path, wavfix::wav16(2, 44100, frames));
}

// 17 s from the start in Free mode, past the gap where Shout A plays.
std::vector<float> render(Host& host) {
    std::vector<float> all;
    for (uint32_t b = 0; b < 48000 * 17 / 512; ++b) {
        std::vector<float> l(512, 0.0f), r(512, 0.0f);
        for (uint32_t i = 0; i < 512; ++i) l[i] = r[i] = 0.1f * std::sin(0.01f * static_cast<float>(b * 512 + i));
        host.run(512, l.data(), r.data());
        all.insert(all.end(), l.begin(), l.end());
    }
    return all;
}

// A set file is read, the host hears which file the slot holds (and an
// answer to patch:Get for all 13), the saved label names it, the selection
// then steps through the file's own folder, and the sample sounds.
TEST(Lv2Files, SetLoadsTheFileAndTheSelectionFollowsItsFolder) {
    const std::string kit = testsupport::freshFolder("set/kit");
    writeTone(kit + "/hey.wav", 440.0);
    writeTone(kit + "/yo.wav", 660.0);
    writeTone(kit + "/Another.wav", 550.0);

    Host host;
    ASSERT_NE(host.handle, nullptr);
    host.sendSet(kShoutA, kit + "/hey.wav");
    ASSERT_TRUE(host.toldEventually(kShoutA, kit + "/hey.wav"));
    EXPECT_EQ(host.savedLabel(host.save(host.map.features), 0), "hey");

    host.told.clear();
    host.beginInput();
    host.addGet();
    lv2_atom_forge_pop(&host.forge, &host.sequence);
    host.run();
    EXPECT_EQ(host.told.size(), static_cast<size_t>(kFileCount));
    EXPECT_EQ(host.told[kShoutA], kit + "/hey.wav");
    EXPECT_EQ(host.told[kPercOne], "");
    // A buffer for three notices at a time: the rest follow, whole, in the next blocks.
    host.told.clear();
    host.noticeCount = 0;
    host.notifyCapacity = 256;
    host.beginInput();
    host.addGet();
    lv2_atom_forge_pop(&host.forge, &host.sequence);
    for (int block = 0; block < 5; ++block) host.run();
    EXPECT_EQ(host.noticeCount, kFileCount);
    EXPECT_EQ(host.told[kShoutA], kit + "/hey.wav");
    host.notifyCapacity = 2048 * 8;

    // The folder in catalogue order: Another, hey, yo.
    host.shoutA = 1.0f;
    ASSERT_TRUE(host.toldEventually(kShoutA, kit + "/yo.wav"));
    EXPECT_EQ(host.savedLabel(host.save(host.map.features), 0), "yo");

    Host silent;
    Host chosen;
    chosen.sendSet(kShoutA, kit + "/hey.wav");
    ASSERT_TRUE(chosen.toldEventually(kShoutA, kit + "/hey.wav"));
    EXPECT_NE(render(chosen), render(silent));
}

// Saved with the session's own mapPath, the files are found again after the
// session folder moved; a file gone from the session falls back to its
// label, found in the library, else kept as missing.
TEST(Lv2Files, StateFindsFilesMovedWithTheSession) {
    const std::string library = testsupport::freshFolder("moved/library");
    writeTone(library + "/boom.wav", 90.0);
    setenv("CL_SHOUT_PATH", library.c_str(), 1);
    setenv("CL_SAMPLE_PATH", library.c_str(), 1);
    const std::string before = testsupport::freshFolder("moved/before");
    const std::string after = testsupport::scratchPath("moved/after");
    std::filesystem::create_directories(before + "/audio");
    writeTone(before + "/audio/hey.wav", 440.0);
    writeTone(before + "/audio/boom.wav", 120.0);

    SessionPaths session;
    session.base = before;
    SavedState saved;
    std::vector<float> original;
    {
        Host author;
        author.sendSet(kShoutA, before + "/audio/hey.wav");
        ASSERT_TRUE(author.toldEventually(kShoutA, before + "/audio/hey.wav"));
        author.sendSet(kPercOne, before + "/audio/boom.wav");
        ASSERT_TRUE(author.toldEventually(kPercOne, before + "/audio/boom.wav"));
        saved = author.save(session.features);
        const auto& path = saved.at(author.map(kShoutA));
        EXPECT_EQ(path.first, author.map(LV2_ATOM__Path));
        EXPECT_STREQ(reinterpret_cast<const char*>(path.second.data()), "audio/hey.wav");
        original = render(author);
    }

    std::filesystem::rename(before, after);
    session.base = after;
    Host moved;
    ASSERT_EQ(moved.restore(saved, session.features), LV2_STATE_SUCCESS);
    ASSERT_TRUE(moved.toldEventually(kShoutA, after + "/audio/hey.wav"));
    ASSERT_TRUE(moved.toldEventually(kPercOne, after + "/audio/boom.wav"));
    EXPECT_EQ(render(moved), original);

    // Without its files: Shout A's label is nowhere and stays missing (saved
    // again as it was); Perc 1's label is in the library and is taken there.
    std::filesystem::remove_all(after);
    Host bare;
    ASSERT_EQ(bare.restore(saved, session.features), LV2_STATE_SUCCESS);
    ASSERT_TRUE(bare.toldEventually(kPercOne, library + "/boom.wav"));
    const SavedState again = bare.save(session.features);
    EXPECT_EQ(bare.savedLabel(again, 0), "hey");
    EXPECT_EQ(bare.savedLabel(again, 4), "boom");
    EXPECT_EQ(again.count(bare.map(kShoutA)), 0u);
}

// Paths are outside input: each hostile one is refused, the slot keeps its
// file (the host is told it again) and the instance plays on.
TEST(Lv2Files, HostilePathsAreRefusedWithoutHarm) {
    const std::string kit = testsupport::freshFolder("hostile/kit");
    writeTone(kit + "/hey.wav", 440.0);
    std::filesystem::create_directories(kit + "/folder.wav");
    wavfix::writeFile(kit + "/text.wav", wavfix::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'});
    writeTone(kit + "/tone.txt", 330.0);
    writeTone(kit + "/new\nline.wav", 330.0);
    writeTone(kit + "/%s%n%x.wav", 330.0);
    chmod((kit + "/%s%n%x.wav").c_str(), 0);  // there, but not readable
    const bool rootReads = access((kit + "/%s%n%x.wav").c_str(), R_OK) == 0;
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"too long", "/" + std::string(5000, 'a') + ".wav"},
        {"a directory", kit + "/folder.wav"},
        {"not a WAV", kit + "/text.wav"},
        {"a WAV not named .wav", kit + "/tone.txt"},
        {"a newline", kit + "/new\nline.wav"},
        {"relative", "hostile/kit/hey.wav"},
        {"missing", kit + "/gone.wav"},
        {"unreadable, with format characters", kit + "/%s%n%x.wav"},
        {"empty", ""},
        {"a bare extension", kit + "/.wav"},
        {"an inner terminator", kit + "/hey.wav" + std::string(1, '\0') + "x.wav"},
    };
    Host host;
    host.sendSet(kShoutA, kit + "/hey.wav");
    ASSERT_TRUE(host.toldEventually(kShoutA, kit + "/hey.wav"));
    for (const auto& c : cases) {
        if (rootReads && c.path.find('%') != std::string::npos) continue;
        SCOPED_TRACE(c.what);
        host.told.clear();
        host.sendSet(kShoutA, c.path);
        EXPECT_TRUE(host.toldEventually(kShoutA, kit + "/hey.wav"));
        EXPECT_EQ(host.savedLabel(host.save(host.map.features), 0), "hey");
    }
    std::vector<float> l(4096, 0.2f), r(4096, 0.2f);
    host.run(4096, l.data(), r.data());
    for (float v : l) ASSERT_TRUE(std::isfinite(v));
}

// patch:Set and patch:Get on the audio thread, and the notices written while
// the loader reads and publishes the file: no allocation, no free, no lock.
TEST(Lv2Files, SetAndNoticesTakeNoLockAndAllocateNothing) {
    if (!rttrap::available()) GTEST_SKIP() << "a sanitizer owns the allocator";
    const std::string kit = testsupport::freshFolder("rt/kit");
    writeTone(kit + "/hey.wav", 440.0);
    writeTone(kit + "/yo.wav", 660.0);
    Host host;
    std::vector<float> l(512, 0.1f), r(512, 0.1f);
    host.run(512, l.data(), r.data());
    for (const char* name : {"/hey.wav", "/yo.wav"}) {
        host.beginInput();
        host.addSet(kShoutA, kit + name);
        host.addSet(kPercOne, kit + "/folder/none.wav");
        host.addGet();
        lv2_atom_forge_pop(&host.forge, &host.sequence);
        bool told = false;
        for (int i = 0; i < 500 && !told; ++i) {
            rttrap::arm();
            descriptor()->run(host.handle, 512);
            const rttrap::Counts counts = rttrap::disarm();
            ASSERT_EQ(counts.allocations + counts.frees + counts.locks + counts.sleeps, 0) << "block " << i;
            host.clearInput();
            host.readNotices();
            told = host.told[kShoutA] == kit + name;
            auto* out = reinterpret_cast<LV2_Atom_Sequence*>(host.notify.data());
            out->atom.size = static_cast<uint32_t>(host.notify.size() * 8);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(told) << name;
    }
}

}  // namespace
