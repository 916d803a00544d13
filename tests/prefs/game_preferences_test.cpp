/*
 * Follows the game's settings from the preference file to the objects that own them and back.
 * Owners plays all four owning roles and logs the calls it gets; GameRun ties it to a store and
 * the preferences code, so that one object stands for one run of the game. Tests prepare a file
 * with stored(), start a run, change the owners' values, save, and then open the file afresh to
 * see what was written. A separate table feeds single stored values through the reading functions
 * to pin limits and conversions.
 */
#include "app/prefs/game_preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "lib/core/real_to_int.h"
#include "support/temp_dir.h"

namespace {

using platform::PrefValue;
using platform::Preferences;
using testing_support::readFileBytes;
using testing_support::TempDir;
using namespace prefs;

// Stand-ins for the four owners, keeping what they are given and logging each call.
struct Owners : GameplaySettings, MenuSettings, SoundSettings, ApplicationSettings {
    // Holds the same store that the preferences use, because saveHighscores writes its entries
    // into it directly.
    explicit Owners(Preferences& store) : store(store) {}

    // Gameplay controller: keeps factors within 0.1 … 1.0, answers whole percents.
    void setTurnSensitivity(double f) override { turn = std::clamp(f, 0.1, 1.0); log("turn " + num(f)); }
    // Keeps the limited value but logs the one it was given, so the log shows whether limiting was
    // already done before the call.
    void setAccSensitivity(double f) override { acc = std::clamp(f, 0.1, 1.0); log("acc " + num(f)); }
    // The setter takes a fraction and the getter answers whole percents cut toward zero: 0.579 is
    // reported as 57. Saving must therefore turn percents back into fractions.
    int32_t getTurnSensitivity() const override { return truncToInt32(turn * 100); }
    int32_t getAccSensitivity() const override { return truncToInt32(acc * 100); }
    void setKey(const std::string& action, int32_t code) override { keys[action] = code; log("key " + action + " " + std::to_string(code)); }
    // Throws if the action was never set, so saving without a full set of bindings fails loudly.
    int32_t getKey(const std::string& action) const override { return keys.at(action); }

    // Menu controller.
    void setSavedGameOffset(int32_t o) override { offset = o; log("offset " + std::to_string(o)); }
    int32_t getSavedGameOffset() const override { return offset; }
    void setMuteMusicInMenusFlag(bool m) override { mute = m; log("mute " + std::to_string(m)); }
    bool getMuteMusicInMenusFlag() const override { return mute; }
    // Only ever raises the value, though the log records the number that was passed.
    void unlockBestiary(int32_t n) override { bestiary = std::max(bestiary, n); log("bestiary " + std::to_string(n)); }
    int32_t getUnlockedBestiary() const override { return bestiary; }
    void setNetworkName(const std::optional<std::string>& n) override { name = n; log("name " + n.value_or("(none)")); }
    std::optional<std::string> getNetworkName() const override { return name; }
    void loadHighscores() override { log("loadHighscores"); }
    // Writes to the store and not to the file, so these entries reach the disk only if the saving
    // code calls this before it writes the store out.
    void saveHighscores() override {
        log("saveHighscores");
        store.setString(highscoreKey(1, HighscoreField::Name), "Ace");
        store.setInt(highscoreKey(1, HighscoreField::Score), 9000);
    }

    // Sound system.
    void setMusicVolume(int16_t v) override { music = v; log("music " + std::to_string(v)); }
    void setSoundVolume(int16_t v) override { sound = v; log("sound " + std::to_string(v)); }
    int16_t getMusicVolume() const override { return music; }
    int16_t getSoundVolume() const override { return sound; }

    // Application object.
    void setExtrasUnlockedFlag(bool e) override { extras = e; log("extras " + std::to_string(e)); }
    void setFinishedGameFlag(bool f) override { finished = f; log("finished " + std::to_string(f)); }
    bool getExtrasUnlockedFlag() const override { return extras; }
    bool getFinishedGameFlag() const override { return finished; }
    bool getChangeSysVolFlag() const override { return changeSysVol; }
    // Follows from the window: no origin means full screen, so the two answers cannot contradict
    // each other.
    bool getFullscreenFlag() const override { return !window.has_value(); }
    int32_t getScreenResolution() const override { return resolution; }
    std::optional<std::pair<double, double>> getWindowOrigin() const override { return window; }

