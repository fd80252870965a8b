#include "host/crestline.h"

bool writeSelectionText(Crestline&, int32_t, float, char*) { return false; }
