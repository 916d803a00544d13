// The sound system over a mixer whose output the test pulls: effects by name, pan, the repeat
// guard, priorities, delays after "Silence", and music.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/sound/sound_system.h"
#include "platform/audio_output.h"
#include "platform/music_decoder.h"
#include "sound_fixtures.h"
#include "sound_host.h"

using namespace sound_fixtures;

namespace {

// Members are destroyed in reverse order, so the system goes before the host, the output and the
// folder it was given. Keep `system` declared last. Every test starts with three sounds loaded and
// the tick count at 1000.
class SoundSystem : public testing::Test {
protected:
    SoundSystem() {
        resources.standardSounds();
        system = std::make_unique<ZTSoundSystem>(resources.path(), output, host);
        for (const char* name : {"Silence.aif", "Tone.aif", "Click.aif"}) system->loadSound(name);
    }

    SndMixerPrivate* mixer() const { return system->getMixer(); }

    // The name must be a loaded one. An unknown name yields a null sound, and a null sound makes
    // Snd_CountVoices count all voices.
    uint16_t voicesOf(const std::string& name) const {
        return Snd_CountVoices(mixer(), system->getSound(name));
    }

    // Walks the voice indexes from 0 until the mixer reports none, so the result is in the mixer's
    // own order. Tests on priorities compare that order directly.
    std::vector<SndPlayRequest> voices() const {
        std::vector<SndPlayRequest> all;
        SndPlayRequest info;
        for (uint16_t i = 0; Snd_GetVoiceInfo(mixer(), i, info); ++i) all.push_back(info);
        return all;
    }

    // Interleaved stereo frames from the output, as the device would take them.
    std::vector<int16_t> pull(uint32_t frames) {
        std::vector<int16_t> buffer(size_t{frames} * 2);
        output.pull(buffer.data(), frames);
        return buffer;
    }

