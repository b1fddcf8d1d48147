/*
 * Keeps one status record behind one mutex. The named getters and setters pass a member pointer to
 * Get or Set, which lock for that single field, so two calls in a row may straddle another
 * thread's write. Copying and comparing go through Snapshot, which takes the whole record under
 * one lock.
 */
#include "host/method_status.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

COstrelStatus::COstrelStatus(const COstrelStatus& other) : m_data(other.Snapshot()) {}

COstrelStatus& COstrelStatus::operator=(const COstrelStatus& other) {
    if (this == &other) return *this;
    // The source is copied out before this object's lock is taken, so the two mutexes are never
    // held together; otherwise a = b and b = a on two threads could deadlock.
    OstrelStatusRecord copy = other.Snapshot();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data = copy;
    return *this;
}

int COstrelStatus::Get(const int32_t OstrelStatusRecord::*field) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data.*field;
}

void COstrelStatus::Set(int32_t OstrelStatusRecord::*field, int value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_data.*field = value;
}

int COstrelStatus::GetRunning() const {
    return Get(&OstrelStatusRecord::running);
}
int COstrelStatus::GetBusy() const {
    return Get(&OstrelStatusRecord::busy);
}
int COstrelStatus::GetError() const {
    return Get(&OstrelStatusRecord::error);
}
int COstrelStatus::GetPaused() const {
    return Get(&OstrelStatusRecord::paused);
}
int COstrelStatus::GetErrorCode() const {
    return Get(&OstrelStatusRecord::errorCode);
}
int COstrelStatus::GetErrorDetail() const {
    return Get(&OstrelStatusRecord::errorDetail);
}

void COstrelStatus::SetRunning(int value) {
    Set(&OstrelStatusRecord::running, value);
}
void COstrelStatus::SetBusy(int value) {
    Set(&OstrelStatusRecord::busy, value);
}
void COstrelStatus::SetError(int value) {
    Set(&OstrelStatusRecord::error, value);
}
void COstrelStatus::SetPaused(int value) {
    Set(&OstrelStatusRecord::paused, value);
}
void COstrelStatus::SetErrorCode(int value) {
    Set(&OstrelStatusRecord::errorCode, value);
}
void COstrelStatus::SetErrorDetail(int value) {
    Set(&OstrelStatusRecord::errorDetail, value);
}

std::string COstrelStatus::GetGridReference() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The length is bounded because a record given to the constructor may fill all 1024 bytes
    // without a terminating zero.
    return std::string(m_data.gridReference,
                       strnlen(m_data.gridReference, OstrelStatusRecord::kGridReferenceSize));
}

void COstrelStatus::SetGridReference(const std::string& reference) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clearing first removes the tail of a longer earlier text, which operator== would still
    // compare. A 1500-character reference keeps its first 1023, leaving the last byte zero.
    std::memset(m_data.gridReference, 0, sizeof m_data.gridReference);
    std::memcpy(m_data.gridReference, reference.data(),
                std::min<size_t>(reference.size(), sizeof m_data.gridReference - 1));
}

OstrelStatusRecord COstrelStatus::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data;
}

bool COstrelStatus::operator==(const COstrelStatus& other) const {
    OstrelStatusRecord a = Snapshot();
    OstrelStatusRecord b = other.Snapshot();
    // Comparing bytes works because seven 4-byte integers and 1024 characters make 1052 bytes with
    // no padding.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace ostrel