    // The same object fills all four roles, which puts the calls in one list and lets a test check
    // their order across owners.
    PreferenceOwners all() { return {*this, *this, *this, *this}; }
    void log(const std::string& s) { calls.push_back(s); }
    // Percents keep the expected log text free of floating-point digits.
    static std::string num(double v) { return std::to_string(truncToInt32(v * 100)) + "%"; }

    Preferences& store;
    std::vector<std::string> calls;
    double turn = 1.0, acc = 1.0;
    std::map<std::string, int32_t> keys;
    int32_t offset = 0, bestiary = 2, resolution = 800;
    bool mute = false, extras = false, finished = false, changeSysVol = false;
    std::optional<std::string> name;
    int16_t music = 150, sound = 150;
    // Starts as windowed at the origin; a test resets it to go to full screen.
    std::optional<std::pair<double, double>> window = std::make_pair(0.0, 0.0);
};

// One run of the game: the store opened from its file, the owners, and (unless asked not to)
// the preferences loaded into them.
struct GameRun {
    explicit GameRun(const std::string& path, bool load = true) : store(path), owners(store), prefs(store) {
        // Leaving this out gives a run whose preferences were never loaded, a state in which
        // saving must do nothing.
        if (load) prefs.loadPreferences(owners.all());
    }
    bool save() { return prefs.savePreferences(owners.all()); }

