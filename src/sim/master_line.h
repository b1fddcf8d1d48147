#pragma once
// The master's end of a simulated bus, for a program that drives the simulator byte by byte
// itself (the simulator demo, the benches): the slave device opened raw, one byte written or read
// at a time, every read bounded.
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::sim {

class MasterLine {
  public:
    explicit MasterLine(const std::string& device);
    ~MasterLine();
    MasterLine(const MasterLine&) = delete;
    MasterLine& operator=(const MasterLine&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // False when the byte did not go out.
    bool Write(uint8_t byte);
    // One byte, or nothing within the time-out.
    std::optional<uint8_t> Read(int timeoutMs = 500);

  private:
    int m_fd;
};

}  // namespace ostrel::sim
