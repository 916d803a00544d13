// Resolver endpoints. Each lookup runs on a thread of its own and hands its answer back inside
// the endpoint's exclusion, in deferred context, as a notifier would. A resolver that is unbound
// while a lookup runs forgets it: the thread finds its answer no longer wanted and drops it.
#include "net/net_resolver.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "lib/core/lib_runtime.h"
#include "lib/core/lib_string.h"
#include "net/net_endpoint_private.h"

namespace {

constexpr uint32_t kFlagInProgress = kNetFlagFirstTypeBit;
constexpr uint32_t kFlagAwaitingFirst = kNetFlagFirstTypeBit + 1;
constexpr int kMaxHosts = 10;  // addresses kept from one answer
constexpr uint32_t kWaitSeconds = 10;
constexpr size_t kTextSize = sizeof(NetResolverRequest::hostText);

std::mutex gLookupGuard;
NetNameLookup gLookup;  // under gLookupGuard; empty members: the system's
std::atomic<uint32_t> gLookupsRunning{0};

NetNameLookup currentLookup() {
    NetNameLookup lookup;
    {
        const std::lock_guard<std::mutex> hold(gLookupGuard);
        lookup = gLookup;
    }
    const NetNameLookup system = NetEndpoint_GetSystemNameLookup();
    if (!lookup.hostsForName) lookup.hostsForName = system.hostsForName;
    if (!lookup.nameForHost) lookup.nameForHost = system.nameForHost;
    return lookup;
}

// "a.b.c.d" with four decimal parts of at most 255, into network byte order.
bool parseDotted(std::string_view s, uint32_t* host) {
    uint8_t octets[4];
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= s.size() || s[i] != '.') return false;
            ++i;
        }
        uint32_t value = 0;
        size_t digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 4) {
            value = value * 10 + uint32_t(s[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        octets[part] = uint8_t(value);
    }
    if (i != s.size()) return false;
    std::memcpy(host, octets, 4);
    return true;
}

// Names no lookup can answer: the empty name and the reserved ".invalid" domain.
bool namesNothing(std::string_view name) {
    constexpr std::string_view kInvalid = ".invalid";
    if (name.empty()) return true;
    if (name.back() == '.') name.remove_suffix(1);
    if (name.size() < kInvalid.size()) return false;
    const std::string_view tail = name.substr(name.size() - kInvalid.size());
    for (size_t i = 0; i < tail.size(); ++i)
        if (char(std::tolower(uint8_t(tail[i]))) != kInvalid[i]) return false;
    return true;
}

// The host text rule: the host ends at ":", "," or a blank, and the digits after it are the
// port (0 when absent). False for a port above 65535.
bool splitHostText(std::string_view text, std::string_view* hostPart, uint32_t* port) {
    const size_t split = text.find_first_of(":, ");
    *hostPart = text.substr(0, split);
    *port = 0;
    if (split == std::string_view::npos) return true;
    for (size_t i = split + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        *port = *port * 10 + uint32_t(text[i] - '0');
        if (*port > 0xFFFF) return false;
    }
    return true;
}

uint16_t portInNetworkOrder(uint32_t number) {
    const uint8_t bytes[2] = {uint8_t(number >> 8), uint8_t(number)};
    uint16_t p;
    std::memcpy(&p, bytes, 2);
    return p;
}

uint32_t portNumber(uint16_t stored) {
    uint8_t bytes[2];
    std::memcpy(bytes, &stored, 2);
    return uint32_t(bytes[0]) << 8 | bytes[1];
}

class ResolverEndpoint;

// One lookup, shared by the endpoint and the thread that runs it.
struct Lookup {
    std::mutex guard;
    std::condition_variable finished;
    ResolverEndpoint* endpoint = nullptr;  // null once the endpoint no longer wants the answer
    bool handingOver = false;              // the thread is using the endpoint
    bool toAddress = true;
    std::string name;  // to address: the host part
    uint32_t host = 0;  // to name: the host asked about
    uint16_t port = 0;  // network byte order, kept for the answer
    NetNameLookup lookup;
    // The answer
    uint32_t hosts[kMaxHosts] = {};
    int hostCount = 0;
    bool named = false;
    std::string answerName;
};

class ResolverEndpoint final : public NetEndpoint {
public:
    using NetEndpoint::NetEndpoint;

    LibStatus bind();
    LibStatus resolve(NetResolverRequest* request);
    void unbind();

    void idleStep() override {
        if (state.load() != kNetStateIdle) report(kNetEventIdle);
    }
    void handleReady(uint32_t) override {}
    uint32_t pollReady() override { return 0; }

    static void runLookup(std::shared_ptr<Lookup> job);

private:
    void startNext();
    bool begin(NetResolverRequest* request);  // false: finished at once
    void finish();
    void complete(Lookup& job);

    // In the exclusion
    LibQueue requests_{};
    NetResolverRequest* current_ = nullptr;
    std::shared_ptr<Lookup> job_;
    char requestText_[kTextSize] = {};
};

ResolverEndpoint* asResolver(NetEndpoint* ep) {
    return ep && ep->type == kNetEndpointResolver ? static_cast<ResolverEndpoint*>(ep) : nullptr;
}

LibStatus ResolverEndpoint::bind() {
    const NetExclusionScope inside(exclusion);
    if (state.load() != kNetStateIdle) return kNetErrState;
    if (kind != kNetworkTcpIp) return kNetErrOpen;  // no AppleTalk name service here
    state.store(kNetStateBound);
    setFlag(kNetFlagBound);
    return kLibErrNone;
}

LibStatus ResolverEndpoint::resolve(NetResolverRequest* request) {
    const NetExclusionScope inside(exclusion);
    if (state.load() != kNetStateBound) return kNetErrState;
    // A request for a name carries its address in the result field.
    if (request->hostText[0] != 0) NetAddr_Clear(&request->result);
    Queue_Enqueue(&requests_, &request->header.link);
    startNext();
    return kLibErrNone;
}

void ResolverEndpoint::startNext() {
    if (setFlag(kFlagInProgress)) return;
    while (state.load() == kNetStateBound) {
        NetResolverRequest* const next = reinterpret_cast<NetResolverRequest*>(Queue_Dequeue(&requests_));
        if (!next) break;
        current_ = next;
        setFlag(kFlagAwaitingFirst);
        if (begin(next)) return;  // the lookup thread finishes it
        finish();
    }
    clearFlag(kFlagInProgress);
}

bool ResolverEndpoint::begin(NetResolverRequest* request) {
    auto job = std::make_shared<Lookup>();
    if (request->hostText[0] != 0) {
        // Host text, then an optional port after ":", "," or a blank.
        const size_t length = strnlen(request->hostText, kTextSize - 1);
        std::memcpy(requestText_, request->hostText, length);
        requestText_[length] = 0;
        std::string_view hostPart;
        uint32_t port = 0;
        if (!splitHostText(std::string_view(requestText_, length), &hostPart, &port)) return false;  // no such port
        if (hostPart.empty()) return false;
        uint32_t host = 0;
        if (parseDotted(hostPart, &host)) {
            NetAddr_MakeIP(&request->result, portInNetworkOrder(port), host);
            return false;
        }
        if (namesNothing(hostPart)) return false;
        job->toAddress = true;
        job->name = std::string(hostPart);
        job->port = portInNetworkOrder(port);
    } else {
        if (NetAddr_GetFamily(&request->result) != kNetFamilyIP || NetAddr_IsEmpty(&request->result)) return false;
        job->toAddress = false;
        NetAddr_GetIP(&request->result, &job->port, &job->host);
    }
    // A slow name service keeps its threads (they are detached): beyond the bound a request
    // finishes empty instead of piling up another one.
    for (uint32_t running = gLookupsRunning.load();;) {
        if (running >= kMaxLookupThreads) return false;
        if (gLookupsRunning.compare_exchange_weak(running, running + 1)) break;
    }
    job->lookup = currentLookup();
    job->endpoint = this;
    job_ = job;
    try {
        std::thread(runLookup, job).detach();
    } catch (const std::system_error&) {
        // No thread: the lookup cannot start, so the request is finished empty.
        gLookupsRunning.fetch_sub(1);
        job_.reset();
        if (job->toAddress) NetAddr_Clear(&request->result);
        return false;
    }
    return true;
}

void ResolverEndpoint::runLookup(std::shared_ptr<Lookup> job) {
    if (job->toAddress) {
        job->hostCount = job->lookup.hostsForName(job->name, job->hosts, kMaxHosts);
        if (job->hostCount < 0) job->hostCount = 0;
        if (job->hostCount > kMaxHosts) job->hostCount = kMaxHosts;
    } else {
        job->named = job->lookup.nameForHost(job->host, &job->answerName);
    }
    ResolverEndpoint* ep;
    {
        const std::lock_guard<std::mutex> hold(job->guard);
        ep = job->endpoint;
        if (ep) {
            ep->hold();
            job->handingOver = true;
        }
    }
    if (ep) {
        Lib_EnterDeferred(false);
        {
            const NetExclusionScope inside(ep->exclusion);
            if (ep->job_.get() == job.get() && !ep->closed.load()) ep->complete(*job);
        }
        Lib_LeaveDeferred(false);
        ep->release();
        {
            const std::lock_guard<std::mutex> hold(job->guard);
            job->handingOver = false;
        }
        job->finished.notify_all();
    }
    gLookupsRunning.fetch_sub(1);
}

void ResolverEndpoint::complete(Lookup& job) {
    job_.reset();
    NetResolverRequest* const r = current_;
    if (r && job.toAddress) {
        // The first host answers; 0.0.0.0 only when it was asked for by its dotted form.
        if (job.hostCount > 0 && job.hosts[0] != 0) NetAddr_MakeIP(&r->result, job.port, job.hosts[0]);
    } else if (r && job.named) {
        std::string name = job.answerName;
        if (!name.empty() && name.back() == '.') name.pop_back();
        if (job.port != 0) name += ":" + std::to_string(portNumber(job.port));
        Str_CopyN(r->hostText, name.c_str(), kTextSize);
    }
    finish();
    clearFlag(kFlagInProgress);
    startNext();
}

void ResolverEndpoint::finish() {
    NetResolverRequest* const r = current_;
    current_ = nullptr;
    clearFlag(kFlagAwaitingFirst);
    if (!r) return;
    Queue_Enqueue(received, &r->header.link);
    report(kNetEventResolved);
    report(kNetEventRequestDone);
}

void ResolverEndpoint::unbind() {
    std::shared_ptr<Lookup> job;
    {
        const NetExclusionScope inside(exclusion);
        job = std::move(job_);
        state.store(kNetStateIdle);
        // Unanswered requests are the owner's buffers: they go back rather than being lost.
        if (current_) Queue_Enqueue(freeReceive, &current_->header.link);
        current_ = nullptr;
        Queue_MoveAll(freeReceive, &requests_);
        for (const uint32_t bit : {kNetFlagBound, kFlagInProgress, kFlagAwaitingFirst}) clearFlag(bit);
    }
    if (job) {
        std::unique_lock<std::mutex> hold(job->guard);
        job->endpoint = nullptr;
        // A thread handing over needs the exclusion; when the caller holds it, the thread will
        // find its answer unwanted and its hold keeps the endpoint alive meanwhile.
        if (!exclusion.heldByMe()) {
            const NetGlobalLockRelease released;
            job->finished.wait(hold, [&] { return !job->handingOver; });
        }
    }
    report(kNetEventReset);
}

}  // namespace

