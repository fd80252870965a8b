// crestline-render run as a user runs it: a separate process, its exit
// status, what it prints and the files it writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.141592653589793;

// The tool and the test plug-ins are built beside crestline.so.
std::string buildDir() { return fs::path(CRESTLINE_SO_PATH).parent_path().string(); }
std::string toolPath() { return buildDir() + "/crestline-render"; }
std::string nullPluginPath() { return buildDir() + "/crestline-render-testdata/null-plugin.so"; }

// The process id in the name keeps test processes running side by side out of each other's files.
// Within one process repeated calls give the same folder, and an existing folder is no error. An
// unset or empty variable falls back to /tmp.
fs::path scratchDir() {
    const char* root = std::getenv("CRESTLINE_TEST_TMP");
    fs::path dir = fs::path(root && *root ? root : "/tmp") / ("render_tool_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

// A file that cannot be opened reads as an empty string, so callers see a missing file as missing
// content. Binary mode keeps WAV bytes as they are.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A status of -1 means the tool never exited normally: the fork or wait failed, or a signal ended
// it. 126 means the redirection failed and 127 that nothing could be executed, so none of these
// looks like the 0, 1 or 2 the tests expect.
struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool with stdout and stderr in files. A cross-built tool cannot be
// exec'd from inside the emulator, so it is handed to the emulator itself.
ToolRun runTool(const std::vector<std::string>& args) {
    // Both output files are truncated by the next run, so their text is read into the result
    // before returning.
    fs::path dir = scratchDir();
    std::string outPath = (dir / "stdout.txt").string();
    std::string errPath = (dir / "stderr.txt").string();
    std::vector<std::string> direct = {toolPath()};
    direct.insert(direct.end(), args.begin(), args.end());
#if defined(__aarch64__)
    std::vector<std::string> emulated = {"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"};
#elif defined(__arm__)
    std::vector<std::string> emulated = {"qemu-arm", "-L", "/usr/arm-linux-gnueabihf"};
#else
    std::vector<std::string> emulated;
#endif
    emulated.insert(emulated.end(), direct.begin(), direct.end());
    // The pointers lead into the strings themselves, hence the reference parameter: the word lists
    // must stay alive and unchanged until exec. The closing null ends the argument list as exec
    // requires.
    auto pointers = [](std::vector<std::string>& words) {
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        return argv;
    };
    // Both argument lists are built before the fork, so the child has nothing to allocate and goes
    // straight to opening, redirecting and executing.
    std::vector<char*> directArgv = pointers(direct);
    std::vector<char*> emulatedArgv = pointers(emulated);

    pid_t child = fork();
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int none = open("/dev/null", O_RDONLY);
        // _exit rather than exit, so the child neither runs the test program's exit handlers nor
        // flushes its copy of buffered output a second time.
        if (out < 0 || err < 0 || none < 0) _exit(126);
        dup2(none, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(directArgv[0], directArgv.data());
        // Reached only if execv failed. ENOEXEC is the kernel refusing a binary of another format,
        // and the size comparison holds only where an emulator prefix was added above. execvp
        // looks the emulator up in PATH.
        if (errno == ENOEXEC && emulatedArgv.size() > directArgv.size()) execvp(emulatedArgv[0], emulatedArgv.data());
        _exit(127);
    }
    ToolRun run;
    int status = 0;
    // Waiting for the child first means its output files are complete when they are read below.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = readText(outPath);
    run.err = readText(errPath);
    return run;
}

// The tool's own complaints; the plug-in may log lines of its own.
std::vector<std::string> toolLines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("crestline-render:", 0) == 0) lines.push_back(line);
    return lines;
}