    // Has to be declared before the other two members: members are built in declaration order, and
    // both constructors receive this store.
    Preferences store;
    Owners owners;
    ApplicationPreferences prefs;
};

class GamePreferencesTest : public testing::Test {
protected:
    // The subfolder does not exist in a new temporary folder, so the first save also has to create
    // it.
    std::string path() const { return dir.file("zarnok-prime/preferences.plist"); }
    // What an earlier run left in the file.
    void stored(std::initializer_list<std::pair<const char*, PrefValue>> values) const {
        // Local to the function, so it is gone before a test opens its own store, which then reads
        // the file.
        Preferences store(path());
        for (const auto& [k, v] : values) store.set(k, v);
        ASSERT_TRUE(store.synchronize());
    }
    TempDir dir;
};

// Pins both the default values and the order of the calls; other tests rely on that order when
// they pick a call by its index. The key numbers are virtual key codes: Fire 49 is 0x31, Space,
// and Forward 126 is 0x7E, the up arrow.
TEST_F(GamePreferencesTest, FreshInstallationHandsOutTheDefaultsInKeyOrder) {
    GameRun run(path());
    const std::vector<std::string> expected = {
        "turn 100%", "acc 100%", "offset 0", "mute 0", "extras 0", "finished 0", "bestiary 2", "music 150",
        "sound 150", "key Fire 49", "key Forward 126", "key Backward 125", "key Left 123", "key Right 124",
        "key Menu 53", "key Missile 58", "key CycleColor 6", "key CycleType 7", "key Fire2 82", "key Forward2 87",
        "key Backward2 84", "key Left2 83", "key Right2 85", "key Missile2 76", "name (none)", "loadHighscores"};
    EXPECT_EQ(run.owners.calls, expected);
    EXPECT_TRUE(run.prefs.isLoaded());

    const DisplayPreferences display = readDisplayPreferences(run.store);
    EXPECT_FALSE(display.fullscreen);
    EXPECT_FALSE(display.changeSystemVolume);
    EXPECT_EQ(display.screenResolution, 800);
    // With no stored position the window is centred: (1441 - 800) / 2 and (901 - 600) / 2 are
    // 320.5 and 150.5. The odd screen sizes show that the halves are dropped.
    EXPECT_EQ(startupWindowOrigin(run.store, 1441, 901, 800, 600), std::make_pair(320, 150));
}

// What a stored value becomes on reading: defaults, limits and conversions.
struct ReadCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* key;
    PrefValue stored;
    // Readers return double so that fractions, integers and flags fit the same table; a flag
    // arrives as 0 or 1.
    std::function<double(const Preferences&)> read;
    double expected;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class StoredValueOnReading : public testing::TestWithParam<ReadCase> {};

double turn(const Preferences& s) { return readGamePreferences(s).turnSensitivity; }
double accel(const Preferences& s) { return readGamePreferences(s).accSensitivity; }
double offset(const Preferences& s) { return readGamePreferences(s).savedGameOffset; }
double resolution(const Preferences& s) { return readDisplayPreferences(s).screenResolution; }
double fullscreen(const Preferences& s) { return readDisplayPreferences(s).fullscreen; }
double mute(const Preferences& s) { return readGamePreferences(s).muteMusicInMenus; }
double bestiary(const Preferences& s) { return readGamePreferences(s).bestiary; }
double music(const Preferences& s) { return readGamePreferences(s).musicVolume; }
double fireKey(const Preferences& s) { return readGamePreferences(s).keys[0]; }
// Index 14 is the last of the fifteen bindings, in the order in which they are handed out.
double missile2Key(const Preferences& s) { return readGamePreferences(s).keys[14]; }
// On this screen a centred window lies at (1024 - 800) / 2 = 112, which tells a centred window
// from a stored one.
double windowX(const Preferences& s) { return startupWindowOrigin(s, 1024, 768, 800, 600).first; }

// The store holds just the one key and is never written to disk, so only the conversion on reading
// is at work.
TEST_P(StoredValueOnReading, IsLimitedAndConverted) {
    TempDir dir;
    Preferences store(dir.file("preferences.plist"));
    store.set(GetParam().key, GetParam().stored);
    EXPECT_DOUBLE_EQ(GetParam().read(store), GetParam().expected);
}

// Comparisons with NaN are false, so a plain clamp would let it through; it needs a case of its
// own and reads as the default 1.0.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Out-of-range numbers move to the nearest limit, and reals lose their fraction, so 12.9 becomes
// 12 and a flag stored as 0.5 becomes 0. Text counts only if it is a number, hence "YES" is no.
// The volume keeps its low 16 bits: 65536 + 12 gives 12. Bestiary and the volume of 244 pass
// without a limit. In the last case only Window Y is stored, so X is still centred.
INSTANTIATE_TEST_SUITE_P(
    Keys, StoredValueOnReading,
    testing::Values(
        ReadCase{"TurnAboveRange", "Turn Sensitivity", PrefValue::real(2.5), turn, 1.0},
        ReadCase{"TurnBelowRange", "Turn Sensitivity", PrefValue::real(0.05), turn, 0.1},
        ReadCase{"TurnInRange", "Turn Sensitivity", PrefValue::real(0.6), turn, 0.6},
        ReadCase{"TurnNotANumber", "Turn Sensitivity", PrefValue::real(kNaN), turn, 1.0},
        ReadCase{"TurnAsText", "Turn Sensitivity", PrefValue::string("0.5"), turn, 0.5},
        ReadCase{"TurnAsInteger", "Turn Sensitivity", PrefValue::integer(0), turn, 0.1},
        ReadCase{"AccelerationAboveRange", "Acceleration Sensitivity", PrefValue::real(7.0), accel, 1.0},
        ReadCase{"OffsetBeyondTheTables", "Saved game list offset", PrefValue::integer(97), offset, 96},
        ReadCase{"OffsetFarBeyond", "Saved game list offset", PrefValue::integer(100000), offset, 96},
        ReadCase{"OffsetNegative", "Saved game list offset", PrefValue::integer(-3), offset, 0},
        ReadCase{"OffsetLastPage", "Saved game list offset", PrefValue::integer(96), offset, 96},
        ReadCase{"OffsetAsReal", "Saved game list offset", PrefValue::real(12.9), offset, 12},
        ReadCase{"ResolutionTooSmall", "Screen Resolution", PrefValue::integer(500), resolution, 640},
        ReadCase{"ResolutionTooLarge", "Screen Resolution", PrefValue::integer(2000), resolution, 1280},
        ReadCase{"ResolutionBetweenSteps", "Screen Resolution", PrefValue::integer(900), resolution, 900},
        ReadCase{"FlagAnyNonZero", "Fullscreen", PrefValue::integer(2), fullscreen, 1},
        ReadCase{"FlagBoolean", "Fullscreen", PrefValue::boolean(true), fullscreen, 1},
        ReadCase{"FlagRealBelowOneIsNo", "Fullscreen", PrefValue::real(0.5), fullscreen, 0},
        ReadCase{"FlagTextYesIsNo", "Mute music in menus flag", PrefValue::string("YES"), mute, 0},
        ReadCase{"FlagTextOne", "Mute music in menus flag", PrefValue::string("1"), mute, 1},
        ReadCase{"BestiaryAsStored", "Bestiary", PrefValue::integer(7), bestiary, 7},
        ReadCase{"BestiaryNotANumber", "Bestiary", PrefValue::data({1}), bestiary, 0},
        ReadCase{"VolumeAsStored", "Music Volume", PrefValue::integer(244), music, 244},
        ReadCase{"VolumeAsSixteenBits", "Music Volume", PrefValue::integer(65536 + 12), music, 12},
        ReadCase{"FirstBinding", "Fire key", PrefValue::integer(36), fireKey, 36},
        ReadCase{"LastBinding", "Missile key 2", PrefValue::integer(0), missile2Key, 0},
        ReadCase{"WindowStored", "Window X", PrefValue::integer(-40), windowX, -40},
        ReadCase{"WindowOtherKeyCentres", "Window Y", PrefValue::integer(5), windowX, 112}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(GamePreferencesTest, NetworkNameIsReadAsText) {
    Preferences store(path());
    store.setInt("Network Name", 42);
    EXPECT_EQ(readGamePreferences(store).networkName, "42");
    store.setString("Network Name", "Pilot");
    EXPECT_EQ(readGamePreferences(store).networkName, "Pilot");
}

// The owners still hold their starting values here. Writing those would replace the stored
// bestiary 7 with 2, so save() reports success and leaves the file byte for byte as it was.
TEST_F(GamePreferencesTest, SavingBeforeLoadingChangesNothing) {
    stored({{"Bestiary", PrefValue::integer(7)}});
    const std::string before = readFileBytes(path());
    GameRun run(path(), false);
    EXPECT_TRUE(run.save());
    EXPECT_TRUE(run.owners.calls.empty());  // not even the high scores
    EXPECT_EQ(readFileBytes(path()), before);
}

TEST_F(GamePreferencesTest, SensitivitiesAreWrittenBackWithinRange) {
    stored({{"Turn Sensitivity", PrefValue::real(2.5)}, {"Acceleration Sensitivity", PrefValue::real(0.05)}});
    // The temporary run loads in its constructor and lives to the end of this statement, so
    // nothing of it is left when the file is opened again.
    ASSERT_TRUE(GameRun(path()).save());

    Preferences back(path());
    // Looks at the raw stored value. readGamePreferences would limit a bad number on reading and
    // so hide that it had been written.
    EXPECT_DOUBLE_EQ(*back.get("Turn Sensitivity")->asReal(), 1.0);
    EXPECT_DOUBLE_EQ(*back.get("Acceleration Sensitivity")->asReal(), 0.1);
}

TEST_F(GamePreferencesTest, FullScreenLeavesTheWindowKeysAsTheyWere) {
    stored({{"Window X", PrefValue::integer(100)}, {"Window Y", PrefValue::integer(200)}});
    GameRun run(path());
    // No window origin puts the owner in full screen, where there is no position to save; the
    // stored one must survive for the next windowed start.
    run.owners.window.reset();
    ASSERT_TRUE(run.save());
    // A new store is opened for each check, so the answer comes from the file and not from the
    // memory of the run.
    EXPECT_EQ(Preferences(path()).getInt("Window X"), 100);
    EXPECT_EQ(Preferences(path()).getInt("Window Y"), 200);
    EXPECT_EQ(Preferences(path()).getInt("Fullscreen"), 1);

    // Positions are cut toward zero: -4.2 becomes -4, where rounding down would give -5.
    run.owners.window = std::make_pair(33.9, -4.2);
    ASSERT_TRUE(run.save());
    EXPECT_EQ(Preferences(path()).getInt("Window X"), 33);
    EXPECT_EQ(Preferences(path()).getInt("Window Y"), -4);
    EXPECT_EQ(Preferences(path()).getInt("Fullscreen"), 0);
}

TEST_F(GamePreferencesTest, SaveCarriesTheHighScoresAndDropsAMissingName) {
    stored({{"Network Name", PrefValue::string("Old Name")}});
    GameRun run(path());
    EXPECT_EQ(run.owners.name, "Old Name");
    // The name was loaded and is then taken away, so saving has to remove the key; merely skipping
    // it would bring the old name back at the next start.
    run.owners.name.reset();
    ASSERT_TRUE(run.save());
    EXPECT_EQ(run.owners.calls.back(), "saveHighscores");

    // Opened while the run still exists, so the high scores must have been written by save()
    // itself and not by some later clean-up.
    Preferences back(path());
    EXPECT_FALSE(back.has("Network Name"));
    EXPECT_EQ(back.getString("High #1 Name"), "Ace");
    EXPECT_EQ(back.getInt("High #1 Score"), 9000);
}

// The chosen values differ from the defaults, so a setting that is not saved or not loaded shows
// up as its default. Music volume 0 also shows that a stored zero is not taken for a missing
// value.
TEST_F(GamePreferencesTest, EverySettingComesBackAfterARestart) {
    GameRun run(path());
    Owners& first = run.owners;
    first.turn = 0.7;
    first.acc = 0.3;
    first.offset = 12;
    first.mute = true;
    first.extras = true;
    first.finished = true;
    first.bestiary = 5;
    first.music = 0;
    first.sound = 250;
    first.name = "Pilot";
    first.resolution = 1024;
    first.changeSysVol = true;
    // Gives each binding its own code, from 10 to 24, so two swapped bindings are noticed.
    for (int i = 0; i < kKeyBindingCount; ++i) first.keys[kKeyBindings[i].action] = 10 + i;
    ASSERT_TRUE(run.save());

    Preferences reopened(path());
    // Set by action name and read by preference key, which checks that each table row pairs the
    // two correctly.
    for (int i = 0; i < kKeyBindingCount; ++i)
        EXPECT_EQ(reopened.getInt(kKeyBindings[i].preferenceKey), 10 + i) << kKeyBindings[i].preferenceKey;
    const DisplayPreferences display = readDisplayPreferences(reopened);
    EXPECT_EQ(display.screenResolution, 1024);
    EXPECT_TRUE(display.changeSystemVolume);

    // Begins with fresh owners, so whatever matches the first run can only have come through the
    // file.
    GameRun again(path());
    const Owners& second = again.owners;
    EXPECT_EQ(second.getTurnSensitivity(), 70);
    EXPECT_EQ(second.getAccSensitivity(), 30);
    EXPECT_EQ(second.offset, 12);
    EXPECT_TRUE(second.mute);
    EXPECT_TRUE(second.extras);
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.bestiary, 5);
    EXPECT_EQ(second.music, 0);
    EXPECT_EQ(second.sound, 250);
    EXPECT_EQ(second.name, "Pilot");
    // Compares whole maps, so an extra or missing action fails as well as a wrong code.
    EXPECT_EQ(second.keys, first.keys);
}

TEST_F(GamePreferencesTest, DamagedFileStartsFromTheDefaultsAndIsKept) {
    std::filesystem::create_directories(dir.path() / "zarnok-prime");
    // The text breaks off inside a key, as after an interrupted write.
    testing_support::writeFileBytes(path(), "<?xml version=\"1.0\"?><plist><dict><key>Bestiary");
    GameRun run(path());
    EXPECT_EQ(run.store.loadState(), Preferences::LoadState::SetAside);
    // Index 6 is the bestiary call in the fixed loading order; 2 is its default.
    EXPECT_EQ(run.owners.calls[6], "bestiary 2");
    ASSERT_TRUE(run.save());
    // The save writes a new, readable file at the usual path, while the damaged text stays beside
    // it under the added ending and is not overwritten.
    EXPECT_EQ(Preferences(path()).getInt("Bestiary"), 2);
    EXPECT_EQ(readFileBytes(path() + ".damaged"), "<?xml version=\"1.0\"?><plist><dict><key>Bestiary");
}

// Other code finds its entries by these exact texts, so a change would orphan stored scores and
// times. The rank is written without padding, and a level's path goes in unchanged, slash and
// ending included.
TEST(PreferenceKeys, NamesOfKeysOwnedElsewhere) {
    EXPECT_EQ(highscoreKey(1, HighscoreField::Name), "High #1 Name");
    EXPECT_EQ(highscoreKey(11, HighscoreField::Score), "High #11 Score");
    EXPECT_EQ(highscoreKey(4, HighscoreField::Date), "High #4 Date");
    EXPECT_EQ(customLevelBestTimeKey("Pack/Cave.ZarnokMap"), "Pack/Cave.ZarnokMap best time");
}

}  // namespace
