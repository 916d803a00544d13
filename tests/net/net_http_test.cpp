// URL splitting and HTTP header reading against router-style replies, well and badly formed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/net_http.h"

namespace {

// One row of the table. base is null when the URL has to stand alone, and the three pieces count
// only when ok is 1.
struct SplitCase {
    const char* url;
    const char* base;
    int ok;
    const char* host;
    const char* port;
    const char* path;
};

class SplitUrl : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitUrl, GivesHostPortAndPath) {
    const SplitCase& c = GetParam();
    char host[kHttpPieceSize], port[kHttpPieceSize], path[kHttpPieceSize];
    ASSERT_EQ(Http_SplitUrl(c.url, c.base, host, port, path), c.ok);
    // For a refused URL only the return value is checked; what the buffers then hold is left open.
    if (!c.ok) return;
    EXPECT_STREQ(host, c.host);
    EXPECT_STREQ(port, c.port);
    EXPECT_STREQ(path, c.path);
}

constexpr const char* kRootBase = "http://192.168.1.1:5000/rootDesc.xml";

// A missing or empty port becomes 80 and a missing path "/", but a URL that ends right after the
// host, with no colon, slash or line end, is refused. A relative path replaces what follows the
// last slash of the base's path: "ctl/IPConn" against "/a/desc.xml" gives "/a/ctl/IPConn". A full
// URL ignores the base.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitUrl,
    ::testing::Values(
        SplitCase{"http://192.168.1.1:5000/rootDesc.xml", nullptr, 1, "192.168.1.1", "5000", "/rootDesc.xml"},
        SplitCase{"http://10.0.0.1/", nullptr, 1, "10.0.0.1", "80", "/"},
        SplitCase{"http://10.0.0.1:8080", nullptr, 1, "10.0.0.1", "8080", "/"},
        SplitCase{"http://10.0.0.1", nullptr, 0, "", "", ""},
        SplitCase{"http://:80/x", nullptr, 0, "", "", ""},
        SplitCase{"http://10.0.0.1:/x", nullptr, 1, "10.0.0.1", "80", "/x"},
        // A location header's value still carries its line end.
        SplitCase{"http://10.0.0.1:2869/desc.xml\r\nServer: x", nullptr, 1, "10.0.0.1", "2869", "/desc.xml"},
        SplitCase{"http://10.0.0.1\r\n", nullptr, 1, "10.0.0.1", "80", "/"},
        SplitCase{"/ctl/IPConn", kRootBase, 1, "192.168.1.1", "5000", "/ctl/IPConn"},
        SplitCase{"ctl/IPConn", kRootBase, 1, "192.168.1.1", "5000", "/ctl/IPConn"},
        SplitCase{"ctl/IPConn", "http://10.0.0.1/a/desc.xml", 1, "10.0.0.1", "80", "/a/ctl/IPConn"},
        SplitCase{"", kRootBase, 1, "192.168.1.1", "5000", "/"},
        SplitCase{"http://10.0.0.9:1/z", kRootBase, 1, "10.0.0.9", "1", "/z"},
        SplitCase{"/ctl/IPConn", nullptr, 0, "", "", ""},
        SplitCase{"/ctl/IPConn", "", 0, "", "", ""},
        SplitCase{"/ctl/IPConn", "http://10.0.0.1", 0, "", "", ""},  // a base that does not split
        SplitCase{"ctl/IPConn", "http://10.0.0.1:80", 0, "", "", ""},  // no base path to resolve against
        SplitCase{"ctl", "/only/a/path", 0, "", "", ""}));

// Each piece has its own buffer with room for 255 characters and the terminator. Longer pieces are
// cut without failing the call, and a cut host must not shift where the port and path begin.
TEST(SplitUrlLimits, CutsEveryPieceAt255Characters) {
    const std::string longHost(400, 'h'), longPort(300, '9'), longDir(200, 'd'), longRel(200, 'r');
    const std::string url = "http://" + longHost + ":" + longPort + "/" + std::string(500, 'p');
    char host[kHttpPieceSize], port[kHttpPieceSize], path[kHttpPieceSize];
    ASSERT_EQ(Http_SplitUrl(url.c_str(), nullptr, host, port, path), 1);
    EXPECT_EQ(std::string(host), std::string(255, 'h'));
    EXPECT_EQ(std::string(port), std::string(255, '9'));
    // The leading slash counts towards the 255, which leaves 254 of the 500 letters.
    EXPECT_EQ(std::string(path), "/" + std::string(254, 'p'));
    const std::string base = "http://h/" + longDir + "/x";
    ASSERT_EQ(Http_SplitUrl(longRel.c_str(), base.c_str(), host, port, path), 1);
    // The joined path would be 1 + 200 + 1 + 200 = 402 characters. The cut is made after joining,
    // so the directory stays whole and 53 letters of the relative part remain.
    EXPECT_EQ(std::string(path), ("/" + longDir + "/" + longRel).substr(0, 255));
}

