#include "net/URLParse.h"
#include "tests/net/UrlReproduction.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Parts {
    std::string scheme, user, password, host, portPart, path, fileName, parameters, query, fragment;
    bool operator==(const Parts&) const = default;
};

Parts Parse(const std::string& url) {
    Parts p;
    ParseURL(url, p.scheme, p.user, p.password, p.host, p.portPart, p.path, p.fileName,
             p.parameters, p.query, p.fragment);
    return p;
}

void PrintTo(const Parts& p, std::ostream* os) {
    *os << "{" << p.scheme << "|" << p.user << "|" << p.password << "|" << p.host << "|"
        << p.portPart << "|" << p.path << "|" << p.fileName << "|" << p.parameters << "|" << p.query
        << "|" << p.fragment << "}";
}

// The parser as first written, cutting copies of the URL apart: the model
// that the parser, which works on views and reuses its outputs' memory,
// must agree with on every URL.
std::string CutAt(std::string& w, char c, bool keep) {
    const size_t at = w.find(c);
    if (at == std::string::npos)
        return std::string();
    std::string piece = w.substr(keep ? at : at + 1);
    w.erase(at);
    return piece;
}

Parts ModelParse(std::string w) {
    Parts p;
    const auto isSchemeChar = [](char c) {
        return c == '+' || c == '-' || c == '.' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    p.fragment = CutAt(w, '#', true);
    p.scheme = "http:";
    size_t end = 0;
    while (end < w.size() && isSchemeChar(w[end]))
        ++end;
    if (end + 1 < w.size() && w[end] == ':' && w[end + 1] == '/') {
        p.scheme = w.substr(0, end + 1);
        w.erase(0, end + 1);
    }
    std::string netLocation;
    if (w.compare(0, 2, "//") == 0) {
        const size_t slash = w.find('/', 2);
        netLocation = w.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        w.erase(0, slash == std::string::npos ? w.size() : slash);
    } else if (const size_t slash = w.find('/'); slash == std::string::npos) {
        netLocation = w;
        w.clear();
    } else if (slash > 0) {
        netLocation = w.substr(0, slash);
        w.erase(0, slash);
    }
    p.query = CutAt(w, '?', true);
    p.parameters = CutAt(w, ';', true);
    if (!w.empty() && w.find('.') != std::string::npos) {
        const size_t slash = w.rfind('/');
        const size_t cut = slash == std::string::npos ? 0 : slash + 1;
        p.fileName = w.substr(cut);
        w.erase(cut);
    }
    p.path = w.empty() ? "/" : w;
    if (!netLocation.empty()) {
        const size_t at = netLocation.find('@');
        if (at != std::string::npos) {
            p.user = netLocation.substr(0, at);
            netLocation.erase(0, at + 1);
        }
        p.password = CutAt(p.user, ':', false);
        p.portPart = CutAt(netLocation, ':', true);
        p.host = netLocation;
    }
    return p;
}

} // namespace

