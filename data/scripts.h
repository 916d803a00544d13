#pragma once
// Every script of the project, 1 to kScriptCount: the ones the game starts by number, the
// default scripts of the sprite types, and unused numbers in between as empty scripts.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/zt_engine_script.h"

namespace resgen {

// The scripts the game starts by number, and the default scripts the sprite types name.
namespace script {
constexpr int32_t kNotScripted = 1;   // no script
constexpr int32_t kShotLife = 2;      // a player shot: gone after a few seconds
constexpr int32_t kShrapnel = 3;      // a piece of two-player missile shrapnel
constexpr int32_t kEnemyShotLife = 4;
constexpr int32_t kHitSpark = 5;
constexpr int32_t kTwinkle = 6;       // a pickup's sparkle
constexpr int32_t kSmoke = 7;         // the other hit spark; low-shield smoke
constexpr int32_t kTumble = 8;        // debris
constexpr int32_t kPuff = 9;
constexpr int32_t kDoorOpens = 10;
constexpr int32_t kWander = 11;
constexpr int32_t kChase = 12;
constexpr int32_t kChaseAndFire = 13;
constexpr int32_t kTurret = 14;
constexpr int32_t kSpin = 15;
constexpr int32_t kBurstSpark = 16;   // a two-player missile burst
constexpr int32_t kDrift = 17;
constexpr int32_t kCreep = 18;        // blobs
constexpr int32_t kHoming = 19;
constexpr int32_t kSlowTurn = 20;
constexpr int32_t kFlash = 21;
constexpr int32_t kRedSpark = 22;     // a red hit; two blobs that merge
constexpr int32_t kGreenSpark = 23;
constexpr int32_t kVanish = 24;       // a collected pickup, a seen marker, a bubble, the pen
constexpr int32_t kFlutter = 25;
constexpr int32_t kUsed = 26;         // a used save station, a fired "Spin" trigger
constexpr int32_t kDart = 27;
constexpr int32_t kPulse = 28;
constexpr int32_t kRush = 29;         // exploding enemies
constexpr int32_t kBeamPass = 30;
constexpr int32_t kCrusher = 31;      // a block that slides up across a passage and back     // a beam segment or glow: made anew every pass, gone after it
constexpr int32_t kMissileSpark = 34;
constexpr int32_t kBigBang = 35;      // turns into the large puff on the way
constexpr int32_t kDyingBoss = 57;
constexpr int32_t kLastBoss = 69;
constexpr int32_t kLastBossLid = 70;
constexpr int32_t kBossHover = 72;    // never culled
constexpr int32_t kScorePopUp = 76;
constexpr int32_t kDecoy = 99;
constexpr int32_t kGuardian = 100;
constexpr int32_t kGoneAtLoad = 101;  // an already used linked object; a decoy
}  // namespace script

// The highest script number the game starts.
constexpr int32_t kScriptCount = 101;

struct ScriptSpec {
    int32_t number = 0;
    std::string name;
    std::vector<_structTagCommand> commands;  // in time order, at most 100
};

// Scripts 1 to kScriptCount in order.
const std::vector<ScriptSpec>& scriptSpecs();

}  // namespace resgen
