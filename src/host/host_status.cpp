/*
 * Holds one process-wide table of integer status words and the path of the current sample's
 * description file. The words are atomics and need no lock, while the path is a string behind its
 * own mutex. CShareMem objects carry no data of their own, so every instance reads and writes the
 * same table.
 */
#include "host/host_status.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

namespace ostrel {
namespace {

// Engine threads poll these words while the host thread writes them: each is atomic.
std::array<std::atomic<int>, kHostStatusValues>& Values() {
    static std::array<std::atomic<int>, kHostStatusValues> values{};
    return values;
}

std::mutex g_nameMutex;
std::string& CurrentName() {
    static std::string name;
    return name;
}

bool ValidIndex(int index) {
    return index >= 0 && index < kHostStatusValues;
}

}  // namespace

int CShareMem::GetValue(int index, int& value) const {
    if (!ValidIndex(index)) return 0;
    value = Values()[static_cast<size_t>(index)].load();
    return 1;
}

int CShareMem::SetValue(int index, int value) {
    return CXStatusSetInt(index, value);
}

int CXStatusSetInt(int index, int value) {
    if (!ValidIndex(index)) return 0;
    Values()[static_cast<size_t>(index)].store(value);
    return 1;
}

int CXStatusGetInt(int index) {
    // GetValue leaves this untouched for a bad index, which is how such an index reads as 0.
    int value = 0;
    CCXStatus().GetValue(index, value);
    return value;
}

void CXStatusResetAll() {
    for (auto& v : Values()) v.store(0);
    SetCurSampTxtName({});
}

int GetCurSampTxtName(char* buffer, size_t size) {
    std::string path;
    int ok = GetCurSampTxtName(path);
    if (buffer == nullptr || size == 0) return 0;
    // The terminator needs room too: a path of 9 characters fits a buffer of 10, not of 9.
    if (!ok || path.size() + 1 > size) {
        buffer[0] = '\0';
        return 0;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

int GetCurSampTxtName(std::string& path) {
    std::lock_guard lock(g_nameMutex);
    if (CurrentName().empty()) return 0;
    path = CurrentName();
    return 1;
}

void SetCurSampTxtName(const std::string& path) {
    std::lock_guard lock(g_nameMutex);
    CurrentName() = path;
}

}  // namespace ostrel
