/*
 * Builds and checks TALBUS byte sequences, keeping no state between calls. Replies go byte by byte
 * through a ReplyDecoder local to the call.
 */
#include "platform/talbus_framing.h"

namespace ostrel::platform::talbus {

// The cast keeps the low eight bits, so 133 (unit 5) matches a received 0x85.
bool IsConnectEcho(int connectByte, const uint8_t* received, size_t count) {
    return count > 0 && received != nullptr && received[0] == static_cast<uint8_t>(connectByte);
}

std::string BufferedFrame(std::string_view text) {
    std::string frame;
    frame.reserve(text.size() + 2);
    frame += static_cast<char>(kLineFeed);
    frame += text;
    frame += static_cast<char>(kCarriageReturn);
    return frame;
}

// Allows space (32) to tilde (126); an empty text passes.
bool IsValidBufferedText(std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<uint8_t>(ch);
        if (c < 32 || c >= 127) return false;
    }
    return true;
}

bool IsValidImmediateChar(char ch) {
    const auto c = static_cast<uint8_t>(ch);
    return (c & kHighBit) == 0 && c != kAcknowledge && c != kLineFeed && c != kCarriageReturn;
}

// The bytes 'O', '#', 0xCB, 'x' give "OK", complete, with consumed 3 and padding 1; the 'x' is
// left unread.
DecodedReply DecodeImmediateReply(const uint8_t* data, size_t count) {
    ReplyDecoder decoder;
    DecodedReply out;
    while (out.consumed < count && !decoder.EndOfReply()) decoder.Feed(data[out.consumed++]);
    out.reply = decoder.Reply();
    out.complete = decoder.EndOfReply();
    out.padding = decoder.PaddingCount();
    return out;
}

std::string_view BufferedEchoShown(std::string_view echo) {
    if (!echo.empty() && echo.front() == static_cast<char>(kLineFeed)) echo.remove_prefix(1);
    return echo;
}

}  // namespace ostrel::platform::talbus
