/*
 * Turns the JSON text of a method into a COstrelMethod and a method back into JSON.
 * ParseMethodJson limits the nesting, parses the text and calls ReadMethod, which checks format
 * and version and then runs one function for each section. These take their fields through Reader,
 * which checks type and range and throws MethodFormatError with the source and the field's path.
 * Values go straight into the caller's method, so a throw can leave it partly filled. MethodToJson
 * writes the same field names, so a new field must be added on both sides and to the allowed list
 * of its section.
 */
#include "host/method_json.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>

#include "host/ostrel_method.h"
#include "platform/format.h"
#include "platform/json_text.h"

namespace ostrel {

using json = nlohmann::json;

namespace {

// The index in this table and the next is the pump position in the method's arrays. Reading and
// writing share both tables, so the names cannot drift apart.
constexpr const char* kPumpNames[kMethodPumpPositions] = {"A", "B", "C", "D"};
constexpr const char* kPercentKeys[kMethodPumpPositions] = {"percentA", "percentB", "percentC", "percentD"};
// Leaves room for rounded shares: three times 33.333 adds up to 99.999 and passes, three times
// 33.3 gives 99.9 and is refused.
constexpr double kShareTolerance = 0.01;
// This limit and the next count bytes, not letters, since they are compared with
// std::string::size(); a letter outside ASCII takes two or more in UTF-8.
constexpr size_t kMaxReferenceLength = 255;
constexpr size_t kMaxTextLength = 1023;
// What the instruments take (docs/method-format.md lists the same ranges). A value outside is
// refused here, so that no method reaches a driver with a number it cannot put on the wire.
constexpr double kMaxFlow = 200;        // ml/min: the largest pump head
constexpr double kMaxMinutes = 10000;   // method times, about a week
constexpr int kMaxRefillMs = 100000;    // pump refill time
constexpr int kMinCompressibility = 1;  // 1e-6/bar; the compensation divides by it
constexpr int kMaxCompressibility = 1000;
constexpr double kMaxInletPressure = 100;      // bar
constexpr double kMaxMixerVolume = 100;        // ml
constexpr int kMaxPressure = 1000;             // bar, the pressure limits
constexpr double kMaxSamplerFlow = 240;        // ml/min: the largest syringe's flow
constexpr int kMaxSyringe = 25000;             // µl: the largest syringe
constexpr double kMaxTaskVolume = 100000;      // µl moved by one task (several strokes)
constexpr double kMaxUVSetting = 1000;         // the detector's P1 and P3
constexpr double kMaxSeconds = 7 * 24 * 3600;  // the injection interval

// Far deeper than any method (three levels) and far shallower than what recursion can take.
constexpr size_t kMaxNesting = 32;

// Prints a number for messages as a user would type it: 200.0 as "200" and 0.5 as "0.5". From 1e15
// on, whole numbers take the second form too, so 1e20 does not become a long row of digits.
std::string Number(double value) {
    if (std::floor(value) == value && std::fabs(value) < 1e15) return Format("%.0f", value);
    return Format("%.10g", value);
}

// Floats written as their shortest decimal form (0.001f as 0.001, not 0.0010000000474974513).
double Tidy(float value) {
    // Widening a float to double brings out digits that were not in the file. Printing seven
    // significant digits and reading them back gives the double nearest to the short decimal.
    return std::strtod(Format("%.7g", static_cast<double>(value)).c_str(), nullptr);
}

// Compact JSON of value, stopping once out holds more than limit characters, so that a
// message never prints (or walks) more of a huge or deep value than it shows.
void DescribeInto(const json& value, std::string& out, size_t limit) {
    // The limit is tested before each element and not inside a piece of text, so out can end up
    // somewhat longer than limit; Describe does the exact cut. Each open container adds a
    // character, so the limit bounds the depth of the recursion as well.
    if (out.size() > limit) return;
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end() && out.size() <= limit; ++it) {
            if (!first) out += ',';
            first = false;
            // Cutting the key at a byte count can split a UTF-8 character. The replace handler
            // puts a substitute character there, where the default handler would throw in the
            // middle of building an error message.
            out += json(it.key().substr(0, limit)).dump(-1, ' ', false, json::error_handler_t::replace) + ':';
            DescribeInto(it.value(), out, limit);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (auto it = value.begin(); it != value.end() && out.size() <= limit; ++it) {
            if (!first) out += ',';
            first = false;
            DescribeInto(*it, out, limit);
        }
        out += ']';
    } else if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        out += json(text.substr(0, limit)).dump(-1, ' ', false, json::error_handler_t::replace);
    } else {
        // Numbers, booleans and null arrive here; their text is short, so it needs no limit.
        out += value.dump();
    }
}

std::string Describe(const json& value) {
    constexpr size_t kShown = 40;
    std::string text;
    DescribeInto(value, text, kShown);
    // Keeps 37 characters and adds three dots, which makes 40 in all.
    if (text.size() > kShown) text = text.substr(0, kShown - 3) + "...";
    return text;
}