void NetEndpoint_SetNameLookup(const NetNameLookup& lookup) {
    const std::lock_guard<std::mutex> hold(gLookupGuard);
    gLookup = lookup;
}

uint32_t NetEndpoint_GetLookupsRunning() { return gLookupsRunning.load(); }

LibStatus NetAddr_FromNumericText(const char* text, NetworkAddress* address) {
    NetAddr_Clear(address);
    if (!text) return kNetErrNoAddress;
    const std::string_view whole(text, strnlen(text, kTextSize - 1));
    std::string_view hostPart;
    uint32_t port = 0;
    uint32_t host = 0;
    if (!splitHostText(whole, &hostPart, &port) || !parseDotted(hostPart, &host)) return kNetErrNoAddress;
    NetAddr_MakeIP(address, portInNetworkOrder(port), host);
    return kLibErrNone;
}

NetEndpoint* NetEndpoint_OpenResolver(uint16_t kind, void* ownerData, NetEndpointEventProc proc, LibQueue* results,
                                      LibQueue* freeQueue) {
    if (!results || !freeQueue) return nullptr;
    ResolverEndpoint* const ep = new (std::nothrow)
        ResolverEndpoint(kNetEndpointResolver, kind, ownerData, proc, nullptr, freeQueue, results, nullptr);
    if (ep) ep->open();
    return ep;
}

