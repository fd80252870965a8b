// crestline-make-sample-kit FOLDER: writes FOLDER/Crestline_Shouts and
// FOLDER/Crestline_Samples with a few synthesised files each. Point
// CL_SHOUT_PATH and CL_SAMPLE_PATH at them, or place them two folders above
// the plug-in.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/make-sample-kit/sample_kit.h"

namespace {

void printUsage(std::FILE* to) {
    std::fprintf(to,
                 "usage: crestline-make-sample-kit FOLDER\n"
                 "Writes a small synthesised sample kit into FOLDER:\n"
                 "  FOLDER/Crestline_Shouts/   vocal-like shout chops\n"
                 "  FOLDER/Crestline_Samples/  Perc, Risers, FX, Impacts and Cymbals subfolders and one loose file\n"
                 "The same files, byte for byte, on every run and every machine.\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage(stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        printUsage(stderr);
        return 2;
    }
    std::vector<std::string> written;
    std::string error;
    if (!samplekit::writeSampleKit(argv[1], written, error)) {
        std::fprintf(stderr, "crestline-make-sample-kit: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %zu files to %s\n", written.size(), argv[1]);
    return 0;
}
