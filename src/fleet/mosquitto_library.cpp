/*
 * Runs libmosquitto's global set-up on the first call and skips it after that.
 */
#include "fleet/mosquitto_library.h"

#include <mosquitto.h>

#include <mutex>

namespace ostrel::fleet {

void UseMosquittoLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace ostrel::fleet