// Reads fields with their full path in every error.
class Reader {
  public:
    // The source is the name put in front of each message, so that a user with several methods can
    // tell which one was refused.
    explicit Reader(std::string source) : m_source(std::move(source)) {}

    // A bad refill time reads "<source>: pumps.A.refillTime: -5 is below 0"; an empty path, used
    // for the document as a whole, is left out. Callers rely on noreturn: they go on to use a
    // value right after the check, and Flag ends with this call instead of a return.
    [[noreturn]] void Fail(const std::string& path, const std::string& why) const {
        throw MethodFormatError(m_source + ": " + (path.empty() ? "" : path + ": ") + why);
    }

    static std::string Join(const std::string& path, const std::string& key) {
        // An empty path stands for the top level, so "version" is reported without a leading dot,
        // while "tasks[2]" and "type" give "tasks[2].type".
        return path.empty() ? key : path + "." + key;
    }
    static std::string Index(const std::string& path, size_t i) {
        return path + "[" + std::to_string(i) + "]";
    }

    // The object at path must be an object with only the allowed keys.
    void CheckObject(const json& value, const std::string& path,
                     std::initializer_list<const char*> allowed) const {
        // The type is tested first because the loop below and the later field reads expect an
        // object. An explicit null is refused here too.
        if (!value.is_object()) Fail(path, "must be an object, not " + Describe(value));
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Unknown names are errors and not skipped: a misspelt "stoptime" would otherwise
            // leave the stop time at its default without a word.
            bool known = false;
            for (const char* key : allowed) known = known || it.key() == key;
            if (!known) {
                const std::string& key = it.key();
                // The name comes from the file and can have any length, so the message shows at
                // most 40 bytes of it and three dots.
                Fail(Join(path, key.size() > 40 ? key.substr(0, 40) + "..." : key), "unknown field");
            }
        }
    }

    // Gives nullptr for a missing key alone. A key with the value null is found, and then fails
    // the type check of the caller. The pointer leads into the parsed document and is valid as
    // long as that lives unchanged.
    const json* Find(const json& object, const char* key) const {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    void Require(const json& object, const std::string& path, const char* key) const {
        if (!object.contains(key)) Fail(Join(path, key), "is required");
    }

    // Returns the fallback unchecked when the key is missing; the range applies to values from the
    // file. The result stays a double, so that ReadShares can add up the shares before they are
    // rounded to float.
    double Real(const json& object, const std::string& path, const char* key, double fallback, double min,
                double max = std::numeric_limits<double>::infinity()) const {
        const json* value = Find(object, key);
        if (value == nullptr) return fallback;
        const std::string at = Join(path, key);
        if (!value->is_number()) Fail(at, "must be a number, not " + Describe(*value));
        double v = value->get<double>();
        CheckRange(at, v, min, max);
        // Matters when a caller leaves max at infinity: 1e300 would pass the range check, but
        // converting it to float is undefined.
        if (std::fabs(v) > std::numeric_limits<float>::max()) Fail(at, Number(v) + " is too large");
        return v;
    }

    float Float(const json& object, const std::string& path, const char* key, float fallback, double min,
                double max = std::numeric_limits<double>::infinity()) const {
        // The bounds are checked on the double, before the conversion to float can round a value
        // onto a limit.
        return static_cast<float>(Real(object, path, key, fallback, min, max));
    }

    int Integer(const json& object, const std::string& path, const char* key, int fallback, double min,
                double max = std::numeric_limits<int32_t>::max()) const {
        const json* value = Find(object, key);
        if (value == nullptr) return fallback;
        const std::string at = Join(path, key);
        if (!value->is_number()) Fail(at, "must be a whole number, not " + Describe(*value));
        double v = value->get<double>();
        // Accepts a whole number in any spelling, such as 5, 5.0 or 5e2, and refuses 5.5.
        if (value->is_number_float() && std::floor(v) != v) Fail(at, Number(v) + " is not a whole number");
        // Must come before the cast below, since converting a double outside the range of int is
        // undefined. The default max is the largest 32-bit value, so bounds that fit an int keep
        // the cast defined.
        CheckRange(at, v, min, max);
        return static_cast<int>(v);
    }

    int Flag(const json& object, const std::string& path, const char* key, int fallback) const {
        const json* value = Find(object, key);
        if (value == nullptr) return fallback;
        if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
        // Whole-number spellings alone are taken, so 1.0 is refused here although Integer would
        // accept it. A huge unsigned value may turn negative in the conversion, but it cannot
        // become 0 or 1.
        if (value->is_number_integer() || value->is_number_unsigned()) {
            long long v = value->get<long long>();
            if (v == 0 || v == 1) return static_cast<int>(v);
        }
        Fail(Join(path, key), "must be true, false, 0 or 1, not " + Describe(*value));
    }

    std::string Text(const json& object, const std::string& path, const char* key,
                     const std::string& fallback, size_t maxLength) const {
        const json* value = Find(object, key);
        if (value == nullptr) return fallback;
        const std::string at = Join(path, key);
        if (!value->is_string()) Fail(at, "must be text, not " + Describe(*value));
        std::string text = value->get<std::string>();
        // The length is tested first and the message gives the count, not the text, so an overlong
        // value is not copied into the error.
        if (text.size() > maxLength)
            Fail(at, "is " + std::to_string(text.size()) + " characters long, more than " +
                         std::to_string(maxLength));
        // Reading the bytes as unsigned keeps UTF-8 letters, whose bytes are 0x80 and above, from
        // looking like negative and so control characters. Tabs and line breaks are refused.
        for (unsigned char c : text) {
            if (c < 0x20) Fail(at, "contains a control character");
        }
        return text;
    }

    // A missing list gives nullptr and the section reader returns at once; an empty list runs its
    // loop zero times, with the same effect on the method.
    const json* List(const json& object, const std::string& path, const char* key) const {
        const json* value = Find(object, key);
        if (value == nullptr) return nullptr;
        if (!value->is_array()) Fail(Join(path, key), "must be a list, not " + Describe(*value));
        return value;
    }

    // Serves top-level keys, so the key by itself is the full path in the message. A null section
    // is an error, not an omitted one.
    const json* Section(const json& object, const char* key) const {
        const json* value = Find(object, key);
        if (value != nullptr && !value->is_object()) Fail(key, "must be an object, not " + Describe(*value));
        return value;
    }

  private:
    // Both bounds belong to the range: with 0 and 200, the values 0 and 200 pass.
    void CheckRange(const std::string& at, double v, double min, double max) const {
        if (v < min) Fail(at, Number(v) + " is below " + Number(min));
        if (v > max) Fail(at, Number(v) + " is above " + Number(max));
    }

    std::string m_source;
};

