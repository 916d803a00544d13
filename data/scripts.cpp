/*
 * Builds the table of sprite scripts as lists of timed commands. The named scripts go into a map
 * keyed by number, the short fading effects coming from one shared helper. scriptSpecs() then
 * walks the numbers from 1 to kScriptCount, takes the named script or puts an empty one in its
 * place, and keeps the result for later calls. Times never fall within a list, since a RETURN or
 * DIE counts only once its time is reached.
 */
#include "data/scripts.h"

#include <map>

namespace resgen {

namespace {

// Command codes, as the interpreter numbers them.
enum Code : int32_t {
    DIE = 0, RETURN = 1, SET_ID = 2, POSITION_REL = 5, ROTATION_REL = 7, SPEED = 8, SPEED_REL = 9,
    COLOR_REL = 11, ROTATION_SPEED = 12, SPAWN = 15, SCALE = 16, SCALE_REL = 17, TURN_TO_TARGET = 19,
    SPEED_FORWARD = 20, FIRE = 21,
};

// Takes the time first, so that a list reads as a timeline, while the record itself wants the code
// first. Values left out are 0, so at(0, SPEED) in the turret script is a full stop.
_structTagCommand at(int32_t time, int32_t code, int32_t n = 0, double v1 = 0, double v2 = 0, double v3 = 0,
                     double v4 = 0) {
    return {code, time, n, v1, v2, v3, v4};
}

// RETURN restarts a script from its top, so a repeated step is the commands from 0 to the
// RETURN: the fading effects below change a little every `period` ticks, `loops` times, and die.
std::vector<_structTagCommand> fadeAway(double grow, double fade, int32_t loops, int32_t period = 2) {
    // The callers pick `fade` and `loops` so that their product is close to 1: 0.1 * 10 = 1.0 for
    // the hit spark, 0.12 * 8 = 0.96 for the flash. A much smaller product would leave a visible
    // sprite to blink out at DIE.
    std::vector<_structTagCommand> c;
    if (grow != 1) c.push_back(at(0, SCALE_REL, 0, grow));
    c.push_back(at(0, COLOR_REL, 0, 0, 0, 0, -fade));
    c.push_back(at(period, RETURN, loops));
    // One tick past the RETURN, so it is reached only when the loops are used up; timed before it,
    // DIE would end the first pass.
    c.push_back(at(period + 1, DIE));
    return c;
}

std::map<int32_t, ScriptSpec> scripted() {
    using namespace script;
    std::map<int32_t, ScriptSpec> s;
    auto add = [&](int32_t n, const char* name, std::vector<_structTagCommand> commands) {
        // Stored by number, so a second script added under the same number would silently replace
        // the first.
        s[n] = ScriptSpec{n, name, std::move(commands)};
    };
    add(kNotScripted, "[Not scripted]", {});
    add(kShotLife, "Shot lifetime", {at(170, DIE)});
    add(kShrapnel, "Shrapnel", {at(0, ROTATION_SPEED, 0, 0, 8), at(0, COLOR_REL, 0, 0, 0, 0, -0.08), at(3, RETURN, 12), at(4, DIE)});
    add(kEnemyShotLife, "Enemy shot lifetime", {at(300, DIE)});
    add(kHitSpark, "Hit spark", fadeAway(1.08, 0.1, 10));
    add(kTwinkle, "Twinkle", {at(0, ROTATION_SPEED, 0, 1.5), at(0, SCALE, 0, 0.7), at(20, SCALE, 0, 1.1), at(40, RETURN, 0)});
    add(kSmoke, "Smoke",
        {at(0, SCALE_REL, 0, 1.05), at(0, COLOR_REL, 0, 0, 0, 0, -0.05), at(0, SPEED_REL, 0, 0, -0.05), at(3, RETURN, 20), at(4, DIE)});
    add(kTumble, "Tumbling debris",
        {at(0, ROTATION_SPEED, 0, 0, 8), at(40, COLOR_REL, 0, 0, 0, 0, -0.25), at(44, COLOR_REL, 0, 0, 0, 0, -0.25),
         at(48, COLOR_REL, 0, 0, 0, 0, -0.25), at(52, COLOR_REL, 0, 0, 0, 0, -0.25), at(53, DIE)});
    add(kPuff, "Puff", fadeAway(1.04, 0.05, 20));
    // The door folds away and is gone: a sliver left standing would still be a wall.
    add(kDoorOpens, "Door opens",
        {at(0, SCALE_REL, 0, 1, 0.9), at(0, COLOR_REL, 0, 0, 0, 0, -0.03), at(2, RETURN, 24), at(3, DIE)});
    add(kWander, "Wander", {at(0, ROTATION_REL, 0, 0, 50), at(0, SPEED_FORWARD, 0, 0.9, 0.3), at(60, RETURN, 0)});
    add(kChase, "Chase", {at(0, TURN_TO_TARGET, 0, 8), at(0, SPEED_FORWARD, 0, 1.5, 0.2), at(8, RETURN, 0)});
    // The counted RETURN holds back the shot: 10 passes of 10 ticks turn and move the sprite, then
    // FIRE runs, and the RETURN with 0 starts over. The turret waits 6 * 15 = 90 ticks in the same
    // way.
    add(kChaseAndFire, "Chase and fire",
        {at(0, TURN_TO_TARGET, 0, 6), at(0, SPEED_FORWARD, 0, 1.1), at(10, RETURN, 10), at(11, FIRE, 165, 3.5, 0, 6), at(12, RETURN, 0)});
    add(kTurret, "Turret", {at(0, TURN_TO_TARGET, 0, 10), at(0, SPEED), at(15, RETURN, 6), at(16, FIRE, 209, 4.5, 0, 4), at(17, RETURN, 0)});
    add(kSpin, "Spin", {at(0, ROTATION_SPEED, 0, 4)});
    add(kBurstSpark, "Burst spark", fadeAway(1.15, 0.08, 12));
    add(kDrift, "Drift", {at(0, SPEED, 0, 0, 0, 0.6, 0.6), at(0, ROTATION_SPEED, 0, 0, 2), at(90, RETURN, 0)});
    add(kCreep, "Creep", {at(0, TURN_TO_TARGET, 0, 12), at(0, SPEED_FORWARD, 0, 0.7, 0.2), at(12, RETURN, 0)});
    add(kHoming, "Homing", {at(0, TURN_TO_TARGET, 0, 9), at(0, SPEED_FORWARD, 0, 5), at(3, RETURN, 50), at(4, DIE)});
    add(kSlowTurn, "Slow turn", {at(0, ROTATION_SPEED, 0, 1)});
    add(kFlash, "Flash", fadeAway(1.06, 0.12, 8));
    add(kRedSpark, "Red spark", fadeAway(1.1, 0.14, 7));
    add(kGreenSpark, "Green spark",
        {at(0, ROTATION_REL, 0, 15), at(0, SCALE_REL, 0, 1.06), at(0, COLOR_REL, 0, 0, 0, 0, -0.1), at(2, RETURN, 10), at(3, DIE)});
    add(kVanish, "Vanish", fadeAway(1.04, 0.08, 12));
    add(kFlutter, "Flutter",
        {at(0, TURN_TO_TARGET, 0, 20), at(0, ROTATION_REL, 0, 0, 35), at(0, SPEED_FORWARD, 0, 2.2), at(6, RETURN, 0)});
    add(kUsed, "Used", {at(0, ROTATION_SPEED, 0, 2)});
    add(kDart, "Dart", {at(0, TURN_TO_TARGET, 0, 40), at(0, SPEED_FORWARD, 0, 3.2), at(12, SPEED_FORWARD, 0, 0.4), at(60, RETURN, 0)});
    add(kPulse, "Pulse", {at(0, TURN_TO_TARGET, 0, 10), at(0, SPEED_FORWARD, 0, 0.8), at(20, RETURN, 0)});
    add(kRush, "Rush", {at(0, TURN_TO_TARGET, 0, 12), at(0, SPEED_FORWARD, 0, 2.2), at(6, RETURN, 0)});
    // Drawn by the frame after the pass that made it, then gone; the next pass makes a new one.
    // Ticks run 1 to 2 per pass at 60 to 85 Hz, so the segment outlives its first pass at both.
    add(kBeamPass, "Beam pass", {at(3, DIE)});
    // 126 ticks at -3 and 126 at 3 cancel out, so the block is back where it began when the script
    // restarts; changing one stretch alone would make it creep away round by round.
    add(kCrusher, "Crusher", {at(0, SPEED, 0, 0, -3), at(126, SPEED, 0, 0, 3), at(252, RETURN, 0)});
    add(kMissileSpark, "Missile spark", fadeAway(1.2, 0.07, 14));
    {
        std::vector<_structTagCommand> bang = {at(0, SCALE_REL, 0, 1.15), at(4, SCALE_REL, 0, 1.15), at(8, SCALE_REL, 0, 1.15),
                                               at(12, SET_ID, 150), at(12, SCALE, 0, 0.8)};
        // Five steps, at 16, 22, 28, 34 and 40, take 5 * 0.2 = 1.0 off the opacity; DIE follows
        // one tick later.
        for (int32_t t = 16; t <= 40; t += 6) bang.push_back(at(t, COLOR_REL, 0, 0, 0, 0, -0.2));
        bang.push_back(at(41, DIE));
        add(kBigBang, "Big bang", std::move(bang));
    }
    {
        // The explosions repeat in 6 passes of 20 ticks. The fade is timed after the RETURN, so it
        // starts only when they are over.
        std::vector<_structTagCommand> dying = {at(0, ROTATION_SPEED, 0, 0, 3), at(0, SPAWN, 150, 0, 0, 40, 40),
                                                at(10, SPAWN, 35, 0, 0, 50, 50), at(20, RETURN, 6)};
        for (int32_t t = 21; t <= 33; t += 3) dying.push_back(at(t, COLOR_REL, 0, 0, 0, 0, -0.2));
        dying.push_back(at(34, DIE));
        add(kDyingBoss, "Dying boss", std::move(dying));
    }
    add(kLastBoss, "Last boss",
        {at(0, TURN_TO_TARGET, 0, 3), at(0, SPEED_FORWARD, 0, 0.5), at(30, FIRE, 165, 3, 0, 10), at(31, FIRE, 165, 3, 30),
         at(32, FIRE, 165, 3, -30), at(60, RETURN, 0)});
    add(kLastBossLid, "Last boss lid",
        {at(0, ROTATION_SPEED, 0, 0.5), at(60, ROTATION_SPEED, 0, -0.5), at(120, SPAWN, 266, 0, 0, 20, 20), at(121, RETURN, 0)});
    add(kBossHover, "Boss hover",
        {at(0, TURN_TO_TARGET, 0, 4), at(0, SPEED_FORWARD, 0, 0.8), at(20, SPEED_FORWARD), at(40, FIRE, 212, 3, 0, 8), at(60, RETURN, 0)});
    {
        std::vector<_structTagCommand> pop = {at(0, SPEED, 0, 0, -0.6)};
        // Ten steps from tick 40 to 76 take off 10 * 0.1 = 1.0, after 40 ticks at full strength.
        for (int32_t t = 40; t <= 76; t += 4) pop.push_back(at(t, COLOR_REL, 0, 0, 0, 0, -0.1));
        pop.push_back(at(80, DIE));
        add(kScorePopUp, "Score pop-up", std::move(pop));
    }
    add(kDecoy, "Decoy", {at(0, ROTATION_REL, 0, 6), at(0, SPEED_FORWARD, 0, 2), at(3, RETURN, 0)});
    add(kGuardian, "Guardian",
        {at(0, TURN_TO_TARGET, 0, 5), at(0, SPEED_FORWARD, 0, 1.3), at(6, RETURN, 15), at(7, FIRE, 165, 3.5),
         at(8, FIRE, 165, 3.5, 25), at(9, FIRE, 165, 3.5, -25), at(10, RETURN, 0)});
    add(kGoneAtLoad, "Gone", {at(0, COLOR_REL, 0, 0, 0, 0, -0.25), at(1, RETURN, 4), at(2, DIE)});
    return s;
}

}  // namespace

const std::vector<ScriptSpec>& scriptSpecs() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<ScriptSpec> all = [] {
        const auto named = scripted();
        std::vector<ScriptSpec> v;
        for (int32_t n = 1; n <= kScriptCount; ++n) {
            const auto it = named.find(n);
            // The empty entry keeps script n at index n - 1. A named script above kScriptCount
            // would be left out here, so the constant has to grow with the table.
            v.push_back(it != named.end() ? it->second : ScriptSpec{n, "Unused", {}});
        }
        return v;
    }();
    return all;
}

}  // namespace resgen