LibStatus NetEndpoint_BindResolver(NetEndpoint* endpoint) {
    ResolverEndpoint* const ep = asResolver(endpoint);
    return ep ? ep->bind() : kLibErrParam;
}

LibStatus NetEndpoint_Resolve(NetEndpoint* endpoint, NetResolverRequest* request) {
    ResolverEndpoint* const ep = asResolver(endpoint);
    if (!ep || !request) return kLibErrParam;
    return ep->resolve(request);
}

void NetEndpoint_UnbindResolver(NetEndpoint* endpoint) {
    if (ResolverEndpoint* const ep = asResolver(endpoint)) ep->unbind();
}

void NetEndpoint_CloseResolver(NetEndpoint* endpoint) {
    ResolverEndpoint* const ep = asResolver(endpoint);
    if (!ep) return;
    ep->unbind();
    ep->close();
}

LibStatus NetAddr_FromText(uint16_t kind, const char* text, NetworkAddress* address) {
    return NetAddr_FromTextWaiting(kind, text, address, kWaitSeconds);
}

LibStatus NetAddr_FromTextWaiting(uint16_t kind, const char* text, NetworkAddress* address, uint32_t seconds) {
    NetAddr_Clear(address);
    LibQueue results{}, spare{};
    NetEndpoint* const ep = NetEndpoint_OpenResolver(kind, nullptr, nullptr, &results, &spare);
    if (!ep) return kLibErrNoMemory;
    alignas(NetResolverRequest) unsigned char block[kNetResolverRequestSize] = {};
    NetResolverRequest* const request = reinterpret_cast<NetResolverRequest*>(block);
    NetAddr_Clear(&request->result);
    Str_CopyN(request->hostText, text ? text : "", kTextSize);
    LibStatus err = NetEndpoint_BindResolver(ep);
    if (err == kLibErrNone) err = NetEndpoint_Resolve(ep, request);
    if (err == kLibErrNone && NetBuffer_WaitFor(&results, seconds)) NetAddr_Copy(address, &request->result);
    NetEndpoint_CloseResolver(ep);
    if (err != kLibErrNone) return err;
    return NetAddr_IsEmpty(address) ? LibStatus(kNetErrNoAddress) : kLibErrNone;
}