// Shares: when none is given the defaults stand; otherwise omitted ones are 0. They must add up
// to 100.
void ReadShares(const Reader& r, const json& object, const std::string& path, float (&out)[4]) {
    // One share in the object is enough to make it a full statement of the mixture. With percentA
    // 60 and percentB 40, C and D become 0 and the sum is 100; percentA 60 alone is refused with a
    // sum of 60.
    bool any = false;
    for (const char* key : kPercentKeys) any = any || object.contains(key);
    if (!any) return;
    double sum = 0.0;
    for (int i = 0; i < kMethodPumpPositions; ++i) {
        double v = r.Real(object, path, kPercentKeys[i], 0.0, 0.0, 100.0);
        out[i] = static_cast<float>(v);
        // Sums the doubles as read, not the floats stored in out, so rounding to float does not
        // count against the tolerance.
        sum += v;
    }
    if (std::fabs(sum - 100.0) > kShareTolerance)
        r.Fail(path, "percentA to percentD add up to " + Number(sum) + ", not 100");
}

// The value already in the method is passed as the fallback, so an omitted field leaves it as it
// was. The pump, pressure, detector, sampler and config sections work the same way.
void ReadInitial(const Reader& r, const json& root, COstrelMethod& m) {
    const json* s = r.Section(root, "initial");
    if (s == nullptr) return;
    const std::string p = "initial";
    r.CheckObject(*s, p, {"flow", "stopTime", "percentA", "percentB", "percentC", "percentD"});
    m.m_initial.initialFlow = r.Float(*s, p, "flow", m.m_initial.initialFlow, 0.0, kMaxFlow);
    m.m_initial.stopTime = r.Float(*s, p, "stopTime", m.m_initial.stopTime, 0.0, kMaxMinutes);
    ReadShares(r, *s, p, m.m_initial.initialPercent);
}

void ReadPumps(const Reader& r, const json& root, COstrelMethod& m) {
    const json* s = r.Section(root, "pumps");
    if (s == nullptr) return;
    r.CheckObject(*s, "pumps", {"A", "B", "C", "D"});
    for (int i = 0; i < kMethodPumpPositions; ++i) {
        const json* pump = r.Find(*s, kPumpNames[i]);
        // An omitted pump keeps all its settings, so a file may describe pump B alone.
        if (pump == nullptr) continue;
        const std::string p = Reader::Join("pumps", kPumpNames[i]);
        r.CheckObject(*pump, p,
                      {"refillTime", "compressibility", "headInletPressure", "usingMixer", "mixerVolume",
                       "lowPressureMixing"});
        // One pump object in the file fills two parts of the method, the initial conditions and
        // the mixer settings, both at the same index.
        auto& init = m.m_initial;
        auto& mixer = m.m_mixer;
        init.refillTime[i] = r.Integer(*pump, p, "refillTime", init.refillTime[i], 0, kMaxRefillMs);
        init.compressibility[i] = r.Integer(*pump, p, "compressibility", init.compressibility[i],
                                            kMinCompressibility, kMaxCompressibility);
        init.headInletPressure[i] =
            r.Float(*pump, p, "headInletPressure", init.headInletPressure[i], 0.0, kMaxInletPressure);
        mixer.usingMixer[i] = r.Flag(*pump, p, "usingMixer", mixer.usingMixer[i]);
        mixer.mixerVolume[i] = r.Float(*pump, p, "mixerVolume", mixer.mixerVolume[i], 0.0, kMaxMixerVolume);
        mixer.lowPressureMixing[i] = r.Flag(*pump, p, "lowPressureMixing", mixer.lowPressureMixing[i]);
    }
}

