/*
 * Bus and name are ignored, so a null bus succeeds.
 */
#include "pumps/dummy_pump.h"

namespace ostrel {

int CDummyPump::Attach(COstrelComms*, const std::string&) {
    return 1;
}

}  // namespace ostrel
