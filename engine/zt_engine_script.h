#pragma once
// A timed command script: up to 100 commands in ascending order of time, which the engine's
// interpreter runs on a sprite. File "Script %d.ZTScript" in the data folder's "Scripts/".
#include <array>
#include <cstdint>
#include <memory>
#include <string>

// One script command. `time` is in engine ticks from the start of the script run.
struct _structTagCommand {
    int32_t command = 0;   // code 0 to 26; any other code does nothing
    int32_t time = 0;
    int32_t intValue = 0;  // a sprite type, a script, a loop count ...
    double value1 = 0, value2 = 0, value3 = 0, value4 = 0;
};

// The command codes the engine itself looks at.
enum ZTScriptCode : int32_t {
    kScriptDie = 0,
    kScriptReturnLoops = 1,
    kScriptReturnToPrevious = 18,
};

class ZTEngineScript {
public:
    static constexpr int32_t kMaxCommands = 100;

    // Creation and files.
    ZTEngineScript();  // no commands, length 0, number 0, name "Untitled"
    static std::shared_ptr<ZTEngineScript> newWithFile(const std::string& path);
    // Replaces the contents with the file's; a missing, empty or unreadable file gives the
    // empty script with an empty name. Commands past the 100th are skipped.
    void initWithFile(const std::string& path);
    bool saveToFile(const std::string& path) const;  // false when nothing was written

    // Editing. Both answer false and change nothing outside 100 commands or 1..count.
    bool addCommand(int32_t command, int32_t time, int32_t intValue, double value1,
                    double value2, double value3, double value4);
    bool removeCommandNumber(int32_t number);  // number counted from 1

    // Lookups; commands are indexed from 0.
    int32_t getNumberOfCommands() const { return numberOfCommands_; }
    int32_t getScriptLength() const { return scriptLength_; }  // time of the last command
    const _structTagCommand* getCommandNumber(int32_t index) const;  // none past the count
    const _structTagCommand* getLastCommand() const;
    int32_t getNextCommandNumber(int32_t time) const;  // first command later than time, or -1
    const _structTagCommand* getNextCommand(int32_t time) const;

    // Identity.
    int32_t getNumber() const { return number_; }
    void setNumber(int32_t number) { number_ = number; }
    const std::string& getName() const { return name_; }
    void setName(const std::string& name) { name_ = name; }

    // The text the editor shows for a command code.
    static std::string getNameOfCommandNumber(int32_t code);

private:
    void clear();

    int32_t scriptLength_ = 0;
    int32_t numberOfCommands_ = 0;
    int32_t number_ = 0;
    std::array<_structTagCommand, kMaxCommands> commands_{};
    std::string name_ = "Untitled";
};

// The editor's command table: one row per command, column 1 the time, column 2 the code and
// its display text filled with the parameters, any other column "????". Read only.
int32_t scriptTableRowCount(const ZTEngineScript& script);
std::string scriptTableValue(const ZTEngineScript& script, int32_t column, int32_t row);
// The display text of a command with its parameters filled in.
std::string describeScriptCommand(const _structTagCommand& command);
