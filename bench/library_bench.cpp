// The library's text paths: the attribute table's text form, read and written for every tracker
// message, and the formatted printing of one line.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/core/lib_format.h"
#include "lib/core/lib_hash.h"
#include "lib/core/lib_memory.h"

namespace {

// A tracker host record of the size the lobby lists: every field a host advertises, with the
// tracker's own entries added.
const char kHostRecord[] =
    "$KIND='Zarnok' $NAME='Captain Nemo' $VERSION='1.O.1' $PLAYERS=1 $MEMBERID=48213 "
    "$NAME$OPPONENT='Ned Land' $ADDRESS$OPPONENT='127.0.0.1:23845' $ISIDLE=1 $TIME$IDLE=1735 "
    "$IGNORING $LOCKED=0 $LOCATION='Nantucket, United States' $ADDRESS='127.0.0.1:23846' "
    "$ADDRESS$PRIVATE='127.0.0.1:23846' $NAT=3 $TIME=86 $SCORE=125400 $GAMETIME=3521 "
    "$MESSAGE=\"Anyone up for a round on level 7? 100% fair, no beams.\" SORT='>$PLAYERS,>$ISIDLE,<$TIME$IDLE,$NAME,$LOCATION'";

void BM_HashParseTrackerRecord(benchmark::State& state) {
    for (auto _ : state) {
        HashPrivate* t = Hash_ParseString(kHashExtended, kHostRecord);
        if (!t) {
            state.SkipWithError("the record did not parse");
            break;
        }
        benchmark::DoNotOptimize(t);
        Hash_Dispose(t);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof kHostRecord - 1));
}
BENCHMARK(BM_HashParseTrackerRecord);

void BM_HashWriteTrackerRecord(benchmark::State& state) {
    HashPrivate* t = Hash_ParseString(kHashExtended, kHostRecord);
    size_t written = 0;
    for (auto _ : state) {
        MemHandle h = Hash_ToText(t);
        if (!h) {
            state.SkipWithError("the record was not written");
            break;
        }
        written = Mem_GetHandleSize(h);
        Mem_DisposeHandle(h);
    }
    Hash_Dispose(t);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(written));
}
BENCHMARK(BM_HashWriteTrackerRecord);

// Finding a field in a parsed record, under another case than it was written in.
void BM_HashGetValue(benchmark::State& state) {
    HashPrivate* t = Hash_ParseString(kHashExtended, kHostRecord);
    for (auto _ : state) benchmark::DoNotOptimize(Hash_GetValue(t, "$address$opponent", nullptr));
    Hash_Dispose(t);
}
BENCHMARK(BM_HashGetValue);

// A line of the kind the disconnect log and the lobby print.
void BM_StrFormatLine(benchmark::State& state) {
    char line[256];
    int32_t n = 0;
    for (auto _ : state) {
        Str_Format(line, sizeof line, "%-16s %5d pts  lag %3ums  seq %08lx  %s [%s]\n", "Captain Nemo", 125400 + n,
                   42u, static_cast<unsigned long>(0xBEEF00 + n), "Ned Land", "Nantucket");
        ++n;
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_StrFormatLine);

}  // namespace

BENCHMARK_MAIN();
