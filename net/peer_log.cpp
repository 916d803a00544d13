/*
 * Turns one session's live state into text while the session lock is held. NT_SessionWriteLog
 * builds a LineWriter over the caller's buffer and passes it down: sessionPart first, then
 * memberPart for the slots asked for; both hand their queues to dumpQueue, which hands single
 * datagrams to dumpBuffer. The writer alone keeps account of the space left, so the other
 * functions simply go on writing and test full() only where that saves work. Dumping changes the
 * session for a while: queues are emptied into a scratch queue and refilled, and sent datagrams
 * are unscrambled in place and scrambled again.
 */
#include "net/peer_log.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "lib/core/lib_string.h"
#include "net/net_address.h"

// The length is fixed, so the log tells whether a password is set but not how long it is.
const char* const kNT_LogPasswordPlaceholder = "********";

namespace {

// Writes whole lines into the caller's buffer until it is full; once full it stays full.
class LineWriter {
public:
    LineWriter(char* buffer, size_t size) : buffer_(buffer), size_(size) {
        if (size_ > 0) buffer_[0] = 0;
        // The shortest line takes one character, CR, LF and the closing NUL, four bytes in all, so
        // three or fewer hold nothing.
        full_ = size_ <= 3;
    }
    bool full() const { return full_; }
    void line(const std::string& text) {
        if (full_) return;
        const size_t remaining = size_ - used_;
        if (remaining <= 3) {
            full_ = true;
            return;
        }
        if (text.empty()) return;
        // Text longer than the space left is cut. With size_ 100 and used_ 90, ten bytes remain:
        // seven characters are copied, and CR, LF and NUL take bytes 97, 98 and 99.
        const size_t n = std::min(text.size(), remaining - 3);
        std::memcpy(buffer_ + used_, text.data(), n);
        used_ += n;
        buffer_[used_++] = '\r';
        buffer_[used_++] = '\n';
        // The NUL is not counted in used_, so the next line overwrites it and the text stays
        // terminated after each call.
        buffer_[used_] = 0;
        // Set at once rather than on the next call, so that loops testing full() stop without
        // building another line.
        if (size_ - used_ <= 3) full_ = true;
    }
    // line() drops an empty text, so the separator line has to carry a space.
    void blank() { line(" "); }

private:
    char* buffer_;
    size_t size_;
    size_t used_ = 0;
    bool full_;
};

std::string dec(uint32_t v) {
    // The largest value, 4294967295, has ten digits, which leaves room for the NUL.
    char text[12];
    return Str_FromUnsigned(text, v);
}

std::string hex(uint32_t v) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s = "0x";
    // Runs from the top four bits down and keeps leading zeros, so 0x1F is written as 0x0000001F.
    for (int shift = 28; shift >= 0; shift -= 4) s += kDigits[(v >> shift) & 15];
    return s;
}

std::string addressText(const NetworkAddress* a) {
    char text[kNetAddressTextSize];
    return NetAddr_ToText(a, text);
}

// Chooses the wording of a datagram's head line. Sent also says that the bytes lie scrambled and
// must be decoded for the dump.
enum class Form { Sent, Received, Queued };

void statsLines(LineWriter& w, NT_Stats* stats, uint32_t now) {
    NT_LinkStats ls;
    NT_StatsToLinkStats(stats, now, &ls);
    w.line("  Link Layer  : min=" + dec(ls.link[0]) + ", avg=" + dec(ls.link[1]) + ", p80=" + dec(ls.link[2]) +
           ", max=" + dec(ls.link[3]));
    w.line("  Transaction : min=" + dec(ls.transaction[0]) + ", avg=" + dec(ls.transaction[1]) +
           ", p80=" + dec(ls.transaction[2]) + ", max=" + dec(ls.transaction[3]));
    // Datagrams stand before the slash and bytes after it; err is the sum of lost and errors.
    w.line("  Bandwidth   : snd=" + dec(ls.sentDatagrams.last60s) + "/" + dec(ls.sentBytes.last60s) +
           ", rcv=" + dec(ls.recvDatagrams.last60s) + "/" + dec(ls.recvBytes.last60s) +
           ", try=" + dec(ls.resends.last60s) + ", err=" + dec(ls.lost.last60s + ls.errors.last60s));
}

