// Every test process, and every program it starts (the render tool loading
// the plug-in), sees an isolated plug-in folder from its first line on, in
// whatever order its tests run: sample folders lying elsewhere on the
// machine, beside the build's own plug-in, never reach a test.
#include "support/scratch.h"

namespace {

const bool isolated = (testsupport::isolatePluginFolder(), true);

}  // namespace
