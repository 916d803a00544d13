// The sample mixer: the voice table under priorities, stops and callbacks; resampling; levels.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/sound/snd_mixer.h"
#include "lib/core/lib_runtime.h"
#include "platform/audio_output.h"
#include "sound_fixtures.h"

using namespace sound_fixtures;

namespace {

// --- The voice table, scenario by scenario, over a recording callback -------------------------

struct Op {
    enum Kind { play, mix, stopAll, stopSound, stopVoice };
    Kind kind = play;
    char label = 0;             // play: the new voice; stops: the voice whose sound or identifier is meant
    uint16_t priority = 100;    // play
    uint16_t volume = 128;      // play: both channels
    uint32_t frames = 64;       // play: the sound's length; mix: the pass
    char sound = 0;             // play: share the sound of this earlier voice
    char sameId = 0;            // play: take the identifier of this earlier voice
    char starts = 0;            // play: its callback plays this new 8-frame voice on event `startsOn`
    int startsOn = kSndEventFinished;
    char stopsOnMix = 0;        // play: its callback stops this voice after each pass
    bool refused = false;       // play: expect no voice
    // The event digits as the scenarios use them: 1 when a voice finishes, 2 when it is stopped, 3
    // when a newcomer evicts it, 4 after a pass that mixed it. A step that causes no callback
    // keeps the empty string, so an unexpected event fails the step.
    const char* events = "";    // the callbacks the step causes, "label:event" in order
    const char* table = "";     // the labels of the active voices in table order afterwards
};

struct Scenario {
    const char* name;
    uint16_t voices;
    std::vector<Op> ops;
};

// Drives one mixer through the steps of a scenario. run() performs a step, the record() callback
// logs what the mixer reports meanwhile, and events() and table() turn the log and the voice table
// into strings to compare with the step. Labels tie these together: they are the keys for sounds
// and identifiers, and each voice finds its own label through its user data.
class VoiceTable {
public:
    explicit VoiceTable(uint16_t voices) : mixer_(Snd_NewMixer(output_)) {
        EXPECT_EQ(Snd_Open(mixer_, voices, 0), kLibErrNone);
    }
    // The mixer goes in the destructor body, before the members are destroyed, so the output, the
    // sounds and the kept requests still exist while it shuts down.
    ~VoiceTable() { Snd_DisposeMixer(mixer_); }

    void run(const Op& op) {
        // Clearing here limits events() to the step just run. A callback's nested play() does not
        // come through run(), so its events join those of the same step.
        log_.clear();
        switch (op.kind) {
            case Op::play: {
                if (op.sound != 0) {
                    // A shared sound is the same pointer under a second label, which is what lets
                    // a stop by sound take both voices.
                    soundOf_[op.label] = soundOf_.at(op.sound);
                } else {
                    owned_.push_back(soundOfCodes(op.frames, 0x11));
                    soundOf_[op.label] = owned_.back().get();
                }
                const SndVoiceId id = play(op);
                // Checked in both directions: a refused step must give no voice, and any other
                // play step must give one.
                EXPECT_EQ(id == SndVoiceId::none, op.refused);
                break;
            }
            case Op::mix: {
                // The mixer writes interleaved stereo, hence two samples per frame. The contents
                // are dropped, because scenarios look only at events and the table.
                std::vector<int16_t> buffer(size_t{op.frames} * 2);
                Snd_Mix(mixer_, buffer.data(), op.frames);
                break;
            }
            case Op::stopAll: Snd_Stop(mixer_, SndVoiceId::none); break;
            case Op::stopSound: Snd_Stop(mixer_, soundOf_.at(op.label)); break;
            case Op::stopVoice: Snd_Stop(mixer_, ids_.at(op.label)); break;
        }
    }

    std::string events() const {
        std::string s;
        for (const std::string& e : log_) s += (s.empty() ? "" : " ") + e;
        return s;
    }

