/*
 * Keeps network tests on loopback in two independent ways. The first judges a set of targets as
 * text and gives back the first problem it finds, or an empty string. The second moves the process
 * into fresh user and network namespaces and brings up the loopback interface there.
 */
#include "net_test_guard.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fake_socket.h"

namespace netfake {
namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// True for a dotted 127.x.x.x address, with or without a port.
bool IsLoopbackText(const std::string& text) {
    Peer p;
    const std::string withPort = text.find(':') == std::string::npos ? text + ":0" : text;
    return ParsePeer(withPort, &p) && (p.host >> 24) == 127;
}

bool IsNumeric(const std::string& host) {
    Peer p;
    return ParsePeer(host + ":0", &p);
}

bool WriteFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

}  // namespace

std::string NetTestGuard_Problem(const NetTestTargets& t) {
    std::string host = t.trackerServer.substr(0, t.trackerServer.find(':'));
    if (host.empty()) return "tracker server is empty";
    if (!IsNumeric(host) && !EndsWith(host, ".invalid")) {
        if (!t.nameTable) return "tracker server \"" + host + "\" would be looked up by the system";
        auto it = t.nameTable->find(host);
        if (it == t.nameTable->end()) return "tracker server \"" + host + "\" is not in the name table";
        host = it->second;
    }
    if (IsNumeric(host) && !IsLoopbackText(host)) return "tracker server " + host + " is outside 127.0.0.0/8";
    if (t.gateway != "none" && !IsLoopbackText(t.gateway)) return "gateway " + t.gateway + " is not loopback";
    if (!t.ssdpTarget.empty() && !IsLoopbackText(t.ssdpTarget)) return "SSDP target " + t.ssdpTarget + " is not loopback";
    if (!t.nameTable) return "the name lookup is not a table";
    for (const auto& [name, address] : *t.nameTable)
        if (!IsLoopbackText(address)) return "name table maps " + name + " outside 127.0.0.0/8";
    return {};
}

bool NetTestGuard_Isolate() {
    static const bool isolated = [] {
        // The ids must be read before unshare: inside the new user namespace they stay unmapped
        // until the maps below are written.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
        char map[64];
        std::snprintf(map, sizeof map, "%u %u 1", unsigned(uid), unsigned(uid));
        WriteFile("/proc/self/uid_map", map);
        // The kernel refuses an unprivileged gid_map write until setgroups is denied, so this
        // comes first.
        WriteFile("/proc/self/setgroups", "deny");
        std::snprintf(map, sizeof map, "%u %u 1", unsigned(gid), unsigned(gid));
        WriteFile("/proc/self/gid_map", map);
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0) return false;
        ifreq ifr{};
        std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
        ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
        up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
        ::close(s);
        return up;
    }();
    return isolated;
}

}  // namespace netfake
