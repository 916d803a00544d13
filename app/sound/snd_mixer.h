#pragma once
// The sample mixer. Sounds are held in memory as 4-bit IMA ADPCM; each playing copy of a sound, a
// voice, is decoded, resampled, scaled and added into the output on every pass the audio output
// asks for. The voice table has a fixed size, kept in order of importance: a new sound finds room,
// takes the place of a less important voice, or is dropped. Every operation, the mixing pass on
// the audio thread included, runs inside the mixer's recursive critical section, so callbacks may
// play and stop voices.
#include <cstdint>
#include <vector>

#include "lib/core/lib_errors.h"

namespace platform {
class AudioOutput;
}

constexpr uint32_t kSndTagAsnd = 0x61736e64;   // 'asnd'
constexpr uint32_t kSndCodecIma = 0x6d494d41;  // 'mIMA'
constexpr uint32_t kSndRateOne = 0x10000;      // 1.0 in unsigned 16.16
constexpr uint16_t kSndUnityVolume = 128;      // a voice at this volume adds its samples unscaled
constexpr uint16_t kSndTableSize = 32;         // voice table entries; the most voices a mixer can have

// A mixer sound, owned by whoever loaded it.
struct SndSound {
    uint32_t tag = kSndTagAsnd;
    uint32_t frameCount = 0;  // samples, a multiple of 8
    uint32_t rate = 0;        // sample rate, unsigned 16.16 Hz
    uint32_t codec = kSndCodecIma;
    std::vector<uint8_t> data;  // frameCount / 2 bytes of mono IMA ADPCM codes, high nibble first
};

// Identifies the voices of one request (odd numbers); none = 0. Several voices may share one.
enum class SndVoiceId : uint32_t { none = 0 };

enum SndEvent : int {
    kSndEventFinished = 1,  // the voice reached the end of its sound (audio thread)
    kSndEventStopped = 2,   // Snd_Stop or Snd_DisposeSound took it out
    kSndEventEvicted = 3,   // taken out to make room for a new voice
    kSndEventMixed = 4,     // after each mixing pass while the voice plays (audio thread)
};

struct SndMixerPrivate;
struct SndPlayRequest;

// Called on a voice's events inside the mixer's critical section; may play and stop voices.
using SndCallback = void (*)(SndMixerPrivate* mixer, int event, SndVoiceId voice, const SndPlayRequest& info);

// What to play; also the information handed to callbacks.
struct SndPlayRequest {
    const SndSound* sound = nullptr;  // null refuses the request
    SndVoiceId voiceId = SndVoiceId::none;  // none: the voice gets a new identifier
    uint32_t rate = 0;                // unsigned 16.16 duration factor (2.0 lasts twice as long); 0 = 1.0
    SndCallback callback = nullptr;
    void* userData = nullptr;         // handed back to the callback
    uint16_t priority = 0;            // 0 counts as 1
    uint16_t leftVolume = 0;          // 128 = unity; larger values are lowered to 128
    uint16_t rightVolume = 0;
    uint16_t frameCount = 0;          // callbacks only: low 16 bits of the sound's frame count
};

// Life of a mixer
SndMixerPrivate* Snd_NewMixer(platform::AudioOutput& output);  // a closed mixer that will play through `output`
void Snd_DisposeMixer(SndMixerPrivate* mixer);                 // closes it and frees it; null is ignored

// Open and close
LibErr Snd_Open(SndMixerPrivate* mixer, uint16_t voices, uint32_t rate);  // starts the output; rate 0 = the output's
void Snd_Close(SndMixerPrivate* mixer);    // stops every voice, restores a changed card volume, stops the output
bool Snd_IsOpen(const SndMixerPrivate* mixer);
uint16_t Snd_MaxVoices(const SndMixerPrivate* mixer);  // the voices the open mixer plays at once

// Voices
SndVoiceId Snd_Play(SndMixerPrivate* mixer, SndPlayRequest& request);  // writes the defaults back; none when refused
void Snd_Stop(SndMixerPrivate* mixer, SndVoiceId voice);        // every voice with this identifier (none: all)
void Snd_Stop(SndMixerPrivate* mixer, const SndSound* sound);   // every voice of this sound (null: all)
uint16_t Snd_CountVoices(const SndMixerPrivate* mixer, SndVoiceId voice);       // none: all active voices
uint16_t Snd_CountVoices(const SndMixerPrivate* mixer, const SndSound* sound);  // null: all active voices
bool Snd_GetVoiceInfo(const SndMixerPrivate* mixer, uint16_t index, SndPlayRequest& info);  // table order, for diagnostics
void Snd_DisposeSound(SndMixerPrivate* mixer, SndSound* sound);  // stops its voices, then deletes it; null is ignored

// The mixing pass (the audio output's render)
void Snd_Mix(SndMixerPrivate* mixer, int16_t* buffer, uint32_t frames);  // interleaved stereo frames

// Output volume: the overall level of everything the mixer plays
void Snd_SetVolume(SndMixerPrivate* mixer, uint16_t volume);  // 256 = full
LibErr Snd_GetOutputVolume(const SndMixerPrivate* mixer, uint16_t* left, uint16_t* right, uint16_t* scale);
LibErr Snd_SetOutputVolume(SndMixerPrivate* mixer, uint16_t left, uint16_t right);  // 0 … 256
LibErr Snd_GetOutputRate(const SndMixerPrivate* mixer, uint32_t* rate);  // 16.16; 44,100 Hz until the output has run

// The sound card's volume (0 … 256), which the game may raise while it runs
LibErr Snd_ReadDeviceVolume(SndMixerPrivate* mixer, uint16_t* left, uint16_t* right, uint16_t* scale);
LibErr Snd_WriteDeviceVolume(SndMixerPrivate* mixer, uint16_t left, uint16_t right);
bool Snd_CanSetDeviceVolume(SndMixerPrivate* mixer);
LibErr Snd_SetDeviceVolume(SndMixerPrivate* mixer, uint16_t volume);  // scaled by the volume saved at open
uint16_t Snd_GetDeviceVolume(SndMixerPrivate* mixer);  // mean of both channels; 0 when it cannot be read
