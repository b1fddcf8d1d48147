#pragma once
// Faults one simulated unit can be told to show. All are off by default; they can be changed
// while the bus serves (SimBus::SetFaults).
namespace ostrel::sim {

struct Faults {
    // The unit is deaf and dumb: it neither answers nor records anything.
    bool mute = false;
    // Echo the connect byte only from the Nth connect byte addressed to this unit on (counted
    // from when the faults were set); earlier ones are ignored. 1 = always answer.
    int connectFromAttempt = 1;
    // When 0..255, this byte is sent instead of the echo of the connect byte.
    int connectEcho = -1;
    // Buffered commands: the echo at this position of the frame (0 = the LF, 1 = the first
    // text character, ..., the CR last) is replaced by echoWrongChar.
    int echoWrongAt = -1;
    int echoWrongChar = '?';
    // Every Nth character the unit would send (connect echo, echoes, reply characters) is
    // dropped (1 = every one). 0 = off.
    int dropEvery = 0;
    // Every Nth character the unit sends has its lowest bit flipped. 0 = off.
    int garbleEvery = 0;
    // Immediate replies cut, or padded with '0', to this many characters. -1 = off.
    int replyLength = -1;
    // "#" characters sent before each immediate reply character (the unit saying "wait").
    int padding = 0;
    // Bytes ("~") sent after the last character of each immediate reply, unasked (line noise).
    int strayBytes = 0;
    // Extra real-time delay before each character the unit sends, in ms.
    int delayMs = 0;
    // How many commands the faults above (apart from mute and connectFromAttempt) apply to
    // before they clear themselves; -1 = all. Only commands a fault can change count: with
    // echoWrongAt alone, times = 2 spoils the next two buffered commands, whatever connects
    // and immediate commands come between.
    int times = -1;
};

// Real line rate for everything the simulator sends and receives. baud 0 = as fast as the
// pseudo-terminal goes.
struct Pacing {
    int baud = 0;
    // Bits per character on the line: start + data + parity + stop (19200 8E2 = 12).
    int bitsPerChar = 10;
};

}  // namespace ostrel::sim
