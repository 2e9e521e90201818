/*
 * Puts the calling thread alone to sleep for at least the given time.
 */
#include "platform/pause.h"

#include <chrono>
#include <thread>

namespace velkora::platform {

void PauseMilliseconds(int64_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace velkora::platform