    std::string table() const {
        std::string labels;
        SndPlayRequest info;
        // Walks the table from index 0 until the mixer reports no voice there, so the string shows
        // table order with the front voice first.
        for (uint16_t i = 0; Snd_GetVoiceInfo(mixer_, i, info); ++i) labels += static_cast<const Op*>(info.userData)->label;
        return labels;
    }

private:
    // The voice's user data is its own copy of the request that started it.
    static void record(SndMixerPrivate* mixer, int event, SndVoiceId voice, const SndPlayRequest& info) {
        const Op& op = *static_cast<const Op*>(info.userData);
        // The user data is taken by the voice's own request, so the test object has to be found
        // through the mixer pointer. play() registers it before the first voice can report
        // anything.
        VoiceTable& self = *owners_.at(mixer);
        EXPECT_EQ(voice, info.voiceId);
        // Logged before the reactions below, because they can cause further events at once. With a
        // full table, a voice started on "a:4" evicts b during this call, and the log must read
        // "a:4 b:3".
        self.log_.push_back(std::string(1, op.label) + ":" + std::to_string(event));
        if (op.starts != 0 && event == op.startsOn) {
            // The new voice has default settings, priority 100 and full volume, and starts or
            // stops nothing itself, so callbacks do not chain without end.
            Op started;
            started.label = op.starts;
            // owned_ may reallocate when it grows, but only the owning pointers move; the raw
            // pointers in soundOf_ stay valid. Reusing a label replaces its map entry while the
            // earlier sound stays owned here.
            self.owned_.push_back(soundOfCodes(8, 0x11));
            self.soundOf_[started.label] = self.owned_.back().get();
            self.play(started);
        }
        // The target must have been played earlier, since at() throws for an unknown label. The
        // callback repeats this after each pass, so it also runs with the identifier of a voice
        // already gone; the scenario expects no second event then.
        if (op.stopsOnMix != 0 && event == kSndEventMixed) Snd_Stop(mixer, self.ids_.at(op.stopsOnMix));
    }

    // Shared by run() and the callback, so it can be entered while the mixer is in the middle of a
    // pass. The label's sound must already be in soundOf_.
    SndVoiceId play(const Op& op) {
        // Must come before Snd_Play, which can call record() for an evicted voice before it
        // returns.
        owners_[mixer_] = this;
        const Op& kept = ops_.emplace_back(op);
        SndPlayRequest request;
        request.sound = soundOf_.at(op.label);
        // Passing an earlier identifier makes the new voice share it; none asks the mixer for a
        // fresh one.
        request.voiceId = op.sameId != 0 ? ids_.at(op.sameId) : SndVoiceId::none;
        request.callback = &VoiceTable::record;
        // The cast only fits the pointer to the user data field; record() and table() read it back
        // as const.
        request.userData = const_cast<Op*>(&kept);
        request.priority = op.priority;
        request.leftVolume = op.volume;
        request.rightVolume = op.volume;
        const SndVoiceId id = Snd_Play(mixer_, request);
        // Stored even when the voice was refused, in which case the label maps to none.
        ids_[op.label] = id;
        return id;
    }

