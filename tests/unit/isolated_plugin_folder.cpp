// White-box tests see the same isolated plug-in folder as the black-box ones:
// sample folders lying elsewhere on the machine never reach a test.
#include "support/scratch.h"

namespace {

const bool isolated = (testsupport::isolatePluginFolder(), true);

}  // namespace
