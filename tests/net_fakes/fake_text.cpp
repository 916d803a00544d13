/*
 * Reads attribute text into ordered entries and writes entries back in one canonical form. The
 * parser skips what cannot start a key, splits off operator and value, and decodes percent
 * escapes; the writer picks the lightest quoting that the parser will read back. Lookups ignore
 * ASCII case and return the first match, so order and duplicates in a message matter. The
 * functions share no state, and a pointer from Find is good only until the message's vector is
 * changed.
 */
#include "fake_text.h"

#include <cctype>

namespace netfake {
namespace {

bool IsNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$'; }
bool IsOp(unsigned char c) { return c == '=' || c == '<' || c == '>' || c == '!' || c == '~' || c == ':'; }
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Both quote characters are listed here, but WriteMessage tracks them separately, as one kind
// alone can be handled by quoting with the other.
bool NeedsEscape(unsigned char c) { return c < 32 || c == '"' || c == '%' || c == '&' || c == '\'' || c >= 127; }

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string Decode(std::string_view v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // A percent sign without two hex digits after it stays literal, so "50%" survives while
        // "a%20b" becomes "a b".
        if (v[i] == '%' && i + 2 < v.size() && Hex(v[i + 1]) >= 0 && Hex(v[i + 2]) >= 0) {
            const int b = Hex(v[i + 1]) * 16 + Hex(v[i + 2]);
            // An encoded zero byte turns into a blank, so decoding %00 adds no NUL to the value.
            out.push_back(b == 0 ? ' ' : char(b));
            i += 2;
        } else {
            out.push_back(v[i]);
        }
    }
    return out;
}

}  // namespace

Message ParseMessage(std::string_view t) {
    Message m;
    size_t i = 0;
    const size_t n = t.size();
    while (i < n) {
        while (i < n && !IsNameChar(uint8_t(t[i]))) ++i;
        if (i >= n) break;
        Entry e;
        const size_t keyStart = i;
        while (i < n && IsNameChar(uint8_t(t[i]))) ++i;
        e.key.assign(t.substr(keyStart, i - keyStart));
        // A second index looks ahead over blanks: "KEY = x" is still an assignment, while for a
        // bare word `i` stays at the end of the key.
        size_t j = i;
        while (j < n && IsBlank(uint8_t(t[j]))) ++j;
        if (j < n && IsOp(uint8_t(t[j]))) {
            // Only the first operator character is kept, so ">1" and ">=1" both give '>' with
            // value 1. An unquoted value therefore cannot begin with an operator character.
            e.op = t[j++];
            while (j < n && (t[j] == '=' || IsOp(uint8_t(t[j])))) ++j;  // ">=" is written for '>'
            while (j < n && IsBlank(uint8_t(t[j]))) ++j;
            e.hasValue = true;
            if (j < n && (t[j] == '"' || t[j] == '\'' || t[j] == '`')) {
                const char q = t[j++];
                // The value ends only at the same quote character that opened it; without one it
                // runs to the end of the text.
                const size_t vs = j;
                while (j < n && t[j] != q) ++j;
                e.value = Decode(t.substr(vs, j - vs));
                if (j < n) ++j;
            } else {
                const size_t vs = j;
                while (j < n && !IsBlank(uint8_t(t[j]))) ++j;
                e.value = Decode(t.substr(vs, j - vs));
            }
            i = j;
        }
        m.push_back(std::move(e));
    }
    return m;
}

std::vector<Message> ParseLines(std::string_view t) {
    std::vector<Message> out;
    size_t start = 0;
    while (start < t.size()) {
        size_t end = start;
        while (end < t.size() && t[end] != '\r' && t[end] != '\n') ++end;
        // Lines are cut before quotes are looked at, so a raw line break ends a message even
        // inside a quoted value. A line of blanks parses to nothing and is dropped.
        Message m = ParseMessage(t.substr(start, end - start));
        if (!m.empty()) out.push_back(std::move(m));
        while (end < t.size() && (t[end] == '\r' || t[end] == '\n')) ++end;
        start = end;
    }
    return out;
}