// Each entry is built as a fresh point and added to the method's table once its checks have
// passed. It runs after ReadInitial, whose flow it uses.
void ReadGradient(const Reader& r, const json& root, COstrelMethod& m) {
    const json* list = r.List(root, "", "gradient");
    if (list == nullptr) return;
    float previous = 0.0f;
    for (size_t i = 0; i < list->size(); ++i) {
        const json& e = (*list)[i];
        const std::string p = Reader::Index("gradient", i);
        r.CheckObject(e, p, {"time", "flow", "percentA", "percentB", "percentC", "percentD"});
        r.Require(e, p, "time");
        CGradient point;
        point.m_time = r.Float(e, p, "time", 0.0f, 0.0, kMaxMinutes);
        // Equal times are allowed, so two points at 5 minutes can describe a sudden step; going
        // back from 5 to 4 is refused. The first point may start at any time in the range.
        if (i > 0 && point.m_time < previous)
            r.Fail(Reader::Join(p, "time"), Number(point.m_time) + " is before the time of " +
                                                Reader::Index("gradient", i - 1) + " (" + Number(previous) +
                                                ")");
        previous = point.m_time;
        // An omitted flow takes the initial flow, not that of the point before. With an initial
        // flow of 20, a point without a flow gets 20 even if the previous one set 10.
        point.m_flow = r.Float(e, p, "flow", m.m_initial.initialFlow, 0.0, kMaxFlow);
        // ReadShares accepts an object without shares and leaves the defaults in place. That suits
        // the initial section, but a gradient point has to state its mixture, so the case is
        // caught here first.
        bool any = false;
        for (const char* key : kPercentKeys) any = any || e.contains(key);
        if (!any) r.Fail(p, "needs the shares percentA to percentD");
        ReadShares(r, e, p, point.m_percent);
        m.m_gradient.Add(point);
    }
}

void ReadEvents(const Reader& r, const json& root, COstrelMethod& m) {
    const json* list = r.List(root, "", "events");
    if (list == nullptr) return;
    float previous = 0.0f;
    for (size_t i = 0; i < list->size(); ++i) {
        const json& e = (*list)[i];
        const std::string p = Reader::Index("events", i);
        r.CheckObject(e, p, {"time", "event", "action"});
        // All three fields are required, so the fallbacks of 0 in the reads below are not used.
        for (const char* key : {"time", "event", "action"}) r.Require(e, p, key);
        float time = r.Float(e, p, "time", 0.0f, 0.0, kMaxMinutes);
        if (i > 0 && time < previous)
            r.Fail(Reader::Join(p, "time"), Number(time) + " is before the time of " +
                                                Reader::Index("events", i - 1) + " (" + Number(previous) +
                                                ")");
        previous = time;
        // The ranges 0 to 3 and 0 to 2 are what makes the casts to the two enum types below sound;
        // they must follow the enums if values are added.
        int event = r.Integer(e, p, "event", 0, 0, 3);
        int action = r.Integer(e, p, "action", 0, 0, 2);
        m.m_events.Add(CExternalEvent(time, static_cast<EventType>(event), static_cast<ActionType>(action)));
    }
}

void ReadPressure(const Reader& r, const json& root, COstrelMethod& m) {
    const json* s = r.Section(root, "pressure");
    if (s == nullptr) return;
    const std::string p = "pressure";
    r.CheckObject(*s, p, {"lowerLimit", "upperLimit", "monitoring"});
    auto& pr = m.m_pressure;
    pr.lowerLimit = r.Integer(*s, p, "lowerLimit", pr.lowerLimit, 0, kMaxPressure);
    pr.upperLimit = r.Integer(*s, p, "upperLimit", pr.upperLimit, 0, kMaxPressure);
    pr.monitoring = r.Flag(*s, p, "monitoring", pr.monitoring);
    // Compared after both reads, so a file that gives one limit is checked against the other as
    // the method holds it. If the method has a lower limit of 60, an upperLimit of 50 alone is
    // refused, and the message names lowerLimit. Equal limits pass.
    if (pr.lowerLimit > pr.upperLimit)
        r.Fail("pressure.lowerLimit",
               Number(pr.lowerLimit) + " is above the upper limit " + Number(pr.upperLimit));
}

