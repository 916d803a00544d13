// The session's keys: the session key that seals every datagram between members, the key pair
// and check secret of each open, the link key a joiner and its host agree in the handshake, and
// which datagrams may be taken without the session key's seal.
//
// The host makes the session key. A joiner sends its public key in the join request, the host
// answers with its own; each side derives the same link key from its secret half and the other's
// public one. The host's accepting ready reply carries the session key XORed with a second key
// from the same exchange. Someone who sees the whole handshake but holds neither secret half
// cannot compute the link key, and someone who never saw it knows neither public key.
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "net/peer_admin_wire.h"
#include "net/peer_session_private.h"

static_assert(crypto_kx_PUBLICKEYBYTES == kNT_KeySize && crypto_kx_SECRETKEYBYTES == kNT_KeySize &&
              crypto_kx_SESSIONKEYBYTES == kNT_KeySize && uint32_t(kNT_PublicKeySize) == uint32_t(kNT_KeySize));

namespace {

std::atomic<bool> g_sealCheck{true};

bool cryptoReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool ownIs(const NT_SessionPrivate* s, uint16_t state) { return s->ownState && *s->ownState == state; }

}  // namespace

void NT_SetSealCheck(bool on) { g_sealCheck.store(on); }

const uint8_t* NT_SessionSealKey(const NT_SessionPrivate* s) { return s->hasSessionKey ? s->sessionKey : nullptr; }

void NT_MakeKeys(NT_SessionPrivate* s, bool withSessionKey) {
    cryptoReady();
    crypto_kx_keypair(s->publicKey, s->secretKey);
    randombytes_buf(s->checkKey, sizeof s->checkKey);
    s->hasLinkKey = 0;
    s->hasSessionKey = 0;
    if (withSessionKey) {
        randombytes_buf(s->sessionKey, sizeof s->sessionKey);
        s->hasSessionKey = 1;
    }
}

void NT_SetSessionKey(NT_SessionPrivate* s, const uint8_t* key) {
    std::memcpy(s->sessionKey, key, kNT_KeySize);
    s->hasSessionKey = 1;
}

void NT_WipeKeys(NT_SessionPrivate* s) {
    for (uint8_t* key : {s->sessionKey, s->secretKey, s->checkKey, s->linkKey, s->wrapKey})
        sodium_memzero(key, kNT_KeySize);
    s->hasSessionKey = s->hasLinkKey = 0;
}

bool NT_HostLinkKeys(const NT_SessionPrivate* s, const uint8_t* joinerKey, uint8_t* link, uint8_t* wrap) {
    if (!cryptoReady()) return false;
    // The joiner sends with its transmit key, which is the host's receive key: both seal with it.
    return crypto_kx_server_session_keys(link, wrap, s->publicKey, s->secretKey, joinerKey) == 0;
}

bool NT_JoinerLinkKeys(NT_SessionPrivate* s, const uint8_t* hostKey) {
    if (!cryptoReady()) return false;
    s->hasLinkKey = crypto_kx_client_session_keys(s->wrapKey, s->linkKey, s->publicKey, s->secretKey, hostKey) == 0;
    return s->hasLinkKey != 0;
}

void NT_WrapSessionKey(const uint8_t* key, const uint8_t* wrap, uint8_t* out) {
    for (uint32_t i = 0; i < kNT_KeySize; ++i) out[i] = uint8_t(key[i] ^ wrap[i]);
}

uint32_t NT_JoinCheck(const NT_SessionPrivate* s, const NetworkAddress* source, uint32_t joinerTime,
                      const uint8_t* joinerKey) {
    cryptoReady();
    uint16_t port = 0;
    uint32_t host = 0;
    NetAddr_GetIP(source, &port, &host);
    const uint32_t stamp = joinerTime & 0xFFFF;
    uint8_t input[8 + kNT_PublicKeySize];
    NT_Put32(input, host);
    NT_Put16(input + 4, port);
    NT_Put16(input + 6, uint16_t(stamp));
    std::memcpy(input + 8, joinerKey, kNT_PublicKeySize);
    uint8_t hash[16];
    crypto_generichash(hash, sizeof hash, input, sizeof input, s->checkKey, sizeof s->checkKey);
    return (stamp << 16) | NT_Get16(hash);
}

bool NT_JoinCheckValid(const NT_SessionPrivate* s, const NetworkAddress* source, uint32_t check,
                       const uint8_t* joinerKey) {
    return check == NT_JoinCheck(s, source, check >> 16, joinerKey);
}

bool NT_SealOpens(NT_SessionPrivate* s, const NetDatagramBuffer* b, uint16_t headerFlags) {
    if (!g_sealCheck.load(std::memory_order_relaxed)) return true;
    const uint16_t kind = headerFlags & kNT_FlagKindMask;
    const uint8_t destination = kind == kNT_Req || kind == kNT_Resp ? uint8_t(s->ownIndex) : uint8_t(kNT_AnyDestination);
    if (s->hasSessionKey && NT_SealValid(b, s->sessionKey, destination)) return true;

    // The handshake: the messages a joiner exchanges with its host before it holds the key.
    const uint32_t length = std::min(b->length, b->capacity);
    if (!(headerFlags & kNT_ClassAdmin) || (kind != kNT_Raw && kind != kNT_Pkt) ||
        length < kNT_HeaderSize + 4 + kNT_SealSize)
        return false;
    const uint8_t* payload = NetBuffer_Data(const_cast<NetDatagramBuffer*>(b)) + kNT_HeaderSize;
    const uint32_t payloadLength = length - kNT_HeaderSize - kNT_SealSize;
    switch (NT_Get16(payload)) {
        case kNT_JoinRequest: return kind == kNT_Raw;  // its handler asks nothing of a stranger
        case kNT_JoinReply: return kind == kNT_Raw && ownIs(s, kNT_Joining);
        case kNT_ReadyMessage: {
            // Only a ready with the check value this host gave that address for that public key
            // costs a key exchange; then it must be sealed with the link key of the exchange.
            if (payloadLength != kNT_ReadyLength || s->authority != s->ownIndex || !ownIs(s, kNT_Active)) return false;
            const uint8_t* joinerKey = payload + 8;
            if (!NT_JoinCheckValid(s, &b->address, NT_Get32(payload + 4), joinerKey)) return false;
            uint8_t link[kNT_KeySize], wrap[kNT_KeySize];
            const bool opens = NT_HostLinkKeys(s, joinerKey, link, wrap) && NT_SealValid(b, link, kNT_AnyDestination);
            sodium_memzero(link, sizeof link);
            sodium_memzero(wrap, sizeof wrap);
            return opens;
        }
        case kNT_ReadyReply:
            return s->hasLinkKey && ownIs(s, kNT_Ready) && NT_SealValid(b, s->linkKey, kNT_AnyDestination);
        default: return false;
    }
}
