#pragma once
// The fixtures' own reader and writer of the tracker's attribute text ("VESKER SEARCH=HOST
// CXID=1000/1 $KIND=ZARNOK SORT='-$SCORE' "), written apart from the library's so that a fault
// shared with the code under test cannot hide. Checked against golden texts in its own tests.
#include <string>
#include <string_view>
#include <vector>

namespace netfake {

struct Entry {
    std::string key;
    char op = 0;            // 0 bare, '=' or a comparison ('<', '>', '!', '~', ':')
    std::string value;      // decoded (quotes removed, %XX expanded)
    bool hasValue = false;
};

using Message = std::vector<Entry>;

Message ParseMessage(std::string_view text);                 // one message; a bad piece is skipped
std::vector<Message> ParseLines(std::string_view text);      // cut at runs of CR/LF, empty ones dropped
std::string WriteMessage(const Message& m);                  // entries in order, each followed by one blank
std::string WriteLines(const std::vector<Message>& ms);      // joined by CR LF

bool SameKey(std::string_view a, std::string_view b);        // ASCII, without regard to case
const Entry* Find(const Message& m, std::string_view key);
Entry* Find(Message& m, std::string_view key);
std::string Get(const Message& m, std::string_view key, std::string_view fallback = "");
bool Has(const Message& m, std::string_view key);
void Set(Message& m, std::string_view key, std::string_view value, char op = '=');  // replaces or appends
void Remove(Message& m, std::string_view key);
Message Bare(std::string_view key, std::string_view value = {}, bool hasValue = false);

}  // namespace netfake