void ReadUV(const Reader& r, const json& root, COstrelMethod& m) {
    const json* s = r.Section(root, "uv");
    if (s == nullptr) return;
    const std::string p = "uv";
    r.CheckObject(*s, p, {"wavelength", "p1", "p3"});
    // Taken as a whole number with both ends included: 190, 254.0 and 900 pass, 254.5 is refused.
    m.m_uv.wavelength = r.Integer(*s, p, "wavelength", m.m_uv.wavelength, 190, 900);
    m.m_uv.p1 = r.Float(*s, p, "p1", m.m_uv.p1, 0.0, kMaxUVSetting);
    m.m_uv.p3 = r.Float(*s, p, "p3", m.m_uv.p3, 0.0, kMaxUVSetting);
}

void ReadSampler(const Reader& r, const json& root, COstrelMethod& m) {
    const json* s = r.Section(root, "sampler");
    if (s == nullptr) return;
    const std::string p = "sampler";
    r.CheckObject(*s, p,
                  {"injectionVolume", "vialReference", "syringeSize1", "syringeSize2", "aspirateFlow",
                   "primeDispenseFlow", "partialLoopExtra1", "partialLoopExtra2", "airGap1", "airGap2",
                   "airGapFlow", "useLeftRinse", "useRightRinse"});
    auto& v = m.m_sampler;
    v.injectionVolume = r.Float(*s, p, "injectionVolume", v.injectionVolume, 0.0, kMaxSyringe);
    v.vialReference = r.Text(*s, p, "vialReference", v.vialReference, kMaxReferenceLength);
    // The syringe sizes start at 1, unlike the volumes and gaps around them, for which 0 is a
    // valid setting.
    v.syringeSize1 = r.Integer(*s, p, "syringeSize1", v.syringeSize1, 1, kMaxSyringe);
    v.syringeSize2 = r.Integer(*s, p, "syringeSize2", v.syringeSize2, 1, kMaxSyringe);
    v.aspirateFlow = r.Float(*s, p, "aspirateFlow", v.aspirateFlow, 0.0, kMaxSamplerFlow);
    v.primeDispenseFlow = r.Float(*s, p, "primeDispenseFlow", v.primeDispenseFlow, 0.0, kMaxSamplerFlow);
    v.partialLoopExtra1 = r.Integer(*s, p, "partialLoopExtra1", v.partialLoopExtra1, 0, kMaxSyringe);
    v.partialLoopExtra2 = r.Integer(*s, p, "partialLoopExtra2", v.partialLoopExtra2, 0, kMaxSyringe);
    v.airGap1 = r.Integer(*s, p, "airGap1", v.airGap1, 0, kMaxSyringe);
    v.airGap2 = r.Integer(*s, p, "airGap2", v.airGap2, 0, kMaxSyringe);
    v.airGapFlow = r.Float(*s, p, "airGapFlow", v.airGapFlow, 0.0, kMaxSamplerFlow);
    v.useLeftRinse = r.Flag(*s, p, "useLeftRinse", v.useLeftRinse);
    v.useRightRinse = r.Flag(*s, p, "useRightRinse", v.useRightRinse);
}

void ReadTasks(const Reader& r, const json& root, COstrelMethod& m) {
    const json* list = r.List(root, "", "tasks");
    if (list == nullptr) return;
    for (size_t i = 0; i < list->size(); ++i) {
        const json& e = (*list)[i];
        const std::string p = Reader::Index("tasks", i);
        r.CheckObject(
            e, p,
            {"type", "rinseVolume", "rinseDispenseFlow", "rinseStation", "needleDepth", "aspirateFlow",
             "nmrVolume", "dispenseFlow", "flushVolume", "secondSyringe", "secondPort", "dmsoVolume",
             "dmsoFlow", "productDirectory", "waitTime", "contactNumber", "contactState", "contactAction"});
        r.Require(e, p, "type");
        // A new task for each entry: omitted fields take the defaults of CSingleTask, not the
        // values of the task before. Which fields may appear does not depend on the type.
        CSingleTask t;
        t.m_type = r.Text(e, p, "type", "", kMaxReferenceLength);
        // Checked before the other fields, so that a wrong type is reported ahead of a wrong
        // setting. The quoted text is bounded, as Text has already limited its length.
        if (!IsKnownTaskType(t.m_type))
            r.Fail(Reader::Join(p, "type"), "\"" + t.m_type + "\" is not a known task type");
        t.m_rinseVolume = r.Integer(e, p, "rinseVolume", t.m_rinseVolume, 0, kMaxTaskVolume);
        t.m_rinseDispenseFlow =
            r.Float(e, p, "rinseDispenseFlow", t.m_rinseDispenseFlow, 0.0, kMaxSamplerFlow);
        t.m_rinseStation = r.Integer(e, p, "rinseStation", t.m_rinseStation, 0, 2);
        t.m_needleDepth = r.Integer(e, p, "needleDepth", t.m_needleDepth, 0, 100000);
        t.m_aspirateFlow = r.Float(e, p, "aspirateFlow", t.m_aspirateFlow, 0.0, kMaxSamplerFlow);
        t.m_nmrVolume = r.Integer(e, p, "nmrVolume", t.m_nmrVolume, 0, kMaxTaskVolume);
        t.m_dispenseFlow = r.Float(e, p, "dispenseFlow", t.m_dispenseFlow, 0.0, kMaxSamplerFlow);
        t.m_flushVolume = r.Integer(e, p, "flushVolume", t.m_flushVolume, 0, kMaxTaskVolume);
        t.m_secondSyringe = r.Flag(e, p, "secondSyringe", t.m_secondSyringe);
        t.m_secondPort = r.Flag(e, p, "secondPort", t.m_secondPort);
        t.m_dmsoVolume = r.Integer(e, p, "dmsoVolume", t.m_dmsoVolume, 0, kMaxTaskVolume);
        t.m_dmsoFlow = r.Float(e, p, "dmsoFlow", t.m_dmsoFlow, 0.0, kMaxSamplerFlow);
        t.m_productDirectory = r.Text(e, p, "productDirectory", t.m_productDirectory, kMaxReferenceLength);
        t.m_waitTime = r.Float(e, p, "waitTime", t.m_waitTime, 0.0, kMaxMinutes);
        // Contact numbers count from 1 to 8, so 0 is refused; the state is a flag and the action a
        // number from 0 to 2.
        t.m_contactNumber = r.Integer(e, p, "contactNumber", t.m_contactNumber, 1, 8);
        t.m_contactState = r.Flag(e, p, "contactState", t.m_contactState);
        t.m_contactAction = r.Integer(e, p, "contactAction", t.m_contactAction, 0, 2);
        m.m_tasks.Add(t);
    }
}

