// The TALBUS reply decoder: any bytes from a unit decode without a crash into a reply of plain
// characters, never holding padding or a high bit, stopping right after the byte that ends the
// reply; fed one byte at a time it agrees. The input is also taken as a command text: the frame
// built for it has its line feed and carriage return only at the ends when the text may go on
// the line.
#include "fuzz_support.h"
#include "platform/talbus_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ostrel;
    namespace talbus = platform::talbus;

    const talbus::DecodedReply whole = talbus::DecodeImmediateReply(data, size);
    if (whole.consumed > size) fuzz::Broken("consumed more than given");
    if (whole.reply.size() + whole.padding != whole.consumed)
        fuzz::Broken("a byte neither stored nor padding");
    for (char c : whole.reply) {
        if (static_cast<uint8_t>(c) & talbus::kHighBit) fuzz::Broken("a high bit in the reply");
        if (c == '#') fuzz::Broken("padding stored in the reply");
    }
    if (whole.complete != (whole.consumed > 0 && (data[whole.consumed - 1] & talbus::kHighBit) != 0))
        fuzz::Broken("complete without its last byte ending the reply");
    for (size_t i = 0; i + 1 < whole.consumed; ++i) {
        if (data[i] & talbus::kHighBit) fuzz::Broken("decoding went on past the end of the reply");
    }

    talbus::ReplyDecoder decoder;
    size_t fed = 0;
    while (fed < size && !decoder.EndOfReply()) decoder.Feed(data[fed++]);
    if (decoder.Reply() != whole.reply || decoder.EndOfReply() != whole.complete || fed != whole.consumed)
        fuzz::Broken("byte-by-byte decoding differs");

    const std::string text = fuzz::Text(data, size);
    const std::string frame = talbus::BufferedFrame(text);
    if (frame.size() != text.size() + 2 || frame.front() != '\n' || frame.back() != '\r')
        fuzz::Broken("frame is not line feed, text, carriage return");
    if (talbus::IsValidBufferedText(text)) {
        for (size_t i = 1; i + 1 < frame.size(); ++i) {
            const auto c = static_cast<uint8_t>(frame[i]);
            if (c == '\n' || c == '\r' || (c & talbus::kHighBit))
                fuzz::Broken("a framing byte inside a valid line");
        }
        if (!talbus::BufferedEchoComplete(frame)) fuzz::Broken("the frame's own echo is not complete");
        if (talbus::BufferedEchoShown(frame) != std::string_view(frame).substr(1))
            fuzz::Broken("the shown echo keeps the line feed");
    }
    for (size_t i = 0; i < size; ++i) {
        const talbus::MasterByte m = talbus::ClassifyMasterByte(data[i]);
        if (m.kind == talbus::MasterByteKind::Connect && talbus::ConnectByte(m.unitId) != data[i])
            fuzz::Broken("connect byte does not round-trip");
    }
    return 0;
}
