#pragma once
// Result codes of the in-house library. 0 is success; every failure is negative. Callers compare
// against these numbers, so the values are part of the interface.
#include <cstdint>

using LibErr = int32_t;
using LibStatus = LibErr;  // the name the networking modules use for the same type

enum : LibErr {
    kLibErrNone = 0,

    // -70xx: general codes, returned by every module.
    kLibErrGeneral = -7000,      // a system service failed with no better code
    kLibErrParam = -7001,        // parameter out of range, or object of the wrong kind
    kLibErrState = -7002,        // the object's state or the data forbids the operation
    kLibErrUnsupported = -7003,  // not supported here
    kLibErrNoMemory = -7004,     // memory or a system resource could not be had
    kLibErrNotFound = -7005,     // a named item, entry or interface does not exist
    kLibErrDuplicate = -7006,    // the key already exists in a table of unique keys
    kLibErrCancelled = -7007,    // the user cancelled
    kLibErrTimeout = -7008,      // a wait ran out of time
    kLibErrEncoding = -7009,     // unknown encoding, or not the encoding the operation needs

    // -71xx: network transport (owned by the networking modules). -7101 also comes from
    // timer creation.
    kLibErrNetNotLoaded = -7101,  // the network transport cannot be loaded

    // -72xx: files, streams and CHNK containers. -7207 is not used.
    kLibErrFile = -7200,              // any other file error
    kLibErrFileBadName = -7201,       // bad file or folder name
    kLibErrFilePath = -7202,          // a path cannot be resolved from its base
    kLibErrFileNotFound = -7203,      // file, folder or volume not found; past a folder's last item
    kLibErrFileExists = -7204,        // the item already exists
    kLibErrFileNotAFile = -7205,      // the item is not a file
    kLibErrFileBadContainer = -7206,  // not a valid CHNK container, or a damaged one
    kLibErrFileBusy = -7208,          // busy, or already open for writing
    kLibErrFilePermission = -7209,    // no permission, locked or write-protected
    kLibErrFileEOF = -7210,           // end of file, or a position outside the file
    kLibErrFileFolderFull = -7211,    // the folder is full
    kLibErrFileVolumeGone = -7212,    // the volume is off line or gone
    kLibErrFileTooManyOpen = -7213,   // too many files open
    kLibErrFileVirtual = -7214,       // under a stream-backed root but names no container entry
    kLibErrFileResourceData = -7215,  // resource data damaged or not decompressible

    // -74xx: sample mixer and audio output.
    kSndErrOutput = -7400,        // the audio output could not be configured or started
    kSndErrNoOutputUnit = -7401,  // no default output could be found or opened
    kSndErrNoSound = -7402,       // sound output is not available
    kSndErrDeviceVolume = -7403,  // the output device's volume could not be read or set
    kSndErrNotSound = -7404,      // not a sound format the mixer knows
    kSndErrBadSound = -7405,      // the sound data is damaged
};
// Families owned elsewhere: -73xx images (graphics), -81xx peer session, -84xx markup.