// WAV fields are little-endian; shifting the value out byte by byte gives that order whatever the
// host's own is.
void putU16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies exactly four characters without a terminator, so the tag must have at least four; "fmt "
// needs its trailing space.
void putTag(std::vector<uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

// A plain 32-bit float stereo WAV of interleaved frames.
void writeFloatWav(const fs::path& path, const std::vector<float>& interleaved, uint32_t rate) {
    std::vector<uint8_t> b;
    uint32_t data = static_cast<uint32_t>(interleaved.size() * 4);
    putTag(b, "RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the whole fmt chunk, 8
    // for the data header, then the samples. For 4410 frames that is 36 + 35280 = 35316, in a file
    // of 35324 bytes.
    putU32(b, 4 + 24 + 8 + data);
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    putU32(b, 16);
    // Format tag 3 is IEEE float, followed by two channels. A frame is 2 x 4 = 8 bytes, which
    // gives the byte rate of rate * 8 and the block alignment of 8 below.
    putU16(b, 3);
    putU16(b, 2);
    putU32(b, rate);
    putU32(b, rate * 8);
    putU16(b, 8);
    putU16(b, 32);
    putTag(b, "data");
    putU32(b, data);
    for (float v : interleaved) {
        uint32_t word = 0;
        std::memcpy(&word, &v, 4);
        putU32(b, word);
    }
    // The stream is a temporary, closed at the end of this statement, so the file is fully written
    // before a tool run opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

// The format fields and the data chunk's raw bytes. Decoding waits for floatSamples or
// integerSample, and the caller picks the one that fits the format tag.
struct WavContent {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::vector<uint8_t> data;
};

// Each char goes through uint8_t first, since a signed char of 0x80 or more would otherwise spread
// its sign over the higher bytes. The bytes 44 AC 00 00 give 0xAC44, or 44100. The caller makes
// sure four bytes exist at the position.
uint32_t u32At(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

uint16_t u16At(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// Returns true only if both a format and a data chunk were found. On false the result may be
// partly filled, so callers assert on it before reading the fields.
bool readWav(const fs::path& path, WavContent& wav) {
    std::string s = readText(path);
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return false;
    // The size in the header must match the real file length, which catches a truncated file or a
    // header not updated after the samples were written.
    if (u32At(s, 4) != s.size() - 8) return false;
    bool haveFormat = false, haveData = false;
    for (size_t at = 12; at + 8 <= s.size();) {
        uint32_t size = u32At(s, at + 4);
        if (at + 8 + size > s.size()) return false;
        // Offsets count from the chunk's start, with its 8-byte header first: tag at 8, channels
        // at 10, rate at 12, bits at 22. The byte rate and block alignment between them are not
        // read.
        if (s.compare(at, 4, "fmt ") == 0 && size >= 16) {
            wav.formatTag = u16At(s, at + 8);
            wav.channels = u16At(s, at + 10);
            wav.rate = u32At(s, at + 12);
            wav.bits = u16At(s, at + 22);
            haveFormat = true;
        } else if (s.compare(at, 4, "data") == 0) {
            wav.data.assign(s.begin() + at + 8, s.begin() + at + 8 + size);
            haveData = true;
        }
        // RIFF chunks are padded to an even length and the pad byte is not part of the size: a
        // chunk of 3 bytes moves on by 8 + 3 + 1 = 12.
        at += 8 + size + (size & 1);
    }
    return haveFormat && haveData;
}

std::vector<float> floatSamples(const WavContent& wav) {
    std::vector<float> samples(wav.data.size() / 4);
    std::memcpy(samples.data(), wav.data.data(), samples.size() * 4);
    return samples;
}

// The index counts single samples, not frames, and bits must be a whole number of bytes from 8 to
// 32. Moving the sample to the top of the word and back extends its sign: 24-bit FF FF FF becomes
// 0xFFFFFF00, then -1.
int32_t integerSample(const WavContent& wav, size_t index) {
    size_t bytes = wav.bits / 8;
    uint32_t word = 0;
    for (size_t b = 0; b < bytes; ++b) word |= static_cast<uint32_t>(wav.data[index * bytes + b]) << (8 * b);
    int shift = 32 - static_cast<int>(bytes) * 8;
    return static_cast<int32_t>(word << shift) >> shift;
}

// Sines, a little noise and a rising ramp, all within +-0.79 and all whole
// multiples of 2^-15, so every output format stores them exactly.
std::vector<float> songFrames(size_t frames) {
    std::vector<float> interleaved(frames * 2);
    // A fixed starting value and wrapping unsigned arithmetic make the noise, and so the whole
    // song, the same on every call.
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        double t = static_cast<double>(i) / 44100.0;
        double left = 0.5 * std::sin(2.0 * kPi * 110.0 * t) + 0.05 * ((noise >> 16) / 65536.0 - 0.5);
        // The right channel grows from silence around a constant 0.15 and stays between -0.45 and
        // 0.75, while the left stays near +-0.525. The channels differ, so a swap, a removed
        // offset or a changed gain would show.
        double right = 0.6 * std::sin(2.0 * kPi * 331.0 * t) * (static_cast<double>(i) / frames) + 0.15;
        // Rounding to steps of 1/32768 turns 0.1 into 3277/32768, which a float, a 24-bit and a
        // 16-bit sample can each hold without error.
        interleaved[2 * i] = static_cast<float>(std::round(std::clamp(left, -0.79, 0.79) * 32768.0) / 32768.0);
        interleaved[2 * i + 1] = static_cast<float>(std::round(std::clamp(right, -0.79, 0.79) * 32768.0) / 32768.0);
    }
    return interleaved;
}

class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so an unbuilt tool is reported by name and
        // not as a puzzling exit status in each test.
        ASSERT_TRUE(fs::exists(toolPath())) << toolPath() << " is missing: build the crestline-render target";
        dir = scratchDir();
    }
    std::string file(const char* name) const { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(RenderTool, HelpNamesEveryOption) {
    ToolRun run = runTool({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* option : {"--plugin", "--tempo", "--bars", "--rate", "--block", "--program", "--set", "--fire",
                               "--stop", "--play", "--state-in", "--state-out", "--list-params", "--list-programs",
                               "--format", "--plot", "--out"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST_F(RenderTool, FailuresExitWithOneClearLineAndWriteNothing) {
    std::string song = file("song.wav");
    writeFloatWav(song, songFrames(4410), 44100);
    std::string text = file("not_a_wav.wav");
    std::ofstream(text) << "this is not audio\n";
    // Checked up front because a missing test plug-in would make its row below fail with another
    // message than the one it looks for.
    ASSERT_TRUE(fs::exists(nullPluginPath())) << nullPluginPath() << " is missing";

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // In these rows status 1 goes with files or plug-ins that cannot be used, and status 2 with
    // command lines the tool turns down, including an output path equal to the input.
    const Case cases[] = {
        {"missing plug-in", {"--plugin", file("nowhere/crestline.so")}, 1, "no plug-in at"},
        {"plug-in returns null", {"--plugin", nullPluginPath()}, 1, "VSTPluginMain returned no effect"},
        {"not a shared library", {"--plugin", text}, 1, "cannot load the plug-in"},
        {"missing input", {file("no_such_song.wav")}, 1, "cannot read"},
        {"input is not a WAV", {text}, 1, "is not a WAV file"},
        {"unknown parameter", {"--set", "loudness=1"}, 2, "unknown parameter \"loudness\""},
        {"a choice it does not have", {"--set", "trigger=manually"}, 2, "does not take the value \"manually\""},
        {"no number at all", {"--set", "FX Mix=lots"}, 2, "does not take the value \"lots\""},
        {"unknown program", {"--program", "No Such Program"}, 2, "unknown program"},
        {"program out of range", {"--program", "99"}, 2, "unknown program"},
        {"output folder missing", {song, "--out", file("no_folder/out.wav")}, 1, "cannot write"},
        {"output would replace the input", {song, "--out", song}, 2, "would overwrite the input"},
        {"unknown option", {"--loud"}, 2, "unknown option --loud"},
        {"tempo out of range", {"--tempo", "0"}, 2, "--tempo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = file("failed.wav");
        // Clears what an earlier row may have left, so the existence checks below speak about this
        // run.
        fs::remove(out);
        std::vector<std::string> args = c.args;
        bool hasOut = false;
        for (const std::string& a : args) hasOut = hasOut || a == "--out";
        // Rows with their own --out keep it, as that path is what they test.
        if (!hasOut) args.insert(args.end(), {"--out", out});
        ToolRun run = runTool(args);
        EXPECT_EQ(run.status, c.status);
        std::vector<std::string> lines = toolLines(run.err);
        // Fatal, because the next line reads the first entry and an empty list has none.
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(out + ".partial"));
    }
    EXPECT_EQ(readText(song).size(), 44u + 4410u * 8u);  // the input is never touched
}

// With the effects and the candy bus at zero the plug-in passes the song
// through, and the host must add nothing: no offset, no gain, no lost frame.
TEST_F(RenderTool, SongWithoutEffectsComesOutUnchanged) {
    // 88277 frames in blocks of 500 are 176 full blocks and a remainder of 277, so the last piece
    // must be neither dropped nor padded in the output.
    const size_t frames = 44100 * 2 + 77;  // not a whole number of blocks
    std::vector<float> song = songFrames(frames);
    writeFloatWav(file("song.wav"), song, 44100);
    ToolRun run = runTool({file("song.wav"), "--set", "candy=0", "--set", "mix=0", "--block", "500", "--out",
                           file("same.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("real time"), std::string::npos) << run.out;
    WavContent wav;
    ASSERT_TRUE(readWav(file("same.wav"), wav));
    EXPECT_EQ(wav.formatTag, 3);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.rate, 44100u);
    std::vector<float> out = floatSamples(wav);
    ASSERT_EQ(out.size(), song.size());
    // The output size stands for "no difference yet". Mismatches are counted rather than checked
    // one by one, so a broken render gives one message and not thousands.
    size_t differing = 0, first = out.size();
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != song[i]) {
            ++differing;
            if (first == out.size()) first = i;
        }
    // The message is built only on failure, when the first index is a real one. Index 7 reads as
    // frame 3, channel 1.
    EXPECT_EQ(differing, 0u) << "first difference at frame " << first / 2 << " channel " << first % 2 << ": "
                             << out[first] << " instead of " << song[first];
}

TEST_F(RenderTool, EveryFormatStoresTheSameSamples) {
    const size_t frames = 3000;
    std::vector<float> song = songFrames(frames);
    writeFloatWav(file("song.wav"), song, 44100);
    struct Case {
        const char* format;
        uint16_t tag;
        uint16_t bits;
        double scale;  // integer steps per full scale
    };
    // Scale 0 marks the float format; the others are 2^23 and 2^15, the integer steps from zero to
    // full scale.
    for (const Case& c : {Case{"f32", 3, 32, 0.0}, Case{"s24", 1, 24, 8388608.0}, Case{"s16", 1, 16, 32768.0}}) {
        SCOPED_TRACE(c.format);
        ToolRun run = runTool({file("song.wav"), "--set", "candy=0", "--set", "mix=0", "--format", c.format, "--out",
                               file("formatted.wav")});
        ASSERT_EQ(run.status, 0) << run.err;
        WavContent wav;
        ASSERT_TRUE(readWav(file("formatted.wav"), wav));
        EXPECT_EQ(wav.formatTag, c.tag);
        EXPECT_EQ(wav.bits, c.bits);
        // 6000 samples take 24000 bytes as f32, 18000 as s24 and 12000 as s16.
        ASSERT_EQ(wav.data.size(), song.size() * c.bits / 8);
        for (size_t i = 0; i < song.size(); ++i) {
            // Dividing by a power of two is exact in a double, so plain comparison works:
            // 3277/32768 is stored in 24 bits as 838912, and 838912/8388608 is the same value
            // again.
            double stored = c.scale == 0.0 ? floatSamples(wav)[i] : integerSample(wav, i) / c.scale;
            if (stored != song[i]) {
                ADD_FAILURE() << "sample " << i << " stored as " << stored << " instead of " << song[i];
                break;
            }
        }
    }
}

// A song at 44.1 kHz rendered at 48 kHz keeps its pitch, level and length.
TEST_F(RenderTool, InputAtAnotherRateIsResampled) {
    std::vector<float> song(44100 * 2);
    for (size_t i = 0; i < 44100; ++i)
        song[2 * i] = song[2 * i + 1] = static_cast<float>(0.5 * std::sin(2.0 * kPi * 1000.0 * i / 44100.0));
    writeFloatWav(file("song44.wav"), song, 44100);
    ToolRun run = runTool({file("song44.wav"), "--rate", "48000", "--set", "candy=0", "--set", "mix=0", "--out",
                           file("song48.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    WavContent wav;
    ASSERT_TRUE(readWav(file("song48.wav"), wav));
    EXPECT_EQ(wav.rate, 48000u);
    std::vector<float> out = floatSamples(wav);
    // One second of input has to stay one second: 44100 frames in, 48000 out.
    ASSERT_EQ(out.size(), 48000u * 2u);
    float peak = 0.0f;
    int crossings = 0, channelsDiffer = 0;
    // These 24000 frames hold 500 cycles of the 1 kHz tone, hence 1000 sign changes, give or take
    // the ends. With 48 samples a cycle the largest sample is at least 0.4989 of the true 0.5,
    // well within the tolerance.
    for (size_t i = 12000; i < 36000; ++i) {  // the middle half second, away from the edges
        peak = std::max(peak, std::fabs(out[2 * i]));
        if ((out[2 * i] < 0.0f) != (out[2 * i + 2] < 0.0f)) ++crossings;
        if (out[2 * i] != out[2 * i + 1]) ++channelsDiffer;
    }
    EXPECT_EQ(channelsDiffer, 0);
    EXPECT_NEAR(peak, 0.5f, 0.005f);
    EXPECT_NEAR(crossings, 1000, 2);
}

TEST_F(RenderTool, DemoGrooveIsTheSameOnEveryRunAndFollowsTheKey) {
    // No input file is named, so the tool plays its own groove. The result is the raw file, which
    // makes the comparisons below cover the header as well as the samples. The plot path is
    // shared, so the last render's picture is the one checked.
    auto render = [&](const char* key, const char* name) {
        ToolRun run = runTool({"--bars", "2", "--tempo", "120", "--set", std::string("key=") + key, "--set", "mix=0",
                               "--set", "candy=0", "--out", file(name), "--plot", file("demo.svg")});
        EXPECT_EQ(run.status, 0) << run.err;
        return readText(file(name));
    };
    std::string first = render("A", "a1.wav");
    std::string again = render("A", "a2.wav");
    std::string other = render("D", "d.wav");
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    WavContent wav;
    ASSERT_TRUE(readWav(file("a1.wav"), wav));
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_EQ(wav.data.size(), 2u * 4u * 24000u * 2u * 4u);  // 2 bars of 4 beats at 24000 frames a beat, stereo f32
    // The bounds only tell a groove from silence and from a signal that reaches full scale.
    float peak = 0.0f;
    for (float v : floatSamples(wav)) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.2f);
    EXPECT_LT(peak, 1.0f);
    std::string svg = readText(file("demo.svg"));
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST_F(RenderTool, SavedStateComesBackAndProgramsAreFoundByName) {
    ToolRun save = runTool({"--bars", "1", "--set", "FX Mix=0.25", "--set", "seed=4321", "--out", file("x.wav"),
                            "--state-out", file("state.bin")});
    ASSERT_EQ(save.status, 0) << save.err;
    // Finds a parameter's line by its whole second word, the id after the index, so an id that
    // merely contains the wanted one does not match. An unlisted id gives an empty string.
    auto paramLine = [](const std::string& listing, const std::string& id) {
        std::istringstream in(listing);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string index, word;
            words >> index >> word;
            if (word == id) return line;
        }
        return std::string();
    };
    // Three listings are compared: values set directly, values restored from the file, and
    // untouched defaults. The saving run names the parameter "FX Mix" and this one "mix", so both
    // spellings must reach the same parameter.
    ToolRun set = runTool({"--set", "mix=0.25", "--set", "seed=4321", "--list-params"});
    ToolRun restored = runTool({"--state-in", file("state.bin"), "--list-params"});
    ToolRun fresh = runTool({"--list-params"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    for (const char* id : {"mix", "seed"}) {
        SCOPED_TRACE(id);
        ASSERT_FALSE(paramLine(set.out, id).empty()) << set.out;
        EXPECT_EQ(paramLine(restored.out, id), paramLine(set.out, id));
        // The defaults must differ from the set values, or a restore that did nothing would pass
        // too.
        EXPECT_NE(paramLine(fresh.out, id), paramLine(set.out, id));
    }

    ToolRun programs = runTool({"--list-programs"});
    EXPECT_EQ(programs.status, 0);
    EXPECT_NE(programs.out.find("0  Mainstage Build"), std::string::npos) << programs.out;
    // The name is given in lower case and must select a program with the same trigger setting as
    // number 9.
    ToolRun manual = runTool({"--program", "manual fire (1 bar)", "--list-params"});
    ToolRun byNumber = runTool({"--program", "9", "--list-params"});
    EXPECT_EQ(manual.status, 0) << manual.err;
    EXPECT_NE(paramLine(manual.out, "trigger").find("Manual"), std::string::npos) << paramLine(manual.out, "trigger");
    EXPECT_EQ(paramLine(byNumber.out, "trigger"), paramLine(manual.out, "trigger"));

    std::string corrupt = file("corrupt.bin");
    std::ofstream(corrupt) << "not a state";
    ToolRun refused = runTool({"--state-in", corrupt, "--out", file("y.wav")});
    EXPECT_EQ(refused.status, 1);
    ASSERT_EQ(toolLines(refused.err).size(), 1u) << refused.err;
    EXPECT_NE(toolLines(refused.err)[0].find("refused"), std::string::npos);
}

// At 127 BPM no beat falls on a whole frame: a press meant for a bar line
// has to reach the plug-in at or before it, or the build waits a bar.
TEST_F(RenderTool, CuesLandOnTheirBeats) {
    // Cue beats count from 0 and printed positions from 1: beat 4 is bar 2.1, the one-bar build
    // drops at beat 8, bar 3.1, and beat 12 is bar 4.1.
    ToolRun run = runTool({"--bars", "4", "--tempo", "127", "--set", "trigger=Manual", "--set", "build=1 Bar",
                           "--fire", "4", "--stop", "12", "--out", file("cues.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    // Gives the first printed line containing the text, or an empty string, which then fails the
    // position check.
    auto lineWith = [&](const char* text) {
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos) return line;
        return std::string();
    };
    EXPECT_EQ(lineWith("Fire pressed").rfind("bar 2.1 ", 0), 0u) << run.out;
    EXPECT_EQ(lineWith("BUILDING").rfind("bar 2.1 ", 0), 0u) << run.out;
    EXPECT_EQ(lineWith("DROP").rfind("bar 3.1 ", 0), 0u) << run.out;
    EXPECT_EQ(lineWith("transport stopped").rfind("bar 4.1 ", 0), 0u) << run.out;
    // One bar ends at beat 4, so a press at beat 9 can never happen. The tool warns on stderr but
    // still succeeds.
    ToolRun late = runTool({"--bars", "1", "--fire", "9", "--out", file("late.wav")});
    EXPECT_EQ(late.status, 0);
    EXPECT_NE(late.err.find("beat 9 lies after the end of the render"), std::string::npos) << late.err;
}

}  // namespace