    TestResources resources;
    platform::ManualAudioOutput output;
    FakeSoundHost host;
    std::unique_ptr<ZTSoundSystem> system;
};

TEST_F(SoundSystem, LoadsSoundsByNameAndLeavesOutWhatCannotBeRead) {
    // A FORM container that ends right after its type: the size of 4 is correct, but there is no
    // COMM or SSND chunk to read.
    resources.sound("Corrupt.aif", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F'});
    testing::internal::CaptureStderr();
    system->loadSound("Missing.aif");
    system->loadSound("Corrupt.aif");
    const std::string said = testing::internal::GetCapturedStderr();
    // Each is said once, by name; the game goes on without them.
    EXPECT_NE(said.find("Missing.aif could not be read"), std::string::npos) << said;
    EXPECT_NE(said.find("Corrupt.aif could not be read"), std::string::npos) << said;
    EXPECT_EQ(system->getNumberOfSounds(), 3);
    EXPECT_NE(system->getSound("Tone"), nullptr);
    // Sounds are filed under the name without its extension, so the file name finds nothing.
    EXPECT_EQ(system->getSound("Tone.aif"), nullptr);
    EXPECT_EQ(system->getSound("Corrupt"), nullptr);
    EXPECT_EQ(system->getSound("Silence")->frameCount, 2048u);  // 256 ms at 8000 Hz
    system->playSound("Missing");
    EXPECT_EQ(Snd_CountVoices(mixer(), nullptr), 0);
}

TEST_F(SoundSystem, StopsLoadingWhenTheSlotsAreFull) {
    // The same file is loaded again and again, so the test relies on each load taking a slot of
    // its own. The 120 tries come on top of the fixture's three sounds and must be enough to reach
    // the limit.
    for (int i = 0; i < 120; ++i) system->loadSound("Click.aif");
    EXPECT_EQ(system->getNumberOfSounds(), ZTSoundSystem::kSoundSlots - 1);
}

// --- Pan ----------------------------------------------------------------------------------

struct Pan {
    // 0 is fully left and 1 fully right. The nearer side stays at 128 while the other falls to 0.
    double pan;
    uint16_t left;
    uint16_t right;
};

// GoogleTest finds this by argument-dependent lookup and prints the pan in its messages instead of
// the raw bytes of the struct.
void PrintTo(const Pan& c, std::ostream* os) { *os << "pan " << c.pan; }

class SoundPan : public SoundSystem, public testing::WithParamInterface<Pan> {};

TEST_P(SoundPan, SetsTheVoiceVolumesAndTheFarSideFollows) {
    const Pan& c = GetParam();
    system->playSound("Tone", c.pan);
    const std::vector<SndPlayRequest> playing = voices();
    ASSERT_EQ(playing.size(), 1u);
    EXPECT_EQ(playing[0].leftVolume, c.left);
    EXPECT_EQ(playing[0].rightVolume, c.right);
    // 4410 frames are 100 ms, half of the tone, so the voice is still sounding throughout. The
    // tone is a constant level, so any side with a volume above zero must give nonzero samples.
    const std::vector<int16_t> heard = pull(4410);
    bool leftHeard = false;
    bool rightHeard = false;
    for (size_t i = 0; i < heard.size(); i += 2) {
        leftHeard |= heard[i] != 0;
        rightHeard |= heard[i + 1] != 0;
    }
    EXPECT_EQ(leftHeard, c.left != 0);
    EXPECT_EQ(rightHeard, c.right != 0);
}

// The two halves are not mirror images: 0.25 gives the right side 63, while 0.75 gives the left
// side 64. A row can't be worked out by swapping another. Values below 0 act as 0, values above 1
// as 1, and a NaN lands fully left.
INSTANTIATE_TEST_SUITE_P(Table, SoundPan,
                         testing::Values(Pan{0.0, 128, 0}, Pan{0.5, 128, 127}, Pan{1.0, 0, 128}, Pan{0.25, 128, 63},
                                         Pan{0.75, 64, 128}, Pan{-0.5, 128, 0}, Pan{-1000.0, 128, 0},
                                         Pan{1.5, 0, 128}, Pan{std::numeric_limits<double>::quiet_NaN(), 128, 0}),
                         [](const testing::TestParamInfo<Pan>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // sign and the point are replaced: -0.5 becomes pan__0_500000_5. The
                             // index at the end keeps names apart even if two pans print alike.
                             std::string name = "pan_" + std::to_string(info.param.pan);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name + "_" + std::to_string(info.index);
                         });

TEST_F(SoundSystem, PlaySoundWithoutPanIsCentred) {
    system->playSound("Tone");
    ASSERT_EQ(voices().size(), 1u);
    // Centre is 128 and 127, not an equal pair, the same as an explicit pan of 0.5.
    EXPECT_EQ(voices()[0].leftVolume, 128);
    EXPECT_EQ(voices()[0].rightVolume, 127);
}

// --- The repeat guard ----------------------------------------------------------------------

struct Requests {
    // Also used as the test's name, so it is limited to letters, digits and underscores.
    const char* name;
    std::vector<std::pair<uint32_t, std::string>> calls;  // tick, sound
    // Only the names listed here are checked, and each must be a loaded sound for voicesOf to
    // count it alone.
    std::map<std::string, int> expectedVoices;
};

void PrintTo(const Requests& c, std::ostream* os) { *os << c.name; }

class SoundRepeatGuard : public SoundSystem, public testing::WithParamInterface<Requests> {};

// The output is never pulled, so no voice can end between the calls. The voices counted at the end
// are therefore all the requests that were let through.
TEST_P(SoundRepeatGuard, PlaysOrSuppresses) {
    for (const auto& [tick, name] : GetParam().calls) {
        host.ticks = tick;
        system->playSound(name, 0.5);
    }
    for (const auto& [name, count] : GetParam().expectedVoices) EXPECT_EQ(voicesOf(name), count) << name;
}

// A request is dropped when it repeats the last requested name less than three ticks after that
// request, whether or not that one played. With calls at 10, 12, 14 and 17, those at 12 and 14
// come two ticks after their predecessor and are dropped, though 14 is four ticks after the last
// one that played; 17 is three after 14 and plays. The difference is unsigned, so from 0xFFFFFFFF
// to 1 is also two ticks.
INSTANTIATE_TEST_SUITE_P(
    Table, SoundRepeatGuard,
    testing::Values(
        Requests{"same_name_in_one_tick_plays_once", {{10, "Tone"}, {10, "Tone"}}, {{"Tone", 1}}},
        Requests{"two_ticks_later_is_still_suppressed", {{10, "Tone"}, {12, "Tone"}}, {{"Tone", 1}}},
        Requests{"three_ticks_later_plays", {{10, "Tone"}, {10, "Tone"}, {13, "Tone"}}, {{"Tone", 2}}},
        Requests{"a_suppressed_request_restarts_the_window",
                 {{10, "Tone"}, {12, "Tone"}, {14, "Tone"}, {17, "Tone"}},
                 {{"Tone", 2}}},
        Requests{"alternating_names_play_every_time",
                 {{10, "Tone"}, {10, "Click"}, {10, "Tone"}, {10, "Click"}},
                 {{"Tone", 2}, {"Click", 2}}},
        Requests{"an_unknown_name_breaks_the_run", {{10, "Tone"}, {10, "Nothing"}, {10, "Tone"}}, {{"Tone", 2}}},
        Requests{"across_the_tick_counter_wrapping", {{0xFFFFFFFFu, "Tone"}, {1, "Tone"}, {3, "Tone"}}, {{"Tone", 1}}}),
    [](const testing::TestParamInfo<Requests>& info) { return std::string(info.param.name); });

// Both calls fall in the same tick and would count as a repeat in the two-argument form. Passing a
// delay, even 0, selects the form without the guard.
TEST_F(SoundSystem, DelayedRequestsAreNotGuarded) {
    system->playSound("Tone", 0.5, 0.0);
    system->playSound("Tone", 0.5, 0.0);
    EXPECT_EQ(voicesOf("Tone"), 2);
}

// --- Priorities ---------------------------------------------------------------------------

TEST_F(SoundSystem, CopiesOfASoundingSoundGiveWay) {
    // Steps of three ticks are the smallest that pass the repeat guard.
    for (uint32_t tick : {10u, 13u, 16u, 19u}) {
        host.ticks = tick;
        system->playSound("Tone");
    }
    std::vector<uint16_t> priorities;
    for (const SndPlayRequest& v : voices()) {
        priorities.push_back(v.priority);
        EXPECT_EQ(v.voiceId, system->getSoundCookie("Tone"));  // every copy under one identifier
    }
    // The first copy leads with 100, the second finds one copy sounding and gets 10, and from the
    // third on it is 1. Nothing is pulled in between, so all four are still there.
    EXPECT_EQ(priorities, (std::vector<uint16_t>{100, 10, 1, 1}));

    // A sound that never played yet counts every busy voice as its own.
    system->playSound("Click");
    EXPECT_EQ(voices().back().priority, 1);

    // Once all have ended the identifier is new and the sound leads again.
    const SndVoiceId old = system->getSoundCookie("Tone");
    while (Snd_CountVoices(mixer(), nullptr) != 0) pull(4096);
    // The clock moves only when the test sets it; pulling frames does not advance it.
    host.ticks = 40;
    system->playSound("Tone");
    ASSERT_EQ(voices().size(), 1u);
    EXPECT_EQ(voices()[0].priority, 100);
    EXPECT_NE(voices()[0].voiceId, old);
}

// Covers each way to ask for a sound. The count is over all voices, so a delayed request must not
// start even its silence.
TEST_F(SoundSystem, SilentSoundVolumePlaysNothing) {
    system->setSoundVolume(0);
    system->playSound("Tone");
    system->playSound("Tone", 0.2);
    system->playSound("Tone", 0.2, 0.0);
    system->playSound("Tone", 0.2, 40.0);
    EXPECT_EQ(Snd_CountVoices(mixer(), nullptr), 0);
}

TEST_F(SoundSystem, SoundVolumeIsTheOutputVolume) {
    uint16_t left = 0;
    uint16_t right = 0;
    system->setSoundVolume(64);
    output.getVolume(left, right);
    EXPECT_EQ(system->getSoundVolume(), 64);
    EXPECT_EQ(left, 64);
    EXPECT_EQ(right, 64);
    // The output's range ends at 256, which is full volume, so 300 arrives there as 256.
    system->setSoundVolume(300);
    output.getVolume(left, right);
    EXPECT_EQ(left, 256);
}

// --- Delays -------------------------------------------------------------------------------

TEST_F(SoundSystem, NoDelayPlaysAtOnceAtTheLowestPriority) {
    // A delay of 0 starts the sound itself, with no silence before it. The priority is 1 although
    // no other voice is busy, unlike the two-argument form, which gives 100 here.
    system->playSound("Click", 0.0, 0.0);
    ASSERT_EQ(voices().size(), 1u);
    EXPECT_EQ(voices()[0].sound, system->getSound("Click"));
    EXPECT_EQ(voices()[0].priority, 1);
    EXPECT_EQ(voices()[0].rate, kSndRateOne);
}

TEST_F(SoundSystem, ADelayPlaysTheStretchedSilenceFirst) {
    system->playSound("Click", 1.0, 100.0);
    ASSERT_EQ(voices().size(), 1u);
    EXPECT_EQ(voices()[0].sound, system->getSound("Silence"));
    // The rate stretches the length rather than setting a speed, so a smaller value ends sooner:
    // 25600 is 100/256 of 65536, which makes the 256 ms silence last 100 ms.
    EXPECT_EQ(voices()[0].rate, 25600u);  // 100/256 of its 256 ms
    // The silence already runs under the identifier of the sound it stands in for.
    EXPECT_EQ(voices()[0].voiceId, system->getSoundCookie("Click"));
    // The silence carries the pan of the waiting sound, here fully right.
    EXPECT_EQ(voices()[0].leftVolume, 0);
}

// The form with a delay depends on "Silence" being loaded, even for a delay of 0. The form without
// a delay still plays.
TEST(SoundSystemWithoutSilence, DelayedOrNotTheThreeArgumentFormDoesNothing) {
    TestResources resources;
    resources.sound("Tone.aif", aiff16(std::vector<int16_t>(800, 20000), 44100));
    platform::ManualAudioOutput output;
    FakeSoundHost host;
    ZTSoundSystem system(resources.path(), output, host);
    system.loadSound("Tone.aif");
    system.playSound("Tone", 0.5, 0.0);
    system.playSound("Tone", 0.5, 50.0);
    EXPECT_EQ(Snd_CountVoices(system.getMixer(), nullptr), 0);
    system.playSound("Tone", 0.5);
    EXPECT_EQ(Snd_CountVoices(system.getMixer(), nullptr), 1);
}

class SoundDelay : public SoundSystem, public testing::WithParamInterface<double> {};

// Pulls 10 ms at a time, for one second at most, and notes the first frame whose left sample is
// not zero. The tone starts at full level, so that frame is where it begins. If nothing is heard,
// firstAudible stays at -1 and the assertion stops the test.
TEST_P(SoundDelay, TheSoundBecomesAudibleAfterTheDelay) {
    const double delayMs = GetParam();
    constexpr uint32_t kPass = 441;  // 10 ms
    system->playSound("Tone", 0.5, delayMs);
    long firstAudible = -1;
    for (long frame = 0; frame < 44100 && firstAudible < 0; frame += kPass) {
        const std::vector<int16_t> heard = pull(kPass);
        for (uint32_t i = 0; i < kPass && firstAudible < 0; ++i)
            if (heard[2 * i] != 0) firstAudible = frame + i;
    }
    // There are 44.1 frames in a millisecond. A delay of 100 ms expects frame 4410 and accepts
    // 3969 to 4851, one pass either way.
    const double expected = delayMs * 44.1;
    ASSERT_GE(firstAudible, 0);
    EXPECT_GE(firstAudible, expected - kPass);  // within one pass of the delay: the sound follows
    EXPECT_LE(firstAudible, expected + kPass);  // at the first pass after the silence ended
    EXPECT_EQ(voicesOf("Tone"), 1);
    EXPECT_EQ(voicesOf("Silence"), 0);
}

// The set has delays shorter than the silence, one exactly as long (256) and one that must stretch
// it (400). Names use whole milliseconds, so two values with the same whole part would clash.
INSTANTIATE_TEST_SUITE_P(Milliseconds, SoundDelay, testing::Values(1.0, 50.0, 100.0, 125.0, 256.0, 400.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return std::to_string(static_cast<int>(info.param)) + "_ms";
                         });

// Twenty passes of 441 frames are 200 ms, well past the 50 ms delay, so a tone that still followed
// the stopped silence would be heard.
TEST_F(SoundSystem, AStoppedSilenceTakesItsSoundAlong) {
    system->playSound("Tone", 0.5, 50.0);
    Snd_Stop(mixer(), system->getSound("Silence"));
    for (int pass = 0; pass < 20; ++pass)
        for (int16_t s : pull(441)) ASSERT_EQ(s, 0);
    EXPECT_EQ(Snd_CountVoices(mixer(), nullptr), 0);
}

// After exit the mixer is gone, and each later call must return without touching it. The fixture
// destroys the system afterwards, so destruction has to work after exit as well.
TEST_F(SoundSystem, ExitWithADelayedSoundPendingReleasesCleanly) {
    system->playSound("Tone", 0.5, 50.0);
    system->exit();
    EXPECT_EQ(system->getMixer(), nullptr);
    system->playSound("Tone");
    system->playSound("Tone", 0.5, 50.0);
    system->playMusic("Loop");
    system->handleMusic();
    EXPECT_EQ(system->getNumberOfSounds(), 0);
}

// --- Music --------------------------------------------------------------------------------

class Music : public SoundSystem {
protected:
    // The base constructor has already built the system, so tracks can be loaded here. The missing
    // and broken files take no number, which makes "Loop" music 1 and "Hush" music 2; the tests
    // below rely on that.
    Music() {
        resources.music("Loop.mp3", mp3Frames(6, true));
        resources.music("Hush.mp3", mp3Frames(3, false));
        resources.music("Broken.mp3", Bytes(3000, 0x55));
        for (const char* name : {"Loop.mp3", "Missing.mp3", "Broken.mp3", "Hush.mp3"}) system->loadMusic(name);
        // A second decoder on the same file. Its position is separate from the system's track, so
        // a test can decode the expected samples at any time without disturbing playback.
        reference = platform::MusicTrack::load(resources.path() + "/Music/Loop.mp3", 44100);
    }

    // The whole track as decoded at full volume, by a track of its own.
    std::vector<int16_t> referenceFrames() {
        std::vector<int16_t> all;
        // Starting from the beginning lets a test ask more than once and get the same samples.
        reference->rewind();
        reference->start();
        while (!reference->isDone()) {
            // addTo mixes into what the buffer holds, so each block has to start as zeros.
            std::vector<int16_t> buffer(2048, 0);
            reference->addTo(buffer.data(), 1024);
            // Whole blocks are appended, so the last one ends in zeros beyond the track. The size
            // is a multiple of 2048 samples and not the track's length; referenceLength gives
            // that.
            all.insert(all.end(), buffer.begin(), buffer.end());
        }
        return all;
    }

    // Frames the reference track plays before it reports its end.
    size_t referenceLength() {
        reference->rewind();
        reference->start();
        size_t frames = 0;
        int16_t frame[2] = {0, 0};
        // One frame at a time gives an exact count. The call that finds the end is checked before
        // it is counted, so six MPEG frames give 6 × 1152 = 6912.
        while (true) {
            reference->addTo(frame, 1);
            if (reference->isDone()) return frames;
            ++frames;
        }
    }

    platform::MusicTrack& loop() { return *system->getMusic("Loop"); }

    std::unique_ptr<platform::MusicTrack> reference;
};

TEST_F(Music, LoadsTracksByNameAndLeavesOutWhatCannotBeRead) {
    EXPECT_EQ(system->getNumberOfMusics(), 2);
    EXPECT_NE(system->getMusic("Loop"), nullptr);
    EXPECT_NE(system->getMusic("Hush"), nullptr);
    EXPECT_EQ(system->getMusic("Broken"), nullptr);
    ASSERT_NE(reference, nullptr);
}

TEST_F(Music, PlaysThroughTheOutputAtItsOwnVolume) {
    const std::vector<int16_t> full = referenceFrames();
    // Four MPEG frames hold 9216 samples. The two pulls below compare 8192, so every index into
    // `full` is in range.
    ASSERT_GT(full.size(), 4u * 1152 * 2);
    int peak = 0;
    for (int16_t s : full) peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 100);  // the track is not silence

    system->setSoundVolume(32);  // the effects' volume leaves the music alone
    system->playMusic("Loop");
    EXPECT_EQ(system->getCurrentMusic(), 1);
    EXPECT_TRUE(host.timerAlive);
    EXPECT_DOUBLE_EQ(host.interval, 0.1);
    const std::vector<int16_t> heard = pull(2048);
    // Music starts at volume 125 out of 256. A sample of 1000 becomes 488, and -1000 becomes -489,
    // because the shift rounds down.
    for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], (full[i] * 125) >> 8) << i;

    system->setMusicVolume(250);
    const std::vector<int16_t> louder = pull(2048);
    // The second pull begins 2048 frames in, which is sample 4096. The new volume applies from
    // there without restarting the track.
    for (size_t i = 0; i < louder.size(); ++i) ASSERT_EQ(louder[i], (full[4096 + i] * 250) >> 8) << i;
}

