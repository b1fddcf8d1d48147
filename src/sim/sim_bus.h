#pragma once
// The simulated TALBUS: a pseudo-terminal pair whose slave side the system opens like any serial
// port, while a serving thread on the master side plays every configured unit.
//
// Framing served (the counterpart of the bus master):
//  - a connect byte (unit ID + 128) selects that unit, which echoes the byte; any other byte with
//    the high bit set (0xFF in particular) deselects everybody, and nobody answers it;
//  - while a unit is selected, a character outside a buffered line is an immediate command: the
//    first reply character goes out in answer to the command itself, each further one in answer
//    to one acknowledge (6), the last with the high bit set; an acknowledge with no reply pending
//    is ignored;
//  - LF starts a buffered line: every character from the LF to the CR is echoed as it arrives,
//    then the line is handed to the model.
//
// Time: the serving thread sleeps until the next byte, or until the earliest time a model gave
// for its next change of state (UnitModel::SecondsToNextEvent); nothing runs while the line is
// quiet and every model is at rest. With pacing on, each character the unit answers goes out at
// one absolute deadline: the incoming character's end on the line plus one character time.
//
// Memory: the wire log and each unit's transcript keep the newest bytes and entries up to their
// limits (LogLimits), so a bus that serves for days keeps a flat size; SetWireListener streams
// every byte to the caller for a complete record.
//
// Thread safety: every public member may be called from any thread while the bus serves.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"
#include "sim/unit_model.h"

namespace ostrel::sim {

class ModelRegistry;

// One byte on the wire, as seen by the simulator.
struct WireByte {
    enum class Direction : uint8_t { FromMaster, ToMaster };
    Direction direction;
    uint8_t byte;
    int unit;        // the unit selected when the byte passed, -1 for none
    double seconds;  // real seconds since Start
};

// How much the logs keep: the newest bytes of the wire log and the newest entries of each unit's
// transcript; older ones are dropped as new ones come.
struct LogLimits {
    size_t wireBytes = size_t{1} << 16;
    size_t transcriptEntries = size_t{1} << 14;
};

// The line settings the system has left on the simulator's terminal, as termios holds them there.
struct DeviceLine {
    uint32_t baudRate = 0;  // 0 when termios has no standard rate for the speed
    int dataBits = 8;
    bool parity = false;
    bool oddParity = false;
    int stopBits = 1;
};

class SimBus {
  public:
    SimBus();
    ~SimBus();  // stops
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;

    // Builds a bus from a JSON configuration file (see docs/simulator.md); models are created
    // through registry (the built-in models when null). Throws ConfigError (sim_config.h)
    // naming the file, the field and what is wrong. The bus is not started.
    static std::unique_ptr<SimBus> FromConfig(const std::string& path,
                                              const ModelRegistry* registry = nullptr);

    // Opens a pseudo-terminal pair and starts serving. False (with LastError) on failure or when
    // already started.
    bool Start();
    // Stops serving and closes the pseudo-terminal. Logs and transcripts are kept.
    void Stop();
    bool Running() const;
    // The slave device to open like a serial port ("/dev/pts/N"); empty before Start.
    std::string DevicePath() const;
    std::string LastError() const;
    // The settings of the terminal now; nullopt before Start.
    std::optional<DeviceLine> DeviceLineSettings() const;

    // The port vanishing under the system (a USB adapter pulled): the master side is closed
    // at once and the system's reads and writes fail from then on.
    void ClosePort();

    // Units. A unit added or replaced while serving takes part from its next byte.
    void AddUnit(int id, std::shared_ptr<UnitModel> model);
    void RemoveUnit(int id);
    std::shared_ptr<UnitModel> Unit(int id) const;
    std::vector<int> UnitIds() const;

    // Typed access for tests: Unit<ContactUnit>(63).
    template <class Model>
    std::shared_ptr<Model> Unit(int id) const {
        return std::dynamic_pointer_cast<Model>(Unit(id));
    }

    // Faults of one unit; setting them restarts their counters.
    void SetFaults(int id, const Faults& faults);
    Faults GetFaults(int id) const;
    void ClearFaults(int id);

    void SetPacing(int baud, int bitsPerChar);
    void SetPacing(const Pacing& pacing);
    Pacing GetPacing() const;

    // What each unit received, in order: "immediate X" for an immediate command X (control
    // characters written as <0xNN>), "buffered LINE" for a complete buffered line (without LF
    // and CR), "rejected LINE: reason" after it when the model did not accept it. The newest
    // LogLimits::transcriptEntries entries.
    std::vector<std::string> Transcript(int id) const;
    // Every byte both ways since Start (or ClearLogs), in order: the newest
    // LogLimits::wireBytes of them.
    std::vector<WireByte> WireLog() const;
    // The bytes in one direction only, in order (of those the wire log keeps).
    std::vector<uint8_t> BytesFromMaster() const;
    std::vector<uint8_t> BytesToMaster() const;
    void ClearLogs();

    // Limits of the wire log and the transcripts; lowering them drops the oldest at once.
    void SetLogLimits(const LogLimits& limits);
    LogLimits GetLogLimits() const;
    // Bytes that have fallen out of the wire log since Start (or ClearLogs).
    uint64_t WireBytesDropped() const;

    // Called on the serving thread with every byte both ways as it passes, in order, whatever
    // the log limits; for streaming the whole wire log (`ostrel sim --wire`). Keep it short:
    // the line waits for it. Set before Start.
    void SetWireListener(std::function<void(const WireByte&)> listener);

    // Blocks until the serving thread has handled every byte received so far (or the deadline
    // passes); returns false on time-out. Handy before asserting on a transcript.
    bool WaitIdle(std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;

    // Readable events ("unit 3 connected", "unit 3 immediate 'A' -> \"ABC\"", ...), called from
    // the serving thread; used by `ostrel sim`. Set before Start.
    void SetEventListener(std::function<void(const std::string&)> listener);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A wire log as readable lines, one per direction change:
// "master -> 0x83" / "unit   <- 0x83 'A' 'B' 'C'|80".
std::string FormatWireLog(const std::vector<WireByte>& log);
// The parts of those lines: the label of a direction ("master ->", "unit   <-") and one byte
// (" 0x83", " 'A'|80", " ACK"); previous is the byte before it on the wire, if any (the echo of a
// connect byte shows as the byte it is).
const char* WireDirectionLabel(WireByte::Direction direction);
std::string FormatWireByte(const WireByte& byte, const WireByte* previous);

}  // namespace ostrel::sim
