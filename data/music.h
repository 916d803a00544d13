#pragma once
// The music: one short, loopable tune per area and for the menus, composed by a small seeded
// sequencer, and the MP3 encoding of it by the `lame` program when one is installed.
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "data/pcm.h"

namespace resgen {

enum class Lead { Bell, Flute, Pluck, Square };

struct Tune {
    std::string file;          // in Music/
    int rootMidi;              // key note
    std::vector<int> mode;     // seven semitone steps from the root
    std::vector<int> chords;   // scale degrees (0-6) of the bar chords, cycled
    double bpm;
    int beatsPerBar;
    int bars;
    Lead lead;
    double leadDensity;        // chance that an eighth starts a note
    const char* bassSteps;     // per eighth of a bar: 'x' root, 'o' fifth, '.' rest
    const char* kickSteps;     // per sixteenth of a bar
    const char* snareSteps;
    const char* hatSteps;
    double echo;               // feedback of the eighth-note echo
    double pad;                // level of the held chords
};

const std::vector<Tune>& tunes();

// Renders a tune at 44,100 Hz; the last bar leads back into the first.
PcmSound renderTune(const Tune& tune);

// The full path of a program found on PATH, or nothing.
std::optional<std::string> findProgram(const std::string& name);
// Starts the encoder on a WAVE file (argument vector, no shell); nothing when it cannot start.
std::optional<pid_t> startMp3Encoder(const std::string& lame, const std::string& wavePath,
                                     const std::string& mp3Path);
// Waits for a started encoder; true when it finished successfully.
bool waitForEncoder(pid_t pid);

}  // namespace resgen