// A track reads its file as it plays: what it opened, whatever is put under that name later, and
// a file cut short since ends the track where it ends.
TEST_F(Music, ATrackPlaysTheFileItOpened) {
    const std::vector<int16_t> full = referenceFrames();
    const std::filesystem::path file = resources.path() + "/Music/Loop.mp3";
    resources.music("Other.mp3", mp3Frames(3, false));
    // The rename puts a different, shorter track under the name, while `reference` still has the
    // first file open.
    std::filesystem::rename(resources.path() + "/Music/Other.mp3", file);
    EXPECT_TRUE(referenceFrames() == full) << "the file it opened, not the one now named so";

    const size_t frames = referenceLength();
    std::unique_ptr<platform::MusicTrack> cut = platform::MusicTrack::load(file.string(), 44100);
    ASSERT_NE(cut, nullptr);
    // Shortens the file in place, so the track just loaded from it meets the early end while it
    // plays. Three frames of 417 bytes are 1251, and half of that is 625: one whole frame and part
    // of the next.
    std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
    cut->rewind();
    cut->start();
    size_t played = 0;
    int16_t frame[2] = {0, 0};
    // The bound keeps a track that never reports its end from hanging the test; the check after
    // the loop then fails instead.
    while (played < 10 * frames) {
        cut->addTo(frame, 1);
        if (cut->isDone()) break;
        ++played;
    }
    EXPECT_TRUE(cut->isDone());
    EXPECT_FALSE(cut->isPlaying());
}