std::string WriteMessage(const Message& m) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const Entry& e : m) {
        out += e.key;
        if (e.op != 0 && e.op != '=') out.push_back(e.op);
        // An empty assignment is written as a bare word. "KEY= NEXT" would be read back with NEXT
        // as the value of KEY, because blanks after an operator are skipped.
        if ((e.op == 0 || e.op == '=') && (!e.hasValue || e.value.empty())) {
            out.push_back(' ');
            continue;
        }
        out.push_back('=');
        const std::string& v = e.value;
        bool name = !v.empty(), esc = false, dq = false, sq = false;
        // Digits followed by one final percent sign, such as 50%, go out without quotes or
        // escapes.
        bool numPercent = v.size() >= 2 && v.back() == '%';
        for (size_t i = 0; i < v.size(); ++i) {
            const unsigned char c = uint8_t(v[i]);
            if (!(std::isalnum(c) || c == '_')) name = false;
            if (c == '"') dq = true;
            else if (c == '\'') sq = true;
            else if (NeedsEscape(c)) esc = true;
            if (i + 1 < v.size() && !std::isdigit(c)) numPercent = false;
        }
        // Reached only with a comparison operator; the explicit quotes keep the next key from
        // being taken as the value.
        if (v.empty()) {
            out += "''";
        } else if (name || numPercent) {
            out += v;
        } else if (!esc && !dq) {
            out += '"' + v + '"';
        } else if (!esc && !sq) {
            out += '\'' + v + '\'';
        } else {
            out.push_back('"');
            bool encoded = false;
            for (size_t i = 0; i < v.size(); ++i) {
                const unsigned char c = uint8_t(v[i]);
                // A last percent sign may stay bare only if nothing was encoded before it: "a b%"
                // keeps it, "a&b%" becomes "a%26b%25".
                const bool finalPercent = c == '%' && i + 1 == v.size() && !encoded;
                if (NeedsEscape(c) && !finalPercent) {
                    out.push_back('%');
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
                    encoded = true;
                } else {
                    out.push_back(char(c));
                }
            }
            out.push_back('"');
        }
        out.push_back(' ');
    }
    return out;
}

std::string WriteLines(const std::vector<Message>& ms) {
    std::string out;
    for (size_t i = 0; i < ms.size(); ++i) {
        if (i) out += "\r\n";
        out += WriteMessage(ms[i]);
    }
    return out;
}

bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
    return true;
}

const Entry* Find(const Message& m, std::string_view key) {
    for (const Entry& e : m)
        if (SameKey(e.key, key)) return &e;
    return nullptr;
}

Entry* Find(Message& m, std::string_view key) {
    for (Entry& e : m)
        if (SameKey(e.key, key)) return &e;
    return nullptr;
}

std::string Get(const Message& m, std::string_view key, std::string_view fallback) {
    const Entry* e = Find(m, key);
    return e ? e->value : std::string(fallback);
}

bool Has(const Message& m, std::string_view key) { return Find(m, key) != nullptr; }

void Set(Message& m, std::string_view key, std::string_view value, char op) {
    // Only the first entry with this key is changed and it keeps its place and spelling; Remove,
    // in contrast, erases every match.
    if (Entry* e = Find(m, key)) {
        e->op = op;
        e->value.assign(value);
        e->hasValue = true;
        return;
    }
    m.push_back(Entry{std::string(key), op, std::string(value), true});
}

void Remove(Message& m, std::string_view key) {
    for (auto it = m.begin(); it != m.end();)
        it = SameKey(it->key, key) ? m.erase(it) : it + 1;
}

Message Bare(std::string_view key, std::string_view value, bool hasValue) {
    Message m;
    m.push_back(Entry{std::string(key), char(hasValue ? '=' : 0), std::string(value), hasValue});
    return m;
}

}  // namespace netfake
