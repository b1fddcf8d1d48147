/*
 * Checks the byte rules of the bus protocol from tables of input and expected result, with no port
 * or device involved. On the sending side these are the connect bytes, the classification of
 * master bytes, the characters allowed in commands and the framing of buffered text. On the reply
 * side the low seven bits carry the character, the high bit marks the last one, and '#' is padding
 * that is counted but left out of the text. DecodeImmediateReply is tested on whole buffers and
 * ReplyDecoder byte by byte, against the same rules.
 */
#include "platform/talbus_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::platform::talbus {
namespace {

// Takes ints so that a value such as 'C' | 0x80, which is 0xC3, can stand beside plain characters.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

TEST(TalbusFraming, ConnectByteIsIdPlus128) {
    const struct {
        int id;
        int byte;
    } cases[] = {{0, 128}, {3, 131}, {6, 134}, {63, 191}};
    for (const auto& c : cases) {
        EXPECT_EQ(ConnectByte(c.id), c.byte) << c.id;
        // Classifying must undo the encoding: id 3 gives 128 + 3 = 131, and 131 gives id 3 again.
        MasterByte m = ClassifyMasterByte(static_cast<uint8_t>(c.byte));
        EXPECT_EQ(m.kind, MasterByteKind::Connect) << c.id;
        EXPECT_EQ(m.unitId, c.id);
    }
}

// The valid ids 0 to 63 fill exactly the connect bytes 0x80 to 0xBF; an id of 64 would give 0xC0,
// which is a deselect byte.
TEST(TalbusFraming, UnitIdRange) {
    const struct {
        int id;
        bool valid;
    } cases[] = {{-2, false}, {-1, false}, {0, true}, {1, true}, {63, true}, {64, false}, {200, false}};
    for (const auto& c : cases) EXPECT_EQ(IsValidUnitId(c.id), c.valid) << c.id;
}

TEST(TalbusFraming, ClassifiesMasterBytes) {
    const struct {
        int byte;
        MasterByteKind kind;
        // Is -1 when the byte carries no id. The cases sit on the borders: data ends at 0x7F,
        // connect runs from 0x80 to 0xBF, and deselect starts at 0xC0.
        int unitId;
    } cases[] = {
        {0x00, MasterByteKind::Data, -1},     {'H', MasterByteKind::Data, -1},
        {6, MasterByteKind::Data, -1},        {0x7F, MasterByteKind::Data, -1},
        {0x80, MasterByteKind::Connect, 0},   {0xBF, MasterByteKind::Connect, 63},
        {0xC0, MasterByteKind::Deselect, -1}, {0xFE, MasterByteKind::Deselect, -1},
        {0xFF, MasterByteKind::Deselect, -1},
    };
    for (const auto& c : cases) {
        MasterByte m = ClassifyMasterByte(static_cast<uint8_t>(c.byte));
        EXPECT_EQ(m.kind, c.kind) << c.byte;
        EXPECT_EQ(m.unitId, c.unitId) << c.byte;
    }
}

TEST(TalbusFraming, ConnectEchoIsTheFirstByteReceived) {
    const struct {
        int connectByte;
        std::vector<uint8_t> received;
        // Only the first byte decides: later bytes do no harm, but an echo in second place does
        // not count. With nothing received the length has to settle it, as data() may then be
        // null.
        bool echo;
    } cases[] = {
        {131, Bytes({131}), true},  {131, Bytes({131, 'x', 'y'}), true}, {131, Bytes({}), false},
        {131, Bytes({132}), false}, {131, Bytes({'x', 131}), false},     {191, Bytes({191, 191}), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsConnectEcho(c.connectByte, c.received.data(), c.received.size()), c.echo);
    }
}

TEST(TalbusFraming, BufferedFrameIsLineFeedTextCarriageReturn) {
    const struct {
        std::string text;
        std::string frame;
    } cases[] = {{"", "\n\r"}, {"F1000", "\nF1000\r"}, {"E65=12", "\nE65=12\r"}};
    for (const auto& c : cases) EXPECT_EQ(BufferedFrame(c.text), c.frame);
}

TEST(TalbusFraming, BufferedTextRefusesControlAndHighBitCharacters) {
    const struct {
        // Line feed and carriage return delimit the frame, so neither may occur inside the text.
        // The case with a zero byte passes its length of 3, because a string made from the literal
        // alone would end after "a" and be valid.
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},         {"F1000", true},  {"A B#~", true},
        {"F1\r000", false}, {"F1\n", false},  {std::string("a\0b", 3), false},
        {"\x06", false},    {"a\x7F", false}, {"a\x86z", false},
        {"\xFF", false},    {"\t", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidBufferedText(c.text), c.valid) << c.text;
}

TEST(TalbusFraming, ImmediateCharacterRefusesFramingBytes) {
    const struct {
        char c;
        bool valid;
    } cases[] = {{'%', true},
                 {'$', true},
                 {'S', true},
                 {'0', true},
                 {'\x06', false},
                 {'\n', false},
                 {'\r', false},
                 {static_cast<char>(0x86), false},
                 {static_cast<char>(0xFF), false}};
    // Prints the numeric code on failure, since several of these characters are not printable.
    for (const auto& c : cases) EXPECT_EQ(IsValidImmediateChar(c.c), c.valid) << int(c.c);
}

TEST(TalbusFraming, DecodesReplyBytes) {
    const struct {
        int byte;
        char ch;
        bool last;
        // Judged after the high bit is removed, so '#' | 0x80, which is 0xA3, is padding and the
        // last byte at once. A zero byte is an ordinary character.
        bool padding;
    } cases[] = {
        {'A', 'A', false, false},      {'A' | 0x80, 'A', true, false}, {'#', '#', false, true},
        {'#' | 0x80, '#', true, true}, {0x00, '\0', false, false},     {0xFF, 0x7F, true, false},
    };
    for (const auto& c : cases) {
        ReplyByte r = DecodeReplyByte(static_cast<uint8_t>(c.byte));
        EXPECT_EQ(r.ch, c.ch) << c.byte;
        EXPECT_EQ(r.last, c.last) << c.byte;
        EXPECT_EQ(r.padding, c.padding) << c.byte;
    }
}

TEST(TalbusFraming, EncodeAndDecodeReplyCharactersRoundTrip) {
    for (int c = 0; c < 128; ++c) {
        for (bool last : {false, true}) {
            // Compares the character and the end mark only, so '#' passes the round trip as well
            // although it decodes as padding.
            ReplyByte r = DecodeReplyByte(EncodeReplyChar(static_cast<char>(c), last));
            EXPECT_EQ(r.ch, static_cast<char>(c));
            EXPECT_EQ(r.last, last);
        }
    }
}

TEST(TalbusFraming, DecodesImmediateReplies) {
    const struct {
        std::vector<uint8_t> bytes;
        std::string reply;
        bool complete;
        // Counts the bytes used, padding and the final byte included, so the caller can tell where
        // the next data starts. For 'A', '#', 'B' | 0x80 the reply is "AB" with 3 consumed and 1
        // padding. Without a final byte all input is consumed and the text so far is returned as
        // incomplete.
        size_t consumed;
        size_t padding;
    } cases[] = {
        {Bytes({'A', 'B', 'C' | 0x80}), "ABC", true, 3, 0},
        {Bytes({'A', 'B', 'C' | 0x80, 'D'}), "ABC", true, 3, 0},  // stops at the end of reply
        {Bytes({'#', '#', 'A' | 0x80}), "A", true, 3, 2},
        {Bytes({'A', '#', 'B' | 0x80}), "AB", true, 3, 1},
        {Bytes({'#' | 0x80}), "", true, 1, 1},  // padding with the high bit still ends it
        {Bytes({'A', 'B'}), "AB", false, 2, 0},
        {Bytes({'#', '#', '#'}), "", false, 3, 3},
        {Bytes({}), "", false, 0, 0},
    };
    for (const auto& c : cases) {
        DecodedReply d = DecodeImmediateReply(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(d.reply, c.reply);
        EXPECT_EQ(d.complete, c.complete);
        EXPECT_EQ(d.consumed, c.consumed);
        EXPECT_EQ(d.padding, c.padding);
    }
}

TEST(TalbusFraming, ReplyDecoderResetsAndDropsAWrongEcho) {
    ReplyDecoder d;
    d.Feed('\n');
    d.Feed('F');
    d.Feed('x');
    // Takes back only the newest character, the 'x', and keeps the two before it.
    d.DropLast();
    EXPECT_EQ(d.Reply(), "\nF");
    EXPECT_FALSE(d.EndOfReply());
    // Ends the reply without adding to its text, yet counts as one padding byte.
    d.Feed('#' | 0x80);
    EXPECT_TRUE(d.EndOfReply());
    EXPECT_EQ(d.PaddingCount(), 1u);
    d.Reset();
    EXPECT_EQ(d.Reply(), "");
    EXPECT_FALSE(d.EndOfReply());
    EXPECT_EQ(d.PaddingCount(), 0u);
    d.DropLast();  // nothing to drop
    EXPECT_EQ(d.Reply(), "");
}

TEST(TalbusFraming, BufferedEchoShownAndComplete) {
    const struct {
        std::string echo;
        std::string shown;
        bool complete;
    } cases[] = {
        {"\nF1000\r", "F1000\r", true},
        {"F1000\r", "F1000\r", true},
        {"\nF10", "F10", false},
        {"", "", false},
        {"\n", "", false},
        {"\r", "\r", true},
    };
    for (const auto& c : cases) {
        // The shown text loses a leading line feed but keeps the carriage return. That carriage
        // return is also what makes the echo complete, so "\r" alone is complete and "\nF10" is
        // not.
        EXPECT_EQ(std::string(BufferedEchoShown(c.echo)), c.shown);
        EXPECT_EQ(BufferedEchoComplete(c.echo), c.complete);
    }
}

}  // namespace
}  // namespace ostrel::platform::talbus