TEST_F(Music, LoopsWhenTheTimerFindsItEnded) {
    system->playMusic("Loop");
    int passes = 0;
    while (!loop().isDone() && passes++ < 100) pull(1024);
    ASSERT_TRUE(loop().isDone());
    // Reaching the end does not restart the track by itself: the timer's callback does, and here
    // the test calls it by hand.
    host.fire();
    EXPECT_FALSE(loop().isDone());
    EXPECT_TRUE(loop().isPlaying());
    const std::vector<int16_t> again = pull(1024);
    const std::vector<int16_t> full = referenceFrames();
    // Equal samples from index 0 show that the loop began at the very start, at the same volume.
    for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(again[i], (full[i] * 125) >> 8) << i;
}

TEST_F(Music, AMutedTrackIsNotServicedAndDoesNotLoop) {
    // At volume 0 pulling still moves the track to its end. Servicing the music then leaves it
    // there, where an audible track would start again.
    system->setMusicVolume(0);
    system->playMusic("Loop");
    int passes = 0;
    while (!loop().isDone() && passes++ < 100) pull(1024);
    system->handleMusic();
    EXPECT_TRUE(loop().isDone());
    EXPECT_FALSE(loop().isPlaying());
}

TEST_F(Music, PauseKeepsThePlaceAndTheTimer) {
    const size_t total = referenceLength();
    EXPECT_EQ(total, 6u * 1152);  // every frame of the file, nothing dropped
    system->playMusic("Loop");
    pull(1000);
    system->pauseMusic();
    EXPECT_FALSE(loop().isPlaying());
    EXPECT_TRUE(host.timerAlive);
    EXPECT_EQ(system->getCurrentMusic(), 1);
    for (int16_t s : pull(1000)) ASSERT_EQ(s, 0);
    // Servicing the music must not wake a paused track, as the timer stays alive during a pause.
    system->handleMusic();
    EXPECT_FALSE(loop().isPlaying());
    system->unpauseMusic();
    size_t rest = 0;
    while (!loop().isDone() && rest < total * 2) {
        pull(100);
        rest += 100;
    }
    // It went on from frame 1000 rather than from the start (passes of 100 round up).
    EXPECT_GE(rest, total - 1000);
    // 6912 - 1000 leaves 5912 frames, which take 60 passes of 100, so rest is 6000. Starting over
    // would need 7000 and fail here.
    EXPECT_LT(rest, total - 1000 + 100);
}

