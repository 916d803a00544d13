/*
 * Holds a script as a fixed table of commands and converts it to and from its file and its display
 * text. addCommand fills the table from the front, and the lookups return the first command later
 * than a given time. numberOfCommands_ marks the used part of the table, and scriptLength_ repeats
 * the time of the last used command, so every edit has to keep both in step. Loading goes through
 * addCommand as well, and saving writes the same field order that loading expects. The display
 * functions at the end only read.
 */
#include "engine/zt_engine_script.h"

#include <cstdio>

#include "engine/ds_stream.h"

namespace {

// Size of one record in the file: three 4-byte integers and four 8-byte doubles, 12 + 32 = 44. It
// must change together with the fields read and written below.
constexpr int32_t kCommandBytes = 44;

// The position in the table is the command code, so entry 18 is kScriptReturnToPrevious; inserting
// a line would rename all codes after it. Each format names its %d before any %f, because fill()
// passes the arguments in that order.
constexpr const char* kCommandNames[] = {
    "DIE",
    "RETURN %d loops",
    "Set ID to %d",
    "Set ID relative %d",
    "Set POSITION (%d) [%f, %f] rand:[%f, %f]",
    "Set POSITION relative(%d) [%f, %f] rand:[%f, %f]",
    "Set ROTATION to (%d) %f rand:%f",
    "Set ROTATION relative (%d) %f rand:%f",
    "Set SPEED (%d) [%f, %f] rand:[%f, %f]",
    "Set SPEED relative (%d) [%f, %f] rand:[%f, %f]",
    "Set COLOR (%d) R:%f G:%f B:%f A%f",
    "Set COLOR relative (%d) R:%f G:%f B:%f A%f",
    "Set ROTATION SPEED (%d) %f rand:%f",
    "Set ROTATION SPEED relative (%d) %f rand:%f",
    "WAIT (%d) %f ticks rand:%f",
    "SPAWN id:%d at [%f, %f] rand:[%f, %f]",
    "Set SCALE (%d) [%f, %f] rand:[%f, %f]",
    "Set SCALE relative (%d) [%f, %f] rand:[%f, %f]",
    "Return to previous script",
    "Turn towards target (%d) max angle %f plus:%f",
    "Set SPEED FORWARD (%d) %f rand:%f",
    "FIRE id %d speed:%f angle:%f rand:%f",
    "PROXIMITY script:%d distance:%f",
    "EXTRA1 CHECK script:%d lower than:%f",
    "Set EXTRA1 to:%d",
    "Set EXTRA2 to:%d",
    "TARGET closest of type:%d",
};
constexpr int32_t kCommandCount = sizeof(kCommandNames) / sizeof(kCommandNames[0]);
constexpr const char* kUnknownCommand = "???? (int: %d floats: %f, %f, %f, %f";

// The range check also covers negative codes, which can come straight from a file.
const char* formatOf(int32_t code) {
    return code >= 0 && code < kCommandCount ? kCommandNames[code] : kUnknownCommand;
}

// Every format takes at most an int followed by four doubles, in that order; arguments a
// format does not name are ignored.
std::string fill(const char* format, int32_t i, double a, double b, double c, double d) {
    // The first call only measures. The buffer gets one extra character for the terminator, which
    // is then trimmed: "DIE" measures 3, is written into 4 and ends as 3.
    const int n = std::snprintf(nullptr, 0, format, i, a, b, c, d);
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, i, a, b, c, d);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

ZTEngineScript::ZTEngineScript() = default;

// Leaves number_ alone, since the number belongs to the script's slot and not to its contents.
void ZTEngineScript::clear() {
    scriptLength_ = 0;
    numberOfCommands_ = 0;
    commands_.fill({});
    name_ = "Untitled";
}

std::shared_ptr<ZTEngineScript> ZTEngineScript::newWithFile(const std::string& path) {
    auto script = std::make_shared<ZTEngineScript>();
    script->initWithFile(path);
    return script;
}

void ZTEngineScript::initWithFile(const std::string& path) {
    clear();
    name_.clear();
    auto stream = DSStream::initFromFile(path);
    if (!stream) return;
    // Commands are collected in a separate script, so a file that breaks off halfway leaves this
    // one empty and not half filled.
    ZTEngineScript read;
    try {
        const int32_t count = stream->unpackInt();
        for (int32_t i = 0; i < count; ++i) {
            if (i >= kMaxCommands) {  // beyond the table: step over the record
                // Widened to 64 bits so the sum cannot overflow. The surplus records must be
                // stepped over exactly, because the name follows the last one.
                if (int64_t{stream->position()} + kCommandBytes > stream->length())
                    throw StreamRangeError("script: command beyond the data");
                stream->skipForward(kCommandBytes);
                continue;
            }
            _structTagCommand c;
            c.command = stream->unpackInt();
            c.time = stream->unpackInt();
            c.intValue = stream->unpackInt();
            c.value1 = stream->unpackDouble();
            c.value2 = stream->unpackDouble();
            c.value3 = stream->unpackDouble();
            c.value4 = stream->unpackDouble();
            read.addCommand(c.command, c.time, c.intValue, c.value1, c.value2, c.value3,
                            c.value4);
        }
        read.name_ = stream->unpackNSString();
    } catch (const StreamRangeError&) {
        return;  // a cut-off file counts as no file
    }
    // The file holds no number, so the present one is carried over before the assignment replaces
    // every field.
    read.number_ = number_;
    *this = read;
}

bool ZTEngineScript::saveToFile(const std::string& path) const {
    DSStream s;
    // The count goes first, then the records, then the name, the order initWithFile reads them in.
    s.packInt(numberOfCommands_);
    for (int32_t i = 0; i < numberOfCommands_; ++i) {
        const _structTagCommand& c = commands_[static_cast<size_t>(i)];
        s.packInt(c.command);
        s.packInt(c.time);
        s.packInt(c.intValue);
        s.packDouble(c.value1);
        s.packDouble(c.value2);
        s.packDouble(c.value3);
        s.packDouble(c.value4);
    }
    s.packNSString(name_);
    return s.writeToFile(path);
}

bool ZTEngineScript::addCommand(int32_t command, int32_t time, int32_t intValue, double value1,
                                double value2, double value3, double value4) {
    if (numberOfCommands_ >= kMaxCommands) return false;
    commands_[static_cast<size_t>(numberOfCommands_)] =
        _structTagCommand{command, time, intValue, value1, value2, value3, value4};
    ++numberOfCommands_;
    // Commands are appended and not sorted, so callers must add them in ascending time for the
    // length and the lookups to hold.
    scriptLength_ = time;
    return true;
}

bool ZTEngineScript::removeCommandNumber(int32_t number) {
    if (number < 1 || number > numberOfCommands_) return false;
    // Closes the gap: removing number 2 of 3 moves index 2 to index 1, then blanks index 2.
    for (int32_t i = number - 1; i + 1 < numberOfCommands_; ++i)
        commands_[static_cast<size_t>(i)] = commands_[static_cast<size_t>(i + 1)];
    --numberOfCommands_;
    commands_[static_cast<size_t>(numberOfCommands_)] = {};
    scriptLength_ = numberOfCommands_ > 0 ? getLastCommand()->time : 0;
    return true;
}

// The pointer leads into the table itself, so a later removal or load changes what it shows.
const _structTagCommand* ZTEngineScript::getCommandNumber(int32_t index) const {
    if (index < 0 || index >= numberOfCommands_) return nullptr;
    return &commands_[static_cast<size_t>(index)];
}

const _structTagCommand* ZTEngineScript::getLastCommand() const {
    // For an empty script the index is -1, which gives null.
    return getCommandNumber(numberOfCommands_ - 1);
}

// Strictly later: with times 0, 10, 10 and 30, time 9 gives index 1, time 10 gives index 3 and
// time 30 gives -1.
int32_t ZTEngineScript::getNextCommandNumber(int32_t time) const {
    if (numberOfCommands_ == 0 || time >= scriptLength_) return -1;
    for (int32_t i = 0; i < numberOfCommands_; ++i)
        if (commands_[static_cast<size_t>(i)].time > time) return i;
    return -1;
}

const _structTagCommand* ZTEngineScript::getNextCommand(int32_t time) const {
    return getCommandNumber(getNextCommandNumber(time));
}

std::string ZTEngineScript::getNameOfCommandNumber(int32_t code) { return formatOf(code); }

std::string describeScriptCommand(const _structTagCommand& c) {
    return fill(formatOf(c.command), c.intValue, c.value1, c.value2, c.value3, c.value4);
}

int32_t scriptTableRowCount(const ZTEngineScript& script) { return script.getNumberOfCommands(); }

std::string scriptTableValue(const ZTEngineScript& script, int32_t column, int32_t row) {
    const _structTagCommand* c = script.getCommandNumber(row);
    if (column == 1) return c ? std::to_string(c->time) : std::string();
    // Code 2 with intValue 5 reads "2 Set ID to 5". A row outside the script gives an empty text.
    if (column == 2) return c ? std::to_string(c->command) + " " + describeScriptCommand(*c) : std::string();
    return "????";
}