void ReadConfig(const Reader& r, const json& root, COstrelMethod& m) {
    const json* s = r.Section(root, "config");
    if (s == nullptr) return;
    const std::string p = "config";
    r.CheckObject(*s, p, {"timeFileLength", "timeFileDelay", "injectionInterval"});
    auto& c = m.m_config;
    // The two time file values are bounded as minutes, up to 10000, but the injection interval as
    // seconds, up to 604800.
    c.timeFileLength = r.Float(*s, p, "timeFileLength", c.timeFileLength, 0.0, kMaxMinutes);
    c.timeFileDelay = r.Float(*s, p, "timeFileDelay", c.timeFileDelay, 0.0, kMaxMinutes);
    c.injectionInterval = r.Float(*s, p, "injectionInterval", c.injectionInterval, 0.0, kMaxSeconds);
}

// Differs from the other sections in its fallbacks: they are 0 and empty text, not the current
// values. A status section therefore replaces the whole status, and an empty object resets it,
// while a missing section leaves it alone.
void ReadStatus(const Reader& r, const json& root, COstrelMethod& m) {
    const json* s = r.Section(root, "status");
    if (s == nullptr) return;
    const std::string p = "status";
    r.CheckObject(*s, p, {"running", "busy", "error", "paused", "errorCode", "errorDetail", "gridReference"});
    COstrelStatus& st = m.m_status;
    st.SetRunning(r.Flag(*s, p, "running", 0));
    st.SetBusy(r.Flag(*s, p, "busy", 0));
    st.SetError(r.Flag(*s, p, "error", 0));
    st.SetPaused(r.Flag(*s, p, "paused", 0));
    st.SetErrorCode(r.Integer(*s, p, "errorCode", 0, 0));
    // The detail may be any 32-bit number, negative ones included, whereas the error code above
    // must be 0 or more.
    st.SetErrorDetail(r.Integer(*s, p, "errorDetail", 0, std::numeric_limits<int32_t>::min()));
    st.SetGridReference(r.Text(*s, p, "gridReference", "", kMaxTextLength));
}

// The library's text without its "[json.exception.<kind>.<n>] " prefix.
std::string Detail(const json::exception& e) {
    std::string what = e.what();
    // A search from the end that may start no later than position 0 tests whether the text begins
    // with the prefix. Text without it is returned whole.
    if (what.rfind("[json.exception.", 0) == 0) {
        auto end = what.find("] ");
        if (end != std::string::npos) what.erase(0, end + 2);
    }
    return what;
}

// Declared ahead because ParseMethodJson calls it before its definition. The unnamed namespace
// opened again below is the same one within this source file, so both name one function.
void ReadMethod(const Reader& r, const json& root, COstrelMethod& m);

}  // namespace