TEST_F(Music, PlayingThePlayingTrackStartsItAgain) {
    system->playMusic("Loop");
    pull(3000);
    system->playMusic("Loop");
    // Starting the same track again asks the host for a new timer, even though one was already
    // running.
    EXPECT_EQ(host.timersStarted, 2);
    const std::vector<int16_t> heard = pull(1024);
    const std::vector<int16_t> full = referenceFrames();
    for (size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], (full[i] * 125) >> 8) << i;
}

// Starting another track stops the current one, and an unknown name changes nothing. After
// stopMusic no track is current, so unpausing has nothing to resume.
TEST_F(Music, SwitchingAndStopping) {
    system->playMusic("Loop");
    system->playMusic("Hush");
    EXPECT_EQ(system->getCurrentMusic(), 2);
    EXPECT_FALSE(loop().isPlaying());
    EXPECT_TRUE(system->getMusic("Hush")->isPlaying());
    system->playMusic("Nothing");
    EXPECT_EQ(system->getCurrentMusic(), 2);
    system->stopMusic();
    EXPECT_EQ(system->getCurrentMusic(), 0);
    EXPECT_FALSE(host.timerAlive);
    EXPECT_FALSE(system->getMusic("Hush")->isPlaying());
    system->unpauseMusic();
    EXPECT_FALSE(system->getMusic("Hush")->isPlaying());
}

}  // namespace