    static inline std::map<SndMixerPrivate*, VoiceTable*> owners_;
    // Declared before mixer_ because members are initialised in this order and Snd_NewMixer needs
    // a constructed output.
    platform::ManualAudioOutput output_;
    SndMixerPrivate* mixer_;
    // A vector would move its elements as it grows and leave live voices with dangling user data;
    // a deque keeps them in place when appending. Entries are kept for the life of the object, so
    // late callbacks still find theirs.
    std::deque<Op> ops_;  // stable addresses for the user data
    std::vector<SoundPtr> owned_;
    std::map<char, const SndSound*> soundOf_;
    std::map<char, SndVoiceId> ids_;
    std::vector<std::string> log_;
};

// Base of the play steps. The helpers below take an Op by value and return the altered copy, so
// they nest, as in starting(lasting(play(...), 8), 'n').
Op play(char label, uint16_t priority, const char* table, const char* events = "") {
    Op op;
    op.label = label;
    op.priority = priority;
    op.table = table;
    op.events = events;
    return op;
}

Op quiet(Op op, uint16_t volume) {
    op.volume = volume;
    return op;
}

Op sharingSound(Op op, char other) {
    op.sound = other;
    return op;
}

Op sharingId(Op op, char other) {
    op.sameId = other;
    return op;
}

// With the mixed event the voice is started again after every pass of its parent. In the last
// scenario n lasts 8 frames and ends in the second pass, yet the table still reads "na", because
// a's callback has just put a new n in front.
Op starting(Op op, char label, int onEvent = kSndEventFinished) {
    op.starts = label;
    op.startsOn = onEvent;
    return op;
}

Op stopping(Op op, char label) {
    op.stopsOnMix = label;
    return op;
}

// Refusal must leave the table as it was and cause no events, so the table given here repeats that
// of the step before.
Op refused(char label, uint16_t priority, const char* table) {
    Op op = play(label, priority, table);
    op.refused = true;
    return op;
}

Op lasting(Op op, uint32_t frames) {
    op.frames = frames;
    return op;
}

Op mix(uint32_t frames, const char* events, const char* table) {
    Op op;
    op.kind = Op::mix;
    op.frames = frames;
    op.events = events;
    op.table = table;
    return op;
}

// For stopAll the label is not looked up, and callers pass 0.
Op stop(Op::Kind kind, char label, const char* events, const char* table) {
    Op op;
    op.kind = kind;
    op.label = label;
    op.events = events;
    op.table = table;
    return op;
}

// Tables read front to back. With three equal voices in three places, each goes in front: "a",
// "ba", "cba"; d then makes it "dcb" and a, pushed off the end, reports 3. Where a, b and c have
// priorities 100, 50 and 10, d at 20 outranks only c, giving "abd", and e at 5 is refused. Steps
// build on the state left by earlier ones, so inserting one changes the expectations after it.
const std::vector<Scenario> kScenarios = {
    {"a full table refuses a less important sound",
     3,
     {play('a', 100, "a"), play('b', 100, "ba"), play('c', 100, "cba"), refused('d', 1, "cba")}},
    {"an equal sound takes the front and the last voice is evicted",
     3,
     {play('a', 100, "a"), play('b', 100, "ba"), play('c', 100, "cba"), play('d', 100, "dcb", "a:3")}},
    {"a newcomer that outranks only the last voice takes its place",
     3,
     {play('a', 100, "a"), play('b', 50, "ab"), play('c', 10, "abc"), play('d', 20, "abd", "c:3"),
      refused('e', 5, "abd")}},
    {"a quieter sound of equal priority goes behind louder ones",
     4,
     {play('a', 100, "a"), quiet(play('b', 100, "ab"), 64), play('c', 100, "cab")}},
    {"a more important but quieter sound does not pass a louder one",
     4,
     {play('a', 10, "a"), quiet(play('b', 100, "ab"), 64)}},
    {"volumes above unity count as unity",
     4,
     {play('a', 100, "a"), quiet(play('b', 100, "ba"), 500)}},
    {"stop-all removes every voice and reports each",
     4,
     {play('a', 100, "a"), play('b', 100, "ba"), play('c', 1, "bac"), stop(Op::stopAll, 0, "b:2 a:2 c:2", ""),
      mix(64, "", "")}},
    {"a stop by sound takes only that sound's voices",
     4,
     {play('a', 100, "a"), play('b', 100, "ba"), sharingSound(play('c', 1, "bac"), 'a'),
      stop(Op::stopSound, 'a', "a:2 c:2", "b")}},
    {"a stop by identifier takes every voice sharing it",
     4,
     {play('a', 100, "a"), play('b', 100, "ba"), sharingId(play('c', 100, "cba"), 'a'),
      stop(Op::stopVoice, 'a', "c:2 a:2", "b")}},
    {"a voice ending exactly at a pass finishes in that pass",
     4,
     {lasting(play('a', 100, "a"), 64), mix(64, "a:4 a:1", "")}},
    {"a voice one frame longer than the pass finishes in the next",
     4,
     {lasting(play('a', 100, "a"), 64), mix(63, "a:4", "a"), mix(64, "a:4 a:1", "")}},
    {"voices that end in one pass report in table order",
     4,
     {lasting(play('a', 100, "a"), 64), lasting(play('b', 100, "ba"), 8), mix(32, "b:4 b:1 a:4", "a"),
      mix(32, "a:4 a:1", "")}},
    {"a callback starting a voice inside a mix plays it from the next pass",
     4,
     {starting(lasting(play('a', 100, "a"), 8), 'n'),
      mix(16, "a:4 a:1", "n"), mix(16, "n:4 n:1", "")}},
    {"a callback stopping another voice inside a mix",
     4,
     {play('b', 100, "b"), stopping(play('a', 100, "ab"), 'b'),
      mix(16, "a:4 b:2", "a"), mix(16, "a:4", "a")}},
    {"a voice started inside a mix may evict a voice not yet reported",
     2,
     {play('b', 100, "b"), starting(play('a', 100, "ab"), 'n', kSndEventMixed),
      mix(8, "a:4 b:3", "na"), mix(8, "n:4 n:1 a:4", "na")}},
};

// GoogleTest finds this by overload and prints the scenario's name in failures instead of the raw
// bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class MixerScenarios : public testing::TestWithParam<Scenario> {};

TEST_P(MixerScenarios, EventsAndTableFollowEachStep) {
    const Scenario& scenario = GetParam();
    VoiceTable table(scenario.voices);
    int step = 0;
    for (const Op& op : scenario.ops) {
        table.run(op);
        // Expectations rather than assertions, so the later steps still run after a mismatch; the
        // step number tells which entry of ops differs.
        EXPECT_EQ(table.events(), op.events) << "step " << step;
        EXPECT_EQ(table.table(), op.table) << "step " << step;
        ++step;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MixerScenarios, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario>& info) {
                             std::string name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique, so two scenarios may not differ in
                             // punctuation alone. The cast is needed because isalnum is undefined
                             // for negative char values.
                             for (const char* c = info.param.name; *c != 0; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// --- Requests, identifiers and a closed mixer --------------------------------------------------

class Mixer : public testing::Test {
protected:
    Mixer() : mixer(Snd_NewMixer(output)) {}
    ~Mixer() override { Snd_DisposeMixer(mixer); }

    platform::ManualAudioOutput output;
    SndMixerPrivate* mixer;
};

TEST_F(Mixer, ClosedMixerRefusesAndCountsNothing) {
    SoundPtr sound = soundOfCodes(64, 0x77);
    SndPlayRequest request;
    request.sound = sound.get();
    EXPECT_EQ(Snd_Play(mixer, request), SndVoiceId::none);
    EXPECT_EQ(Snd_CountVoices(mixer, nullptr), 0);
    // Filled with a non-zero value to prove that a closed mixer still writes the whole buffer, 8
    // stereo frames, with silence instead of leaving it alone.
    std::vector<int16_t> buffer(16, 1234);
    Snd_Mix(mixer, buffer.data(), 8);
    EXPECT_EQ(buffer, std::vector<int16_t>(16, 0));
}

// A main loop that only counts the timers the library asks of it.
struct CountingLoop final : LibEventLoop {
    int added = 0, removed = 0;
    // Returns 1, 2 and so on as timer identifiers and drops the function, so no timer ever fires
    // in the test.
    uint64_t addRepeatingTimer(double, std::function<void()>) override { return ++added; }
    void removeTimer(uint64_t) override { ++removed; }
    void requestQuit() override {}
};

TEST_F(Mixer, StartingTheOutputHooksTheLibrarysShutdownInAgain) {
    CountingLoop loop;
    Lib_SetEventLoop(&loop);
    ASSERT_EQ(Lib_Init(), kLibErrNone);
    ASSERT_EQ(loop.added, 1);  // the idle timer
    ASSERT_EQ(Snd_Open(mixer, 8, 0), kLibErrNone);
    // One timer removed and one more added: opening replaces the registration made by Lib_Init,
    // and one timer remains.
    EXPECT_EQ(loop.removed, 1);
    EXPECT_EQ(loop.added, 2);
    Lib_Terminate();
    // The loop is local to this test and the fixture disposes of the mixer only after the body
    // ends, so the library must not keep the pointer.
    Lib_SetEventLoop(nullptr);
}

TEST_F(Mixer, PlayWritesDefaultsBackAndGivesOddIdentifiers) {
    ASSERT_EQ(Snd_Open(mixer, 8, 0), kLibErrNone);
    SoundPtr sound = soundOfCodes(64, 0x77);
    SndPlayRequest request;
    request.sound = sound.get();
    request.leftVolume = 300;
    request.rightVolume = 40;
    const SndVoiceId first = Snd_Play(mixer, request);
    // Snd_Play takes the request by reference and writes the values it really used into it: a left
    // volume of 300 comes back as 128, while 40 is in range and stays.
    EXPECT_EQ(request.priority, 1);
    EXPECT_EQ(request.rate, kSndRateOne);
    EXPECT_EQ(request.leftVolume, 128);
    EXPECT_EQ(request.rightVolume, 40);
    // A request that carries an identifier shares it, so it is cleared to be sure that the second
    // voice gets its own.
    request.voiceId = SndVoiceId::none;
    const SndVoiceId second = Snd_Play(mixer, request);
    EXPECT_EQ(static_cast<uint32_t>(first), 1u);
    EXPECT_EQ(static_cast<uint32_t>(second), 3u);

    // A request without a sound gives no voice, and the count below stays at 2.
    SndPlayRequest nothing;
    EXPECT_EQ(Snd_Play(mixer, nothing), SndVoiceId::none);
    EXPECT_EQ(Snd_CountVoices(mixer, nullptr), 2);
    EXPECT_EQ(Snd_CountVoices(mixer, first), 1);
    EXPECT_EQ(Snd_CountVoices(mixer, sound.get()), 2);
}

TEST_F(Mixer, DisposingASoundStopsItsVoicesFirst) {
    ASSERT_EQ(Snd_Open(mixer, 8, 0), kLibErrNone);
    SoundPtr keep = soundOfCodes(64, 0x77);
    // Released from its owner because Snd_DisposeSound frees it; a SoundPtr would free it a second
    // time.
    SndSound* gone = soundOfCodes(64, 0x77).release();
    SndPlayRequest request;
    request.sound = gone;
    Snd_Play(mixer, request);
    request.sound = keep.get();
    Snd_Play(mixer, request);
    Snd_DisposeSound(mixer, gone);
    EXPECT_EQ(Snd_CountVoices(mixer, nullptr), 1);
    std::vector<int16_t> buffer(256);
    Snd_Mix(mixer, buffer.data(), 128);  // under the sanitizers, a voice left on the freed sound would show
}

TEST_F(Mixer, VoiceCountIsLimitedByTheTable) {
    ASSERT_EQ(Snd_Open(mixer, 200, 0), kLibErrNone);
    // More voices are asked for than the mixer need grant. Opening still succeeds, and the count
    // granted only has to lie between 16 and the table size.
    EXPECT_LE(Snd_MaxVoices(mixer), kSndTableSize);
    EXPECT_GE(Snd_MaxVoices(mixer), 16);
}

// --- Resampling: how many frames a sound lasts ---------------------------------------------

struct Resampling {
    uint32_t soundRateHz;
    uint32_t rate;  // 16.16
    uint32_t pass;  // frames per mixing pass
    // The sound's 800 frames × 44100 / soundRateHz × rate / 65536. For 11025 Hz at 0x8000 that is
    // 800 × 4 × 0.5 = 1600. The pass length must not change it.
    uint32_t expectedFrames;
};

void PrintTo(const Resampling& c, std::ostream* os) {
    *os << c.soundRateHz << " Hz at rate " << c.rate / 65536.0 << " in passes of " << c.pass;
}

class MixerResampling : public testing::TestWithParam<Resampling> {};

TEST_P(MixerResampling, SoundLastsItsLengthTimesTheRate) {
    const Resampling& c = GetParam();
    TestMixer mixer;
    SoundPtr sound = soundOfCodes(800, 0x77, c.soundRateHz);  // climbs away from 0 at once, never back
    // Only the left channel is given volume, so the count below reads the even samples.
    mixer.play(*sound, 128, 0, c.rate);
    uint32_t audible = 0;
    // The pass limit ends the loop if a voice never finishes; the longest case here needs about 16
    // passes of 100 frames.
    for (int passes = 0; Snd_CountVoices(mixer.get(), nullptr) != 0 && passes < 1000; ++passes) {
        const std::vector<int16_t> heard = mixer.pull(c.pass);
        for (uint32_t i = 0; i < c.pass; ++i) audible += heard[2 * i] != 0 ? 1 : 0;
    }
    EXPECT_EQ(audible, c.expectedFrames);
}

INSTANTIATE_TEST_SUITE_P(Rates, MixerResampling,
                         testing::Values(Resampling{44100, 0x10000, 4096, 800}, Resampling{44100, 0x20000, 4096, 1600},
                                         Resampling{44100, 0x8000, 4096, 400}, Resampling{22050, 0x10000, 4096, 1600},
                                         Resampling{11025, 0x8000, 4096, 1600}, Resampling{44100, 0x10000, 100, 800},
                                         Resampling{44100, 0x20000, 100, 1600}, Resampling{44100, 0x8000, 100, 400}),
                         [](const testing::TestParamInfo<Resampling>& info) {
                             const Resampling& c = info.param;
                             return std::to_string(c.soundRateHz) + "Hz_rate_" + std::to_string(c.rate * 100 / 0x10000) +
                                    "pct_pass_" + std::to_string(c.pass);
                         });

TEST(MixerResamplingLevels, DoubleRateInterpolatesHalfwayBetweenSamples) {
    SoundPtr sound = soundOfCodes(64, 0x77);
    const std::vector<int16_t> once = render(*sound, 64);
    const std::vector<int16_t> stretched = render(*sound, 128, 0x20000);
    int previous = 0;
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(stretched[2 * i + 1], once[i]) << i;
        // Each source sample yields two frames: first the midpoint from the previous level, which
        // starts at 0, then the sample itself. Levels 13 and 43 come out as 6, 13, 28, 43, the
        // shift rounding 6.5 down.
        EXPECT_EQ(stretched[2 * i], previous + ((once[i] - previous) * 128 >> 8)) << i;
        previous = once[i];
    }
}

// --- Levels --------------------------------------------------------------------------------

struct Level {
    uint8_t codes;  // every code of the sound; 0x77 climbs to the top, 0xFF falls to the bottom
    int voices;
    uint16_t volume;
    // Full scale times volume / 128, summed over the voices and clamped to 16 bits. One rising
    // voice at 64 gives 16383; two at 96 would give 24575 each, 49150 together, and stop at 32767.
    int16_t expected;  // the level the output settles at
};

void PrintTo(const Level& c, std::ostream* os) {
    *os << c.voices << " voices of codes " << int(c.codes) << " at volume " << c.volume;
}

class MixerLevels : public testing::TestWithParam<Level> {};

TEST_P(MixerLevels, VoicesAddAndSaturate) {
    const Level& c = GetParam();
    TestMixer mixer;
    SoundPtr sound = soundOfCodes(256, c.codes);
    for (int v = 0; v < c.voices; ++v) mixer.play(*sound, c.volume, c.volume);
    const std::vector<int16_t> heard = mixer.pull(256);
    // The last frame of the pass, by which time 256 equal codes have driven the decoder to its
    // limit.
    EXPECT_EQ(heard[2 * 255], c.expected);
    EXPECT_EQ(heard[2 * 255 + 1], c.expected);
    for (int16_t s : heard) EXPECT_EQ(s < 0, c.expected < 0);  // never wraps to the other sign
}

INSTANTIATE_TEST_SUITE_P(Table, MixerLevels,
                         testing::Values(Level{0x77, 1, 128, 32767}, Level{0x77, 2, 128, 32767},
                                         Level{0x77, 3, 128, 32767}, Level{0xFF, 1, 128, -32768},
                                         Level{0xFF, 2, 128, -32768}, Level{0x77, 1, 64, 16383},
                                         Level{0xFF, 1, 64, -16384}, Level{0x77, 2, 96, 32767}),
                         [](const testing::TestParamInfo<Level>& info) {
                             const Level& c = info.param;
                             return std::string(c.codes == 0x77 ? "rising_" : "falling_") + std::to_string(c.voices) +
                                    "_voices_at_" + std::to_string(c.volume);
                         });

// The codes 7 7 7 7 0 F 8 8 decoded by hand: each difference is step × (2 × magnitude + 1) / 8
// rounded down (not the encoder's sum of halved steps), the step index moving by the standard
// adjustment; a volume scales by a shift that rounds toward minus infinity.
struct Decoded {
    uint16_t volume;
    uint32_t pass;  // frames per mixing pass: the decoder's state carries over from one to the next
    // Traced at full volume: step 7 gives 7 × 15 / 8 = 13, then step 16 adds 30 for 43, then step
    // 34 adds 63 for 106. At volume 64, 13 becomes 6 and -7 becomes -4; at volume 1, -7 becomes
    // -1, not 0.
    std::vector<int16_t> levels;
};

void PrintTo(const Decoded& c, std::ostream* os) { *os << "volume " << c.volume << " in passes of " << c.pass; }

class MixerDecodedLevels : public testing::TestWithParam<Decoded> {};

TEST_P(MixerDecodedLevels, FollowTheDecoderArithmetic) {
    const Decoded& c = GetParam();
    SndSound sound;
    sound.frameCount = 8;
    // Rates are in hertz as 16.16 fixed point. The unsigned suffix matters, as 44100 << 16 does
    // not fit a signed 32-bit integer.
    sound.rate = 44100u << 16;
    // Two codes to a byte, the high half first: 0x0F is code 0 and then F, which is why the level
    // rises to 261 before it drops to -7.
    sound.data = {0x77, 0x77, 0x0F, 0x88};
    TestMixer mixer;
    mixer.play(sound, c.volume, 0);
    std::vector<int16_t> left;
    // Passes of 3 need three pulls, nine frames in all; the inner limit drops the ninth, which
    // lies past the end of the sound.
    while (left.size() < 8) {
        const std::vector<int16_t> heard = mixer.pull(c.pass);
        for (uint32_t i = 0; i < c.pass && left.size() < 8; ++i) {
            left.push_back(heard[2 * i]);
            EXPECT_EQ(heard[2 * i + 1], 0);
        }
    }
    EXPECT_EQ(left, c.levels);
}

INSTANTIATE_TEST_SUITE_P(Table, MixerDecodedLevels,
                         testing::Values(Decoded{128, 8, {13, 43, 106, 242, 261, -7, -45, -79}},
                                         Decoded{128, 3, {13, 43, 106, 242, 261, -7, -45, -79}},
                                         Decoded{64, 8, {6, 21, 53, 121, 130, -4, -23, -40}},
                                         Decoded{1, 8, {0, 0, 0, 1, 2, -1, -1, -1}}),
                         [](const testing::TestParamInfo<Decoded>& info) {
                             return "volume_" + std::to_string(info.param.volume) + "_pass_" +
                                    std::to_string(info.param.pass);
                         });

TEST(MixerDecoding, EncodedSineComesBackClose) {
    const std::vector<int16_t> source = sine(4410, 440.0, 12000.0, 44100);
    SndFormatInfo info;
    const Bytes pcm = pcm16(source, false);
    // info only points at the samples, so pcm has to live until Snd_MakeSound has returned.
    info.data = pcm.data();
    info.byteCount = static_cast<uint32_t>(pcm.size());
    info.sampleSize = 16;
    info.channels = 1;
    info.format = kSndFormatNone;
    info.rate = 44100u << 16;
    SoundPtr sound(Snd_MakeSound(info));
    ASSERT_NE(sound, nullptr);
    const std::vector<int16_t> heard = render(*sound, 4410);
    double squares = 0;
    int worst = 0;
    for (size_t i = 100; i < source.size(); ++i) {  // after the decoder has found the level
        const int e = std::abs(heard[i] - source[i]);
        worst = std::max(worst, e);
        squares += double(e) * e;
    }
    // Two limits because they catch different faults: the root mean square shows error spread over
    // the whole sound, the worst sample a single jump that the mean would hide.
    EXPECT_LT(std::sqrt(squares / double(source.size() - 100)), 200.0);
    EXPECT_LT(worst, 1200);
}

// --- The output volume and the card's volume ---------------------------------------------

// A card with a volume control that can be switched off, recording what was written to it.
class FakeCard : public platform::ManualAudioOutput {
public:
    bool settable = true;
    // The two sides differ so that a test can tell the saved pair from a volume set equally on
    // both.
    uint16_t left = 200;
    uint16_t right = 180;
    std::vector<std::pair<uint16_t, uint16_t>> writes;

    platform::AudioResult readDeviceVolume(uint16_t& l, uint16_t& r) override {
        if (!settable) return platform::AudioResult::unsupported;
        l = left;
        r = right;
        return platform::AudioResult::ok;
    }
    platform::AudioResult writeDeviceVolume(uint16_t l, uint16_t r) override {
        // A refused write is not recorded and changes nothing, so writes holds only what reached
        // the card.
        if (!settable) return platform::AudioResult::unsupported;
        writes.emplace_back(l, r);
        left = l;
        right = r;
        return platform::AudioResult::ok;
    }
    bool canSetDeviceVolume() override { return settable; }
};

TEST(MixerCardVolume, RaisedVolumeIsRestoredAtClose) {
    FakeCard card;
    SndMixerPrivate* mixer = Snd_NewMixer(card);
    ASSERT_EQ(Snd_Open(mixer, 4, 0), kLibErrNone);
    // One number stands for both sides, their mean: (200 + 180) / 2 = 190.
    EXPECT_EQ(Snd_GetDeviceVolume(mixer), 190);
    EXPECT_EQ(Snd_SetDeviceVolume(mixer, 255), kLibErrNone);
    EXPECT_EQ(Snd_SetDeviceVolume(mixer, 1000), kLibErrNone);
    EXPECT_EQ(Snd_GetDeviceVolume(mixer), 256);
    Snd_Close(mixer);
    // The 1000 was limited to 256 before it reached the card. The last pair is written by
    // Snd_Close and puts back both sides as they were at open, not their mean.
    const std::vector<std::pair<uint16_t, uint16_t>> expected = {{255, 255}, {256, 256}, {200, 180}};
    EXPECT_EQ(card.writes, expected);
    Snd_DisposeMixer(mixer);
}

TEST(MixerCardVolume, UnchangedVolumeIsNotWrittenAtClose) {
    FakeCard card;
    SndMixerPrivate* mixer = Snd_NewMixer(card);
    ASSERT_EQ(Snd_Open(mixer, 4, 0), kLibErrNone);
    // Disposing without Snd_Close first, so this covers the shutdown of a mixer that is still
    // open.
    Snd_DisposeMixer(mixer);
    EXPECT_TRUE(card.writes.empty());
}

TEST(MixerCardVolume, WithoutASavedVolumeNothingIsWrittenAndTheCallFails) {
    FakeCard card;
    card.settable = false;  // no volume to read at open
    SndMixerPrivate* mixer = Snd_NewMixer(card);
    ASSERT_EQ(Snd_Open(mixer, 4, 0), kLibErrNone);
    card.settable = true;  // the control appears later
    // The control works by now, but nothing was read at open that could be restored at close, so
    // the call must fail without touching the card.
    EXPECT_EQ(Snd_SetDeviceVolume(mixer, 255), kSndErrDeviceVolume);
    EXPECT_TRUE(card.writes.empty());
    EXPECT_EQ(card.left, 200);
    Snd_DisposeMixer(mixer);
    EXPECT_TRUE(card.writes.empty());
}

TEST(MixerCardVolume, NoCardReportsUnsupported) {
    platform::ManualAudioOutput output;
    SndMixerPrivate* mixer = Snd_NewMixer(output);
    ASSERT_EQ(Snd_Open(mixer, 4, 0), kLibErrNone);
    EXPECT_FALSE(Snd_CanSetDeviceVolume(mixer));
    // Callers may pass null for values they do not want; here the result code is all that is
    // checked.
    EXPECT_EQ(Snd_ReadDeviceVolume(mixer, nullptr, nullptr, nullptr), kLibErrUnsupported);
    EXPECT_EQ(Snd_GetDeviceVolume(mixer), 0);
    Snd_DisposeMixer(mixer);
}

TEST(MixerOutputVolume, ScalesWhatTheMixerMakesButNotTheStreams) {
    // Adds 1000 to every sample, a level easy to find again in the sum.
    struct Constant : platform::AudioStream {
        void addTo(int16_t* buffer, uint32_t frames) override {
            for (uint32_t i = 0; i < frames * 2; ++i) platform::addSaturated(buffer[i], 1000);
        }
    } music;
    TestMixer mixer;
    SoundPtr sound = soundOfCodes(256, 0x77);
    mixer.play(*sound, 128, 128);
    mixer.output().addStream(music);
    Snd_SetVolume(mixer.get(), 64);
    uint16_t left = 0;
    uint16_t right = 0;
    uint16_t scale = 0;
    EXPECT_EQ(Snd_GetOutputVolume(mixer.get(), &left, &right, &scale), kLibErrNone);
    EXPECT_EQ(left, 64);
    EXPECT_EQ(scale, 256);
    // The voice settles at 32767 and the volume of 64 out of 256 makes it 8191; the stream adds
    // its full 1000, giving 9191. Had the volume applied to the stream too, it would add only 250.
    EXPECT_EQ(mixer.pull(256)[2 * 255], 32767 / 4 + 1000);
    // The output was given the stream by reference, so it is taken out before the test's locals
    // go.
    mixer.output().removeStream(music);
}

TEST(MixerOutputRate, FollowsTheOutputOnceItRan) {
    platform::ManualAudioOutput output;
    SndMixerPrivate* mixer = Snd_NewMixer(output);
    uint32_t rate = 0;
    Snd_GetOutputRate(mixer, &rate);
    // The rate reported before the mixer has been opened.
    EXPECT_EQ(rate, 44100u << 16);
    ASSERT_EQ(Snd_Open(mixer, 4, 22050u << 16), kLibErrNone);
    Snd_Close(mixer);
    Snd_GetOutputRate(mixer, &rate);
    // Read after the close on purpose: the rate the output ran at is kept and does not fall back
    // to 44100.
    EXPECT_EQ(rate, 22050u << 16);
    Snd_DisposeMixer(mixer);
}

}  // namespace