// Each failure of the JSON library is caught and reported through Fail, so the caller sees one
// kind of error with the source name in it. Gradient points, events and tasks are added to the
// tables of m, which are not emptied first.
void ParseMethodJson(const std::string& text, const std::string& source, COstrelMethod& m) {
    Reader r(source);
    // Works on the raw text, before a tree is built, so a file of thousands of opening brackets is
    // turned away early.
    if (auto deep = platform::JsonNestingBeyond(text, kMaxNesting))
        r.Fail("", "nested more than " + std::to_string(kMaxNesting) + " levels deep at " +
                       platform::TextPosition(text, *deep));
    json root;
    try {
        root = json::parse(text);
    } catch (const json::parse_error& e) {
        // nlohmann's text reads "parse error at ...: <why>".
        std::string detail = Detail(e);
        // Cuts through the first ": " to drop the library's own position, because the message
        // below gives the position in its own form.
        auto colon = detail.find(": ");
        if (colon != std::string::npos) detail.erase(0, colon + 2);
        // The library counts bytes from 1 and uses 0 when it has no position, while the text is
        // indexed from 0. Subtracting 1 from 0 would wrap to the largest size_t, hence the test.
        r.Fail("", "not valid JSON at " + platform::TextPosition(text, e.byte == 0 ? 0 : e.byte - 1) + " (" +
                       detail + ")");
    } catch (const json::exception& e) {  // a number beyond a double's range, and the rest
        r.Fail("", "not valid JSON (" + Detail(e) + ")");
    }
    try {
        ReadMethod(r, root, m);
    } catch (const json::exception& e) {
        r.Fail("", "cannot be read (" + Detail(e) + ")");
    }
}

namespace {

void ReadMethod(const Reader& r, const json& root, COstrelMethod& m) {
    // Asked before CheckObject so that a file holding a list or a bare number gets a message about
    // the method as a whole.
    if (!root.is_object()) r.Fail("", "a method must be a JSON object");
    r.CheckObject(root, "",
                  {"format", "version", "description", "initial", "pumps", "gradient", "events", "pressure",
                   "uv", "sampler", "tasks", "config", "status"});
    r.Require(root, "", "format");
    // Comparing the JSON value itself lets a format of another type, such as 5, count as unequal
    // and reach the message, where reading it as text would throw.
    if (root.at("format") != COstrelMethod::kFormatName)
        r.Fail("format",
               Describe(root.at("format")) + " is not \"" + std::string(COstrelMethod::kFormatName) + "\"");
    r.Require(root, "", "version");
    // Read after the format, since the number has a meaning only within this format. The fallback
    // 0 is not used, because the field is required.
    int version = r.Integer(root, "", "version", 0, 1);
    if (version != COstrelMethod::kFormatVersion)
        r.Fail("version", "version " + std::to_string(version) +
                              " is not supported (this program reads version " +
                              std::to_string(COstrelMethod::kFormatVersion) + ")");
    // A missing description sets an empty one, unlike the fields of most sections, which keep the
    // method's value.
    m.m_description = r.Text(root, "", "description", "", kMaxTextLength);
    // ReadInitial has to stay ahead of ReadGradient, which takes the initial flow for points
    // without their own.
    ReadInitial(r, root, m);
    ReadPumps(r, root, m);
    ReadGradient(r, root, m);
    ReadEvents(r, root, m);
    ReadPressure(r, root, m);
    ReadUV(r, root, m);
    ReadSampler(r, root, m);
    ReadTasks(r, root, m);
    ReadConfig(r, root, m);
    ReadStatus(r, root, m);
}

}  // namespace