TEST(URLParse, SplitsUrlsIntoTheirTenParts) {
    struct Row {
        std::string url;
        Parts parts;
    };
    // scheme, user, password, host, port part, path, file name, parameters, query, fragment
    const std::vector<Row> rows = {
        { "http://host/wallpapers/get/id/200/resolution/1024x768",
          { "http:", "", "", "host", "", "/wallpapers/get/id/200/resolution/1024x768", "", "", "",
            "" } },
        { "HTTP://host:8080/dir/page.htm;type=a?x=1#top",
          { "HTTP:", "", "", "host", ":8080", "/dir/", "page.htm", ";type=a", "?x=1", "#top" } },
        { "http://joe:secret@host/",
          { "http:", "joe", "secret", "host", "", "/", "", "", "", "" } },
        { "http://joe@host:81/", { "http:", "joe", "", "host", ":81", "/", "", "", "", "" } },
        { "http://host:81/", { "http:", "", "", "host", ":81", "/", "", "", "", "" } },
        { "http://joe:se@cret@host/",
          { "http:", "joe", "se", "cret@host", "", "/", "", "", "", "" } },
        { "host/a.b/c", { "http:", "", "", "host", "", "/a.b/", "c", "", "", "" } },
        { "pop3://host/", { "http:", "", "", "pop3", ":", "//host/", "", "", "", "" } },
        { "imap2://host/", { "http:", "", "", "imap2", ":", "//host/", "", "", "", "" } },
        { "whois++://h/", { "whois++:", "", "", "h", "", "/", "", "", "", "" } },
        { "//host", { "http:", "", "", "host", "", "/", "", "", "", "" } },
        { "/dir/x.htm", { "http:", "", "", "", "", "/dir/", "x.htm", "", "", "" } },
        { "", { "http:", "", "", "", "", "/", "", "", "", "" } },
        { "http://host?x=1", { "http:", "", "", "host?x=1", "", "/", "", "", "", "" } },
        { "http://host#f", { "http:", "", "", "host", "", "/", "", "", "", "#f" } },
        { "http:/x", { "http:", "", "", "", "", "/x", "", "", "", "" } },
        { "http://host/a?b;c", { "http:", "", "", "host", "", "/a", "", "", "?b;c", "" } },
        { "http://host/a;p?q", { "http:", "", "", "host", "", "/a", "", ";p", "?q", "" } },
        { ":/x", { ":", "", "", "", "", "/x", "", "", "", "" } },
        { "http:x", { "http:", "", "", "http", ":x", "/", "", "", "", "" } },
        { "http://host/a#b?c", { "http:", "", "", "host", "", "/a", "", "", "", "#b?c" } },
        { "http://host/a.b?c.d", { "http:", "", "", "host", "", "/", "a.b", "", "?c.d", "" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(Parse(row.url), row.parts);
    }
}

TEST(URLParse, MapsSchemesToDefaultPortsWithoutRegardToCase) {
    EXPECT_EQ(DefaultPort(""), "80");
    EXPECT_EQ(DefaultPort("HTTP:"), "80");
    EXPECT_EQ(DefaultPort("Https:"), "443");
    EXPECT_EQ(DefaultPort("ftp:"), "21");
    EXPECT_EQ(DefaultPort("whois++:"), "63");
    EXPECT_EQ(DefaultPort("news:"), "119");
    EXPECT_EQ(DefaultPort("LDAP:"), "389");
    EXPECT_EQ(DefaultPort("https"), "80");
    EXPECT_EQ(DefaultPort("gopher:x"), "80");
    EXPECT_EQ(DefaultPort(Parse("whois++://h/").scheme), "63");
    for (const char* scheme : { "", "http:", "HTTPS:", "ftp:", "Telnet:", "smtp:", "whois:",
                                "whois++:", "gopher:", "pop3:", "nntp:", "news:", "imap2:", "irc:",
                                "wais:", "imap3:", "ldap:", "https", "mailto:" })
        EXPECT_EQ(std::to_string(DefaultPortNumber(scheme)), DefaultPort(scheme)) << scheme;
}

TEST(URLParse, RestAfterTheNetLocationIsAlwaysReproduced) {
    // Short URLs over an alphabet dense in separators reach every branch.
    const std::string alphabet = "/:@?#;.+-aZ3%";
    const std::vector<std::string> starts = { "", "http:", "http://", "//", "pop3://", "x.y:/" };
    std::mt19937 rng(20240601);
    for (int i = 0; i < 20000; ++i) {
        std::string url = starts[rng() % starts.size()];
        const size_t length = rng() % 14;
        for (size_t j = 0; j < length; ++j)
            url += alphabet[rng() % alphabet.size()];
        const std::string copy = url;
        EXPECT_EQ(CheckUrlReproduction(url), "") << url;
        ASSERT_EQ(url, copy);
    }
}

TEST(URLParse, AgreesWithTheModelAndLeavesNothingOfTheLastURLBehind) {
    const std::string alphabet = "/:@?#;.+-aZ3%";
    const std::vector<std::string> starts = { "", "http:", "http://", "//", "pop3://", "x.y:/" };
    std::mt19937 rng(20261207);
    // One set of outputs for every URL, as the HTTP component keeps them:
    // each call must write all ten afresh.
    Parts reused;
    for (int i = 0; i < 20000; ++i) {
        std::string url = starts[rng() % starts.size()];
        const size_t length = rng() % 16;
        for (size_t j = 0; j < length; ++j)
            url += alphabet[rng() % alphabet.size()];
        ParseURL(url, reused.scheme, reused.user, reused.password, reused.host, reused.portPart,
                 reused.path, reused.fileName, reused.parameters, reused.query, reused.fragment);
        ASSERT_EQ(reused, ModelParse(url)) << url;
    }
}
