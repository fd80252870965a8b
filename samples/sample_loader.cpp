#include <chrono>
#include <thread>

#include "host/crestline.h"

void loaderMain(Crestline* plugin) {
    while (!plugin->quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(15));
}