void dumpBuffer(LineWriter& w, NetDatagramBuffer* buffer, Form form) {
    static const NT_BufferInfo kNone{};
    const NT_BufferInfo* info = NT_GetBufferInfo(buffer);
    // A buffer without a record is described from zeros: it shows as raw, with id 0 and its
    // address in place of a member.
    if (!info) info = &kNone;
    // Clamped so that a length beyond the capacity cannot lead the dump past the data area.
    const uint32_t length = std::min(buffer->length, buffer->capacity);
    std::string head = form == Form::Sent ? "    Send " : form == Form::Received ? "    Recv " : "    Queue ";
    head += dec(length);
    head += form == Form::Sent ? " bytes to" : form == Form::Received ? " bytes from" : " bytes for";
    // The other side is named by member number, by destination mask or by both, as in "member
    // 3/0x00000005". The address is used only when neither is there.
    const bool memberKnown = (info->state & kNT_BufferSenderKnown) != 0;
    if (memberKnown) head += " member " + dec(info->member);
    if (info->destinationMask != 0) head += (memberKnown ? "/" : " members") + hex(info->destinationMask);
    if (!memberKnown && info->destinationMask == 0) head += " " + addressText(&buffer->address);
    static const char* const kKinds[] = {" - Raw ", " - Pkt ", " - Req ", " - Resp "};
    const uint16_t kind = info->flags & kNT_FlagKindMask;
    // A kind above kNT_Resp is shown with the first entry.
    head += kKinds[kind <= kNT_Resp ? kind : 0];
    head += dec(info->id);
    if (info->flags & kNT_ClassAdmin) head += " (ADMIN)";
    head += ", Time=" + hex(info->word);
    if (info->sendTime != 0 && info->sendTime != info->word) {
        head += ", Retry=" + hex(info->sendTime);
        if (info->retries != 0) head += " (" + dec(info->retries) + " times)";
    }
    w.line(head);

    uint8_t* bytes = NetBuffer_Data(buffer);
    // NT_Scramble gets the length as 16 bits, so a length above kNT_LengthMask is dumped as it
    // lies.
    const bool decode = form == Form::Sent && length <= kNT_LengthMask;
    if (decode) NT_Scramble(bytes, uint16_t(length), false);
    char hexPart[kHexDumpHexSize];
    char textPart[kHexDumpTextSize];
    // Str_HexDumpLine returns the offset of the next line, which drives the loop; a full text ends
    // it early.
    for (size_t offset = 0; offset < length && !w.full();) {
        offset = Str_HexDumpLine(bytes, length, offset, hexPart, textPart);
        w.line(std::string("    | ") + hexPart + "| " + textPart);
    }
    // The buffer stays with the session after the dump, so its bytes must be put back exactly as
    // they were, under the same condition and length.
    if (decode) NT_Scramble(bytes, uint16_t(length), true);
    w.blank();
}

// The queue is moved aside and back, so its order is kept whatever fits into the text.
void dumpQueue(LineWriter& w, NT_SessionPrivate* s, LibQueue* queue, const char* name, Form form) {
    const uint32_t count = Queue_Count(queue);
    w.line(std::string("  --- Queue: ") + name + ", Count: " + dec(count));
    if (count == 0) return;
    w.blank();
    LibQueue* aside = &s->scratch[0];
    Queue_MoveAll(aside, queue);
    while (LibQueueElement* e = Queue_Dequeue(aside)) {
        auto* buffer = NetBuffer_AsDatagram(reinterpret_cast<NetBuffer*>(e));
        // When the text is full the loop still runs to the end: stopping would strand the rest in
        // scratch, where a session reset drains them into the pool.
        if (!w.full()) dumpBuffer(w, buffer, form);
        Queue_Enqueue(queue, e);
    }
    w.line("  ---  End Queue");
    w.blank();
}

void sessionPart(LineWriter& w, NT_SessionPrivate* s, uint32_t now) {
    w.line("*** Start Session Log ***");
    w.line(std::string("  Kind='") + s->kind + "'  Pass='" + (s->password[0] ? kNT_LogPasswordPlaceholder : "") + "'");
    w.line("  Members=" + dec(s->memberCount) + "/" + dec(s->slots) + ", Self=" + dec(s->ownIndex) +
           ", Auth=" + dec(s->authority));
    w.line("  Valid=" + hex(s->validMask) + ", Active=" + hex(s->activeMask) + ", Recent=" + hex(s->recentMask));
    // ownState is null while there is no member table, and that is shown as inactive.
    w.line(std::string("  State=") + NT_StateName(s->ownState ? *s->ownState : uint16_t(kNT_Inactive)) + ", Flags=" +
           hex(s->flags) + ", Time=" + hex(now));
    if (Lib_TestBit(&s->flags, kNT_FlagDelivering))
        w.line("  Event=" + dec(s->eventCode) + "  Member=" + dec(s->eventMember) + "  Joins=" + hex(s->joinsPending) +
               "  Leaves=" + hex(s->leavesPending));
    w.line("  Last Sent Packet ID=" + dec(s->lastSentPacketId) + ", Current Request Member=" +
           dec(s->currentRequestMember));
    statsLines(w, &s->stats, now);
    const uint32_t* t = s->tolerance.value;
    // The stl figure is fixed text; the others come from the session's tolerance table.
    w.line("  Tolerance   : pkt=" + dec(t[kNT_TolPkt]) + "+" + dec(t[kNT_TolPktExtra]) + ", blg=" + dec(t[kNT_TolBlg]) +
           ", stl=1000, tmt=" + dec(t[kNT_TolTmt]));
    w.line("                lcy=" + dec(t[kNT_TolLcy]) + "-" + dec(t[kNT_TolLcyMax]) + ", flr=" + dec(t[kNT_TolFlr]) +
           ", err=" + dec(t[kNT_TolErr]));
    w.blank();
    // The request is described only while its taken flag is set, since the pointer alone does not
    // show that.
    if (s->currentRequest && Lib_TestBit(&s->flags, kNT_FlagRequestTaken)) {
        dumpBuffer(w, s->currentRequest, Form::Queued);
        w.blank();
    }
    dumpQueue(w, s, &s->incomingPackets, "Incoming Packets", Form::Received);
    dumpQueue(w, s, &s->incomingRequests, "Incoming Requests", Form::Received);
    dumpQueue(w, s, &s->incomingResponses, "Incoming Responses", Form::Received);
    dumpQueue(w, s, &s->incomingRaw, "Incoming Raw Packets", Form::Received);
    // The only session queue dumped as Sent, so its datagrams are decoded on the way.
    dumpQueue(w, s, &s->sendReturn, "Pending Sends", Form::Sent);
    dumpQueue(w, s, &s->received, "Pending Recvs", Form::Received);
    w.line("***  End Session Log  ***");
    w.blank();
}

