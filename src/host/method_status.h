#pragma once
// The autosampler's status record inside a method. The engine's worker writes it while the
// host's thread reads it, so every access takes the record's lock; Snapshot() gives the plain
// 1052-byte block that is sent to the host windows.
#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>

namespace ostrel {

// The block as it travels in the status data message (0x40B).
struct OstrelStatusRecord {
    static constexpr int kGridReferenceSize = 1024;
    int32_t running = 0;
    int32_t busy = 0;
    int32_t error = 0;
    int32_t paused = 0;
    int32_t errorCode = 0;
    int32_t errorDetail = 0;
    int32_t reserved = 0;
    char gridReference[kGridReferenceSize] = {};
};
static_assert(sizeof(OstrelStatusRecord) == 1052, "the status block is 1052 bytes on the wire");
static_assert(std::is_trivially_copyable_v<OstrelStatusRecord>);

class COstrelStatus {
  public:
    COstrelStatus() = default;
    COstrelStatus(const COstrelStatus& other);
    COstrelStatus& operator=(const COstrelStatus& other);
    explicit COstrelStatus(const OstrelStatusRecord& record) : m_data(record) {}

    int GetRunning() const;
    int GetBusy() const;
    int GetError() const;
    int GetPaused() const;
    int GetErrorCode() const;
    int GetErrorDetail() const;
    std::string GetGridReference() const;

    void SetRunning(int value);
    void SetBusy(int value);
    void SetError(int value);
    void SetPaused(int value);
    void SetErrorCode(int value);
    void SetErrorDetail(int value);
    // Keeps at most 1023 characters.
    void SetGridReference(const std::string& reference);

    OstrelStatusRecord Snapshot() const;
    bool operator==(const COstrelStatus& other) const;

  private:
    int Get(const int32_t OstrelStatusRecord::*field) const;
    void Set(int32_t OstrelStatusRecord::*field, int value);

    mutable std::mutex m_mutex;
    OstrelStatusRecord m_data;
};

}  // namespace ostrel
