// The audition page: every factory program rendered over the song (or the
// demo groove with the starter kit) into one folder, with an index.html that
// opens from disk in any browser, no network and no scripts: per program its
// name, a player, the plot and a spectrogram, the drops and levels from the
// summary, and the command that renders it again.
#pragma once

#include <cstdio>

#include "options.h"

// Runs this program once per factory program, each a render of its own.
// Returns the exit status; messages go to err, progress to info.
int renderGallery(int argc, char** argv, const RenderOptions& options, FILE* info, FILE* err);
