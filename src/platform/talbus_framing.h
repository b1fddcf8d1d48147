#pragma once
// TALBUS framing as pure functions, shared by the bus master and the instrument simulator.
//
// The wire, as the instruments expect it:
//   - connect: the master writes the byte ID + 128 (unit IDs 0 to 63, bytes 128 to 191); the unit
//     with that ID echoes the byte and is selected. 0xFF deselects every unit; so does any other
//     byte with the high bit set that is not a connect byte (192 to 254).
//   - immediate command: one character without the high bit. The unit answers one character per
//     acknowledge (6) of the master, the first one at once; the last reply character carries the
//     high bit. "#" is padding: a unit that is not ready sends it instead of a reply character,
//     and it is never part of the reply (with the high bit it still ends the reply).
//   - buffered command: line feed, the text, carriage return; the unit echoes every character.
//
// Nothing here touches a port or a clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::platform::talbus {

inline constexpr uint8_t kAcknowledge = 6;
inline constexpr uint8_t kLineFeed = 10;
inline constexpr uint8_t kCarriageReturn = 13;
inline constexpr uint8_t kPadding = '#';
inline constexpr uint8_t kDeselectAll = 0xFF;
inline constexpr uint8_t kHighBit = 0x80;
inline constexpr int kMinUnitId = 0;
inline constexpr int kMaxUnitId = 63;

// True for a unit ID the bus can address (0 to 63).
constexpr bool IsValidUnitId(int id) {
    return id >= kMinUnitId && id <= kMaxUnitId;
}

// The connect byte of a unit ID (ID + 128). Only IDs for which IsValidUnitId holds give a byte
// that a unit answers.
constexpr int ConnectByte(int unitId) {
    return unitId + 128;
}

// What a byte written by the master means to the units on the line.
enum class MasterByteKind {
    Deselect,  // 0xFF, or a high-bit byte that is no connect byte: every unit lets go
    Connect,   // 128 to 191: selects the unit (ID in MasterByte::unitId)
    Data,      // no high bit: a command character, an acknowledge or part of a buffered line
};
struct MasterByte {
    MasterByteKind kind;
    int unitId;  // for Connect; -1 otherwise
};
constexpr MasterByte ClassifyMasterByte(uint8_t byte) {
    if ((byte & kHighBit) == 0) return {MasterByteKind::Data, -1};
    if (byte > ConnectByte(kMaxUnitId)) return {MasterByteKind::Deselect, -1};  // kDeselectAll among them
    return {MasterByteKind::Connect, byte - 128};
}

// True when the bytes received after a connect byte answer it: the first one is its echo.
bool IsConnectEcho(int connectByte, const uint8_t* received, size_t count);

// The buffered frame of a command text: line feed, the text, carriage return.
std::string BufferedFrame(std::string_view text);

// True when a command text can go on the line as a buffered command: no byte with the high bit
// (it would be a connect byte in mid line) and no control character (a line feed or carriage
// return would end the line early and the rest would be taken as other commands).
bool IsValidBufferedText(std::string_view text);
// True when c can be sent as an immediate command character: no high bit (a connect byte), not
// the acknowledge (it draws out a reply), not a line feed or carriage return (they frame a
// buffered line). Other characters are left to the unit, which ignores what it does not know.
bool IsValidImmediateChar(char c);

// One received byte of a reply, decoded: the high bit is cleared and marks the last character;
// "#" is padding and not stored.
struct ReplyByte {
    char ch;       // the byte without its high bit
    bool last;     // the high bit was set
    bool padding;  // ch is "#": not part of the reply
};
constexpr ReplyByte DecodeReplyByte(uint8_t byte) {
    const bool last = (byte & kHighBit) != 0;
    const char ch = static_cast<char>(byte & 0x7F);
    return {ch, last, ch == static_cast<char>(kPadding)};
}

// The byte a unit sends for one reply character (the high bit on the last).
constexpr uint8_t EncodeReplyChar(char c, bool last) {
    return static_cast<uint8_t>(static_cast<uint8_t>(c) | (last ? kHighBit : 0));
}

// Collects the reply of one command from received bytes, by the rules of DecodeReplyByte.
class ReplyDecoder {
  public:
    // Forgets the reply for a new command.
    void Reset() {
        m_reply.clear();
        m_end = false;
        m_padding = 0;
    }
    // Takes one received byte; returns what it was.
    ReplyByte Feed(uint8_t byte) {
        ReplyByte r = DecodeReplyByte(byte);
        if (r.last) m_end = true;
        if (r.padding)
            ++m_padding;
        else
            m_reply += r.ch;
        return r;
    }
    // Drops the last stored character (a wrong echo is not kept).
    void DropLast() {
        if (!m_reply.empty()) m_reply.pop_back();
    }
    const std::string& Reply() const { return m_reply; }
    std::string& MutableReply() { return m_reply; }
    // A character with the high bit has arrived.
    bool EndOfReply() const { return m_end; }
    // Padding characters received since Reset.
    size_t PaddingCount() const { return m_padding; }

  private:
    std::string m_reply;
    bool m_end = false;
    size_t m_padding = 0;
};

// Decodes a whole byte stream as the answer of an immediate command: stops after the byte that
// ends the reply. consumed counts the bytes used; complete is true when the reply was ended.
struct DecodedReply {
    std::string reply;
    bool complete = false;
    size_t consumed = 0;
    size_t padding = 0;
};
DecodedReply DecodeImmediateReply(const uint8_t* data, size_t count);

// The text of a buffered command's echo as traced: without its first character when that is the
// line feed of the frame.
std::string_view BufferedEchoShown(std::string_view echo);
// True when a buffered command's echo shows the whole frame came back (it ends with the carriage
// return).
constexpr bool BufferedEchoComplete(std::string_view echo) {
    return !echo.empty() && echo.back() == static_cast<char>(kCarriageReturn);
}

}  // namespace ostrel::platform::talbus