struct StatusCase {
    const char* text;
    uint32_t code;
};

class StatusCode : public ::testing::TestWithParam<StatusCase> {};

// The table includes replies that break off early, so reading has to stop at the end of the text
// as well as at the line end.
TEST_P(StatusCode, ReadsTheFirstLine) { EXPECT_EQ(Http_GetStatusCode(GetParam().text), GetParam().code); }

// The code has to follow the protocol word on the same line, after one or more blanks: a number on
// the next line or behind another word does not count. A number too large for 32 bits gives
// kHttpNoStatus instead of wrapping round to some other code.
INSTANTIATE_TEST_SUITE_P(Cases, StatusCode,
                         ::testing::Values(StatusCase{"HTTP/1.1 200 OK\r\n\r\n", 200},
                                           StatusCase{"HTTP/1.0   404 Not Found\r\n", 404},
                                           StatusCase{"HTTP/1.1 500", 500},
                                           StatusCase{"HTTP/1.1", kHttpNoStatus},
                                           StatusCase{"HTTP/1.1\r\nContent-Length: 12\r\n\r\n", kHttpNoStatus},
                                           StatusCase{"HTTP/1.1 OK 200\r\n", kHttpNoStatus},
                                           StatusCase{"HTTP/1.1 \r\n200", kHttpNoStatus},
                                           StatusCase{"HTTP/1.1 99999999999\r\n", kHttpNoStatus},
                                           StatusCase{"", kHttpNoStatus}));

// One row of the table; value is the empty string when the field is not found.
struct HeaderCase {
    const char* text;
    const char* name;
    int found;
    const char* value;
};

class GetHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(GetHeader, FindsTheFieldValue) {
    const HeaderCase& c = GetParam();
    char out[kHttpPieceSize];
    // The buffer is filled with 'x' and no terminator, so the comparison below shows that a miss
    // writes an empty string too.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(Http_GetHeader(c.text, c.name, out), c.found);
    EXPECT_STREQ(out, c.value);
}

// Each line has its use: upper-case names, a value in quotes, a tab before a value, a line without
// a colon, a repeated field, a value that is a single quote mark, and a look-alike field after the
// blank line that ends the headers.
constexpr const char* kReply =
    "HTTP/1.1 200 OK\r\n"
    "CACHE-CONTROL: max-age=120\r\n"
    "LOCATION: \"http://192.168.1.1:5000/rootDesc.xml\"\r\n"
    "Server:\t Linux UPnP/1.0\r\n"
    "no colon here\r\n"
    "ST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n"
    "St: second\r\n"
    "Quote: \"\r\n"
    "\r\n"
    "Body: not a header\r\n";

// Names match whole and in either case, so "Loc" does not find LOCATION, and of two ST fields the
// first wins. A pair of quotes round a value is removed, but a lone one stays. A line counts only
// when it is ended by CR LF, so a value cut off by the end of the reply is not returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetHeader,
    ::testing::Values(HeaderCase{kReply, "Location", 1, "http://192.168.1.1:5000/rootDesc.xml"},
                      HeaderCase{kReply, "Loc", 0, ""},
                      HeaderCase{kReply, "server", 1, "Linux UPnP/1.0"},
                      HeaderCase{kReply, "st", 1, "urn:schemas-upnp-org:service:WANIPConnection:1"},
                      HeaderCase{kReply, "quote", 1, "\""},
                      HeaderCase{kReply, "Body", 0, ""},
                      HeaderCase{kReply, "HTTP/1.1 200 OK", 0, ""},
                      // Truncated replies: no first line end, no end of the last line.
                      HeaderCase{"HTTP/1.1 200 OK", "Location", 0, ""},
                      HeaderCase{"HTTP/1.1 200 OK\r\nLocation: http://x/", "Location", 0, ""},
                      HeaderCase{"HTTP/1.1 200 OK\nLocation: a\n\n", "Location", 0, ""},
                      HeaderCase{"", "Location", 0, ""}));

// A value longer than the buffer is still reported as found; its first 255 characters are kept,
// followed by the terminator.
TEST(GetHeaderLimits, CutsTheValueAt255Characters) {
    const std::string text = "HTTP/1.1 200 OK\r\nX: " + std::string(1000, 'v') + "\r\n\r\n";
    char out[kHttpPieceSize];
    ASSERT_EQ(Http_GetHeader(text.c_str(), "x", out), 1);
    EXPECT_EQ(std::string(out), std::string(255, 'v'));
}

}  // namespace
