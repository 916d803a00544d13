/*
 * Finds the processor's clock rate from kernel text files. The cpufreq figure is tried first, and
 * /proc/cpuinfo is read only when that gives 0. Both parsers accept plain decimal numbers alone
 * and scale them to Hz, with 0 standing for failure throughout, so an unreadable file and a
 * malformed one look the same to the caller.
 */
#include "platform/processor_clock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace platform {

namespace {

constexpr size_t kMaxKernelFile = 4 << 20;  // /proc/cpuinfo of a very large machine fits

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A decimal number that is the whole of `s` (digits with at most one '.'), or -1.
double parseDecimal(std::string_view s) {
    s = trim(s);
    if (s.empty() || s.size() > 40) return -1;
    bool dot = false, digit = false;
    for (char c : s) {
        // Signs and exponents are refused, so -1 cannot be mistaken for a parsed value.
        if (c == '.' && !dot) dot = true;
        else if (c >= '0' && c <= '9') digit = true;
        else return -1;
    }
    if (!digit) return -1;
    return std::strtod(std::string(s).c_str(), nullptr);
}

uint64_t toHz(double value, double unit) {
    const double hz = value * unit;
    // Written as a negated comparison so that NaN is refused too; the upper bound keeps llround
    // within its range.
    if (!(hz > 0) || hz > 1e13) return 0;  // nothing real runs at 10 THz
    return static_cast<uint64_t>(std::llround(hz));
}

// Kernel files report a size of 0 or 4096 whatever they hold, so read until the end, bounded.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(kMaxKernelFile, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short file ends the read early, and gcount tells how many bytes really arrived.
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

}  // namespace

uint64_t parseCpuinfoClockHz(std::string_view text) {
    uint64_t best = 0;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // The rest is moved on before the line is examined, so the continue below cannot loop
        // forever; a last line without a newline empties it.
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "cpu MHz") continue;
        const double mhz = parseDecimal(line.substr(colon + 1));
        if (mhz > 0) best = std::max(best, toHz(mhz, 1e6));
    }
    return best;
}

uint64_t parseCpufreqKhz(std::string_view text) {
    const double khz = parseDecimal(text);
    return khz > 0 ? toHz(khz, 1e3) : 0;
}

uint64_t readProcessorClockHz(const std::string& root) {
    const uint64_t nominal =
        parseCpufreqKhz(readText(root + "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
    if (nominal != 0) return nominal;
    return parseCpuinfoClockHz(readText(root + "/proc/cpuinfo"));
}

ProcessorClock systemProcessorClock() {
    // The files are read again on each call; nothing is cached.
    return [] { return readProcessorClockHz(); };
}

}  // namespace platform
