#include "host/fraction_utilities.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "host/inlet_utilities.h"
#include "platform/clock.h"
#include "platform/registry_keys.h"
#include "platform/sync.h"
#include "platform/window.h"

namespace ostrel {
namespace {

constexpr const char* kAutosamplerPortPath = keys::kCommPort;

// The hand-over state of the process, one place for both sides.
struct HandOver {
    // Guards the fields below; `changed` is waited on with it.
    std::mutex mutex;
    std::condition_variable changed;
    FractionCollector::Holder holder = FractionCollector::Holder::None;
    bool injectorAvailable = true;
    std::string reason;
};

HandOver& State() {
    // Built on first use, which C++ makes thread-safe, so both sides reach the same object.
    static HandOver state;
    return state;
}

// Waits until the port is free of `other`, then gives it to `self`. The wait runs in short real
// slices so that a thread that owns windows keeps handling sent messages.
bool TakeFor(FractionCollector::Holder self, FractionCollector::Holder other, uint32_t timeoutMs) {
    using namespace std::chrono;
    auto& s = State();
    const bool forever = timeoutMs == platform::INFINITE;
    // The timeout is in system time and is converted to real milliseconds here. With INFINITE the
    // deadline is never looked at.
    const auto deadline = steady_clock::now() +
                          duration<double, std::milli>(forever ? 0.0 : platform::Clock::ToRealMs(timeoutMs));
    std::unique_lock lock(s.mutex);
    // Only the other side blocks. A side that already holds the port gets it again at once, and
    // nothing is counted, so one return frees it.
    while (s.holder == other) {
        auto slice = milliseconds(20);
        if (!forever) {
            auto now = steady_clock::now();
            if (now >= deadline) return false;
            // The cast drops fractions, so one millisecond is added: 0.4 ms left gives a wait of 1
            // ms, not 0, which would spin.
            slice = std::min(slice, duration_cast<milliseconds>(deadline - now) + milliseconds(1));
        }
        s.changed.wait_for(lock, slice);
        if (s.holder != other) break;
        if (platform::ThreadOwnsWindows()) {
            // A message handler may call back into these functions, and the mutex is not
            // recursive, so it must be free here. The loop then tests the holder again.
            lock.unlock();
            platform::PumpSentMessages();
            lock.lock();
        }
    }
    s.holder = self;
    return true;
}

}  // namespace

int IsOstrelInjectorCollector() {
    int on = 0;
    if (!ReadRegistryPath(std::string(kFractionCollectionKey) + "\\Injector Collector", on)) return 0;
    return on != 0 ? 1 : 0;
}

int WaitForOstrelComms(uint32_t timeoutMs) {
    return TakeFor(FractionCollector::Holder::Injector, FractionCollector::Holder::Collector, timeoutMs) ? 1
                                                                                                         : 0;
}

std::string GetOstrelCommsPort() {
    std::string port;
    if (ReadRegistryPath(std::string(kFractionCollectionKey) + "\\Comm Port", port) && !port.empty())
        return port;
    if (ReadRegistryPath(kAutosamplerPortPath, port) && !port.empty()) return port;
    return "COM1";
}

void ReleaseOstrelComms() {
    auto& s = State();
    {
        std::lock_guard lock(s.mutex);
        // An injector whose wait timed out may still call this; the collector's hold stays
        // untouched.
        if (s.holder != FractionCollector::Holder::Injector) return;
        s.holder = FractionCollector::Holder::None;
    }
    s.changed.notify_all();
}

int IsInjectorAvailable(std::string& reason) {
    auto& s = State();
    {
        std::lock_guard lock(s.mutex);
        if (!s.injectorAvailable) {
            reason = s.reason.empty() ? std::string("The fraction collector does not allow injections.")
                                      : s.reason;
            return 0;
        }
    }
    return 1;
}

bool FractionCollector::TakePort(uint32_t timeoutMs) {
    return TakeFor(Holder::Collector, Holder::Injector, timeoutMs);
}

void FractionCollector::ReturnPort() {
    auto& s = State();
    {
        std::lock_guard lock(s.mutex);
        if (s.holder != Holder::Collector) return;
        s.holder = Holder::None;
    }
    s.changed.notify_all();
}

void FractionCollector::SetInjectorAvailable(bool available, const std::string& reason) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.injectorAvailable = available;
    // Dropped when injections are allowed again, so an old reason cannot turn up later.
    s.reason = available ? std::string() : reason;
}

FractionCollector::Holder FractionCollector::PortHolder() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.holder;
}

void FractionCollector::Reset() {
    auto& s = State();
    {
        std::lock_guard lock(s.mutex);
        s.holder = Holder::None;
        s.injectorAvailable = true;
        s.reason.clear();
    }
    s.changed.notify_all();
}

}  // namespace ostrel