void memberPart(LineWriter& w, NT_SessionPrivate* s, uint16_t i, uint32_t now) {
    NT_Member* m = &s->members[i];
    const bool self = i == s->ownIndex;
    const bool valid = Lib_TestBit(&s->validMask, i) != 0;
    const NT_MemberChange& change = s->changes[i];
    std::string title = "*** Start Member #" + dec(i);
    if (self) title += " (SELF)";
    if (!valid) title += " (INACTIVE)";
    // A non-zero start marks a pending change. An empty address in it means the member is to go, a
    // filled one that it is to come in.
    if (!self && change.start != 0) title += NetAddr_IsEmpty(&change.address) ? " (CHANGE:REMOVE)" : " (CHANGE:INSERT)";
    w.line(title + " ***");
    if (valid) w.line("  Addr=" + addressText(&m->address));
    std::string state = std::string("  State=") + NT_StateName(m->state);
    if (!self) state += ",  Heartbeat=" + hex(m->nextHeartbeat) + ",  Changes=" + hex(change.pending);
    w.line(state);
    // This side exchanges nothing with itself, so its own slot has no ids, statistics or tolerance
    // to show.
    if (!self) {
        w.line("  Last Recv Packet ID=" + dec(m->lastRecvPacketId));
        w.line("  Last Sent Request ID=" + dec(m->lastSentRequestId) + ",  Last Recv Response ID=" +
               dec(m->lastRecvResponseId));
        w.line("  Last Recv Request ID=" + dec(m->lastRecvRequestId) + ",  Last Acked Response ID=" +
               dec(m->ackedResponseId));
        statsLines(w, &m->stats, now);
        const uint16_t* p = m->tolerance;
        // The stall figure is read from this side's own record, not from member i, and is 0 when
        // ownIndex lies outside the table.
        const uint16_t ownStall = s->ownIndex < s->slots ? s->members[s->ownIndex].tolerance[kNT_ReasonStl] : 0;
        w.line("  Tolerance: blg=" + dec(p[kNT_ReasonBlg]) + "%, tmt=" + dec(p[kNT_ReasonTmt]) + "%, stl=" +
               dec(ownStall) + "%, lcy=" + dec(p[kNT_ReasonLcy]) + "%, flr=" + dec(p[kNT_ReasonFlr]) + "%, err=" +
               dec(p[kNT_ReasonErr]) + "%");
    }
    w.blank();
    if (!self) {
        dumpQueue(w, s, &m->incomingRequests, "Incoming Requests", Form::Received);
        dumpQueue(w, s, &m->incomingResponses, "Incoming Responses", Form::Received);
    }
    dumpQueue(w, s, &m->outgoingRequests, "Outgoing Requests", Form::Sent);
    if (!self) dumpQueue(w, s, &m->outgoingResponses, "Outgoing Response", Form::Sent);
    w.line("***  End Member #" + dec(i) + "  ***");
    w.blank();
}

}  // namespace

void NT_SessionWriteLog(NT_SessionPrivate* session, uint32_t memberMask, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    LineWriter w(buffer, size);
    NT_SessionLock(session);
    // Read once, so that every part of the text refers to the same moment.
    const uint32_t now = NT_SessionTime(session);
    sessionPart(w, session, now);
    // NT_FreeMembers leaves slots as it was, so the table pointer must be tested too.
    for (uint16_t i = 0; i < session->slots && i < kNT_MaxMembers && session->members && !w.full(); ++i)
        if (memberMask & (1u << i)) memberPart(w, session, i, now);
    NT_SessionUnlock(session);
}

void NT_SessionWriteExtraLog(NT_SessionPrivate*, char* buffer, size_t size) {
    // The session is not read, so no lock is needed.
    if (buffer && size > 0) buffer[0] = 0;
}