// The ordered type keeps fields in the order they are set, so the file comes out in the order of
// this code and not sorted by name. Numbers are written as they stand in the method; ranges are
// checked when the text is read.
nlohmann::ordered_json MethodToJson(const COstrelMethod& m) {
    using ojson = nlohmann::ordered_json;
    ojson root;
    root["format"] = COstrelMethod::kFormatName;
    root["version"] = COstrelMethod::kFormatVersion;
    // Left out when empty, which reads back as an empty description.
    if (!m.m_description.empty()) root["description"] = m.m_description;

    // The reference is good until the next key is added to root: ordered_json holds its entries in
    // a vector, which may move them as it grows. The same holds for pumps, p and sampler, so
    // finish each object before starting another.
    ojson& initial = root["initial"];
    initial["flow"] = Tidy(m.m_initial.initialFlow);
    initial["stopTime"] = Tidy(m.m_initial.stopTime);
    // All four shares are written, zeros included, so reading them back does not depend on
    // defaults.
    for (int i = 0; i < kMethodPumpPositions; ++i)
        initial[kPercentKeys[i]] = Tidy(m.m_initial.initialPercent[i]);

    ojson& pumps = root["pumps"];
    for (int i = 0; i < kMethodPumpPositions; ++i) {
        ojson& p = pumps[kPumpNames[i]];
        p["refillTime"] = m.m_initial.refillTime[i];
        p["compressibility"] = m.m_initial.compressibility[i];
        p["headInletPressure"] = Tidy(m.m_initial.headInletPressure[i]);
        // Settings held as int go out as true or false; Flag reads both forms, and any non-zero
        // value becomes true.
        p["usingMixer"] = m.m_mixer.usingMixer[i] != 0;
        p["mixerVolume"] = Tidy(m.m_mixer.mixerVolume[i]);
        p["lowPressureMixing"] = m.m_mixer.lowPressureMixing[i] != 0;
    }

    // Starting from an explicit array makes an empty table come out as [], which List accepts; a
    // default-constructed value would be null and be refused.
    ojson gradient = ojson::array();
    for (int i = 0; i < m.m_gradient.GetCount(); ++i) {
        CGradient g;
        m.m_gradient.GetTableEntry(i, g);
        ojson e;
        e["time"] = Tidy(g.m_time);
        // Each point carries its own flow, so reading the file does not fall back to the initial
        // flow.
        e["flow"] = Tidy(g.m_flow);
        for (int k = 0; k < kMethodPumpPositions; ++k) e[kPercentKeys[k]] = Tidy(g.m_percent[k]);
        gradient.push_back(e);
    }
    root["gradient"] = gradient;

    ojson events = ojson::array();
    for (int i = 0; i < m.m_events.GetCount(); ++i) {
        CExternalEvent ev;
        m.m_events.GetTableEntry(i, ev);
        // A braced list of name and value pairs becomes a JSON object. The enums are cast to int
        // because ReadEvents expects numbers.
        events.push_back({{"time", Tidy(ev.Time())},
                          {"event", static_cast<int>(ev.Event())},
                          {"action", static_cast<int>(ev.Action())}});
    }
    root["events"] = events;

    root["pressure"] = {{"lowerLimit", m.m_pressure.lowerLimit},
                        {"upperLimit", m.m_pressure.upperLimit},
                        {"monitoring", m.m_pressure.monitoring != 0}};
    root["uv"] = {{"wavelength", m.m_uv.wavelength}, {"p1", Tidy(m.m_uv.p1)}, {"p3", Tidy(m.m_uv.p3)}};

    const auto& v = m.m_sampler;
    ojson& sampler = root["sampler"];
    sampler["injectionVolume"] = Tidy(v.injectionVolume);
    sampler["vialReference"] = v.vialReference;
    sampler["syringeSize1"] = v.syringeSize1;
    sampler["syringeSize2"] = v.syringeSize2;
    sampler["aspirateFlow"] = Tidy(v.aspirateFlow);
    sampler["primeDispenseFlow"] = Tidy(v.primeDispenseFlow);
    sampler["partialLoopExtra1"] = v.partialLoopExtra1;
    sampler["partialLoopExtra2"] = v.partialLoopExtra2;
    sampler["airGap1"] = v.airGap1;
    sampler["airGap2"] = v.airGap2;
    sampler["airGapFlow"] = Tidy(v.airGapFlow);
    sampler["useLeftRinse"] = v.useLeftRinse != 0;
    sampler["useRightRinse"] = v.useRightRinse != 0;

    ojson tasks = ojson::array();
    for (int i = 0; i < m.m_tasks.GetCount(); ++i) {
        // Refers to the entry in the method's table without a copy; the loop keeps the index below
        // GetCount().
        const CSingleTask& t = *m.m_tasks.TaskEntry(i);
        ojson e;
        e["type"] = t.m_type;
        // The settings are written whatever the task type is, which fits the reader, as it accepts
        // them with any type.
        e["rinseVolume"] = t.m_rinseVolume;
        e["rinseDispenseFlow"] = Tidy(t.m_rinseDispenseFlow);
        e["rinseStation"] = t.m_rinseStation;
        e["needleDepth"] = t.m_needleDepth;
        e["aspirateFlow"] = Tidy(t.m_aspirateFlow);
        e["nmrVolume"] = t.m_nmrVolume;
        e["dispenseFlow"] = Tidy(t.m_dispenseFlow);
        e["flushVolume"] = t.m_flushVolume;
        e["secondSyringe"] = t.m_secondSyringe != 0;
        e["secondPort"] = t.m_secondPort != 0;
        e["dmsoVolume"] = t.m_dmsoVolume;
        e["dmsoFlow"] = Tidy(t.m_dmsoFlow);
        e["productDirectory"] = t.m_productDirectory;
        e["waitTime"] = Tidy(t.m_waitTime);
        e["contactNumber"] = t.m_contactNumber;
        // Goes out as the number itself, unlike secondSyringe and secondPort above; Flag reads 0
        // and 1 as well as true and false.
        e["contactState"] = t.m_contactState;
        e["contactAction"] = t.m_contactAction;
        tasks.push_back(e);
    }
    root["tasks"] = tasks;

    root["config"] = {{"timeFileLength", Tidy(m.m_config.timeFileLength)},
                      {"timeFileDelay", Tidy(m.m_config.timeFileDelay)},
                      {"injectionInterval", Tidy(m.m_config.injectionInterval)}};

    // The numeric fields below come from this one record, so they belong to the same moment; the
    // grid reference is text and is fetched by its own call.
    OstrelStatusRecord s = m.m_status.Snapshot();
    root["status"] = {{"running", s.running != 0},
                      {"busy", s.busy != 0},
                      {"error", s.error != 0},
                      {"paused", s.paused != 0},
                      {"errorCode", s.errorCode},
                      {"errorDetail", s.errorDetail},
                      {"gridReference", m.m_status.GetGridReference()}};
    return root;
}

}  // namespace ostrel
