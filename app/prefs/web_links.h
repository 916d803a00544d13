#pragma once
// Web addresses the menus open. The defaults lie under a reserved domain and name no real site;
// whoever ships the game sets its own.
#include <string>

namespace prefs {

struct WebLinkSettings {
    // Opened by a web-link button whose caption is not itself an address.
    std::string makerWebSite = "https://www.example.com/zarnok-prime/";
    // The download page of a newer version, until the tracker names one.
    std::string defaultDownloadPage = "https://www.example.com/zarnok-prime/download/";
};

}  // namespace prefs
