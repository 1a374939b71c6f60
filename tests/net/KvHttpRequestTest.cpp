// The bytes TKvHTTP puts on the wire for every command: each row calls the
// component against a scripted peer and compares what the peer received
// with the expected request, byte for byte.
#include "net/KvHttp.h"
#include "tests/support/KvHttpWire.h"
#include "tests/support/LoopbackPeer.h"
#include "toolkit/runtime/Exception.h"
#include "toolkit/runtime/TMemoryStream.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

using KvHttpWire::Request;

namespace {

std::string Base64(const std::string& text) {
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

std::string SomeBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

size_t BodyBytes(const std::string& request) {
    return request.size() - (request.find("\r\n\r\n") + 4);
}

struct RequestCase {
    const char* name;
    // Sets the component up and runs the command on base ("http://127.0.0.1:port").
    std::function<void(TKvHTTP& http, const std::string& base)> call;
    // The expected request, given the value of the Host line for the peer.
    std::function<std::string(const std::string& host)> expected;
};

// Plays one row on the component; the peer answers "ok" (a reply to HEAD
// has no body) and closes.
void Play(const RequestCase& row, unsigned seed, TKvHTTP& http) {
    SCOPED_TRACE(row.name);
    LoopbackPeer peer;
    const std::string base = KvHttpWire::Url(peer, "");
    const std::string expected = row.expected(KvHttpWire::HostOf(peer));
    const std::string body = expected.rfind("HEAD ", 0) == 0 ? "" : "ok";
    KvHttpWire::AnswerOnce(peer, "HTTP/1.0 200 OK\r\n\r\n" + body, seed, BodyBytes(expected));
    peer.Start();
    // A request shorter than expected leaves both sides waiting; the time
    // limit turns that into a failure of this row.
    http.TimeOut = 20000;
    try {
        row.call(http, base);
    } catch (const Exception& error) {
        ADD_FAILURE() << "raised: " << error.Message();
        peer.Stop();
    }
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Failure(), "");
    EXPECT_EQ(peer.Received(), expected);
    EXPECT_EQ(http.Body, body);
    // What the component kept of the head it sent: the same lines.
    EXPECT_EQ(http.SendHeader().Text() + "\r\n",
              expected.substr(0, expected.size() - BodyBytes(expected)));
}

// Plays one row on a component of its own.
void Play(const RequestCase& row, unsigned seed) {
    TKvHTTP http;
    Play(row, seed, http);
}

const std::string kFileBody = SomeBytes(70000, 7);
const std::string kStreamBody = SomeBytes(100000, 8);

// A Get of url with the peer at base as the proxy.
void GetThroughProxy(TKvHTTP& http, const std::string& base, const std::string& url) {
    http.Proxy = "127.0.0.1";
    http.ProxyPort = std::stoi(base.substr(base.rfind(':') + 1));
    http.Get(url);
}

// The rows of every command and header value; bodyFile and stream (which
// must outlive the rows) are the bodies of the file and stream posts.
std::vector<RequestCase> EveryRequest(const std::string& bodyFile, TMemoryStream& stream) {
    return {
        { "the application's Get",
          [](TKvHTTP& h, const std::string& b) {
              h.Get(b + "/wallpapers/get/id/200/resolution/1024x768");
          },
          [](const std::string& h) {
              return Request(h, "GET /wallpapers/get/id/200/resolution/1024x768 HTTP/1.0");
          } },
        { "Options", [](TKvHTTP& h, const std::string& b) { h.Options(b + "/"); },
          [](const std::string& h) { return Request(h, "OPTIONS / HTTP/1.0"); } },
        { "Head", [](TKvHTTP& h, const std::string& b) { h.Head(b + "/p.htm"); },
          [](const std::string& h) { return Request(h, "HEAD /p.htm HTTP/1.0"); } },
        { "Delete", [](TKvHTTP& h, const std::string& b) { h.Delete(b + "/p.htm"); },
          [](const std::string& h) { return Request(h, "DELETE /p.htm HTTP/1.0"); } },
        { "Post of form data",
          [](TKvHTTP& h, const std::string& b) { h.Post(b + "/form", "a=1&b=2"); },
          [](const std::string& h) {
              return Request(h, "POST /form HTTP/1.0", {}, { "Content-Length: 7" }, "a=1&b=2");
          } },
        { "Post of empty data", [](TKvHTTP& h, const std::string& b) { h.Post(b + "/form", ""); },
          [](const std::string& h) {
              return Request(h, "POST /form HTTP/1.0", {}, { "Content-Length: 0" });
          } },
        { "Post of data with a zero byte",
          [](TKvHTTP& h, const std::string& b) { h.Post(b + "/form", std::string("a\0b", 3)); },
          [](const std::string& h) {
              return Request(h, "POST /form HTTP/1.0", {}, { "Content-Length: 3" },
                             std::string("a\0b", 3));
          } },
        { "Put", [](TKvHTTP& h, const std::string& b) { h.Put(b + "/p.htm", "xyz"); },
          [](const std::string& h) {
              return Request(h, "PUT /p.htm HTTP/1.0", {}, { "Content-Length: 3" }, "xyz");
          } },
        { "Patch", [](TKvHTTP& h, const std::string& b) { h.Patch(b + "/p.htm", "xyz"); },
          [](const std::string& h) {
              return Request(h, "PATCH /p.htm HTTP/1.0", {}, { "Content-Length: 3" }, "xyz");
          } },
        { "Trace", [](TKvHTTP& h, const std::string& b) { h.Trace(b + "/p.htm", "xyz"); },
          [](const std::string& h) {
              return Request(h, "TRACE /p.htm HTTP/1.0", {}, { "Content-Length: 3" }, "xyz");
          } },
        { "Wrapped has no method word",
          [](TKvHTTP& h, const std::string& b) { h.Wrapped(b + "/p.htm", "d"); },
          [](const std::string& h) {
              return Request(h, "/p.htm HTTP/1.0", {}, { "Content-Length: 1" }, "d");
          } },
        { "Post of a file",
          [file = bodyFile](TKvHTTP& h, const std::string& b) {
              h.OutputFileMode = true;
              h.Post(b + "/upload", file);
          },
          [](const std::string& h) {
              return Request(h, "POST /upload HTTP/1.0", {}, { "Content-Length: 70000" },
                             kFileBody);
          } },
        { "PostStream sends the stream from its start",
          [body = &stream](TKvHTTP& h, const std::string& b) {
              body->Seek(0, TSeekOrigin::soEnd);
              h.PostStream(b + "/upload", body);
          },
          [](const std::string& h) {
              return Request(h, "POST /upload HTTP/1.0", {}, { "Content-Length: 100000" },
                             kStreamBody);
          } },
        { "Copy", [](TKvHTTP& h, const std::string& b) { h.Copy(b + "/old.htm", "/new.htm"); },
          [](const std::string& h) {
              return Request(h, "COPY /old.htm HTTP/1.0", {}, { "URI-header: /new.htm" });
          } },
        { "Move", [](TKvHTTP& h, const std::string& b) { h.Move(b + "/old.htm", "/new.htm"); },
          [](const std::string& h) {
              return Request(h, "MOVE /old.htm HTTP/1.0", {}, { "URI-header: /new.htm" });
          } },
        { "Link sends no length and no body",
          [](TKvHTTP& h, const std::string& b) { h.Link(b + "/p.htm", "<a.htm>; rel=next"); },
          [](const std::string& h) {
              return Request(h, "LINK /p.htm HTTP/1.0", {}, { "Link: <a.htm>; rel=next" });
          } },
        { "Unlink", [](TKvHTTP& h, const std::string& b) { h.Unlink(b + "/p.htm", "<a.htm>"); },
          [](const std::string& h) {
              return Request(h, "UNLINK /p.htm HTTP/1.0", {}, { "Link: <a.htm>" });
          } },
        { "spaces become plus signs",
          [](TKvHTTP& h, const std::string& b) { h.Get(b + "/a b.htm?q=x y"); },
          [](const std::string& h) { return Request(h, "GET /a+b.htm?q=x+y HTTP/1.0"); } },
        { "the fragment stays in the target",
          [](TKvHTTP& h, const std::string& b) { h.Get(b + "/p.htm#x"); },
          [](const std::string& h) { return Request(h, "GET /p.htm#x HTTP/1.0"); } },
        { "line breaks in a URL cannot start a header line",
          [](TKvHTTP& h, const std::string& b) { h.Get(b + "/a\r\nX-Injected: 1"); },
          [](const std::string& h) { return Request(h, "GET /aX-Injected:+1 HTTP/1.0"); } },
        { "control bytes other than tab never reach the wire",
          [](TKvHTTP& h, const std::string& b) {
              h.HeaderInfo.Cookie = std::string("id=a\0b\x01"
                                                "c\td\x7f",
                                                11);
              h.HeaderInfo.Referer = std::string("http://r/\0x", 11);
              h.Get(b + std::string("/a\0b.htm", 8));
          },
          [](const std::string& h) {
              return Request(h, "GET /ab.htm HTTP/1.0",
                             { "Cookie: id=abc\td", "Referer: http://r/x" });
          } },
        { "spaces stay spaces in a header value, and a tab stays too",
          [](TKvHTTP& h, const std::string& b) {
              h.HeaderInfo.LocalProgram = "Wall papers";
              h.HeaderInfo.Referer = "http://r/a b\tc\x7f d";
              h.Get(b + "/x y");
          },
          [](const std::string& h) {
              return Request(h, "GET /x+y HTTP/1.0",
                             { "From: Wall papers", "Referer: http://r/a b\tc d" });
          } },
        { "every header value, in order",
          [](TKvHTTP& h, const std::string& b) {
              h.HeaderInfo.LocalMailAddress = "me@example.org";
              h.HeaderInfo.LocalProgram = "Wallpapers";
              h.HeaderInfo.Cookie = "id=5";
              h.HeaderInfo.Referer = "http://example.org/";
              h.HeaderInfo.UserId = "u";
              h.HeaderInfo.Password = "p";
              h.HeaderInfo.ProxyUserId = "pu";
              h.HeaderInfo.ProxyPassword = "pp";
              h.Get(b + "/");
          },
          [](const std::string& h) {
              return Request(h, "GET / HTTP/1.0",
                             { "User-Agent: me@example.org", "From: Wallpapers", "Cookie: id=5",
                               "Referer: http://example.org/", "Authorization: Basic dTpw",
                               "Proxy-Authorization: Basic cHU6cHA=" });
          } },
        { "a user id without a password sends no Authorization",
          [](TKvHTTP& h, const std::string& b) {
              h.HeaderInfo.UserId = "u";
              h.Get(b + "/");
          },
          [](const std::string& h) { return Request(h, "GET / HTTP/1.0"); } },
        { "credentials from the URL",
          [](TKvHTTP& h, const std::string& b) {
              h.Get("http://user:secret@" + b.substr(7) + "/");
          },
          [](const std::string& h) {
              return Request(h, "GET / HTTP/1.0",
                             { "Authorization: Basic " + Base64("user:secret") });
          } },
        { "long credentials stay on one line",
          [](TKvHTTP& h, const std::string& b) {
              h.HeaderInfo.UserId = std::string(60, 'u');
              h.HeaderInfo.Password = std::string(70, 'p');
              h.Get(b + "/");
          },
          [](const std::string& h) {
              return Request(h, "GET / HTTP/1.0",
                             { "Authorization: Basic " +
                               Base64(std::string(60, 'u') + ":" + std::string(70, 'p')) });
          } },
        { "proxy form",
          [](TKvHTTP& h, const std::string& b) {
              GetThroughProxy(h, b, "http://example.invalid/a b.htm");
          },
          [](const std::string&) {
              return Request(
                  "example.invalid",
                  "GET http://example.invalid/a+b.htm HTTP/1.0\r\nProxy-Connection: Keep-Alive");
          } },
        { "a proxy and a port of the URL's own",
          [](TKvHTTP& h, const std::string& b) {
              GetThroughProxy(h, b, "http://example.invalid:8080/p.htm");
          },
          [](const std::string&) {
              return Request("example.invalid:8080",
                             "GET http://example.invalid:8080/p.htm HTTP/1.0\r\nProxy-Connection: "
                             "Keep-Alive");
          } },
        { "a proxy and no host: no Host line",
          [](TKvHTTP& h, const std::string& b) { GetThroughProxy(h, b, "http:///p.htm"); },
          [](const std::string&) {
              return Request("", "GET http:///p.htm HTTP/1.0\r\nProxy-Connection: Keep-Alive");
          } },
    };
}

} // namespace

TEST(KvHttpRequest, EveryCommandSendsItsExactRequest) {
    QTemporaryDir dir;
    const std::string bodyFile = dir.path().toStdString() + "/Send.dat";
    std::ofstream(bodyFile, std::ios::binary) << kFileBody;
    TMemoryStream stream(kStreamBody);
    unsigned seed = 1;
    for (const auto& row : EveryRequest(bodyFile, stream))
        Play(row, seed++);
}

// One component sends every request in turn, forwards and then backwards,
// so that each head is composed over a longer and over a shorter one: no
// line, nor any part of one, of the last request reaches the next.
TEST(KvHttpRequest, OneComponentSendsEachRequestAsAFreshOneWould) {
    QTemporaryDir dir;
    const std::string bodyFile = dir.path().toStdString() + "/Send.dat";
    std::ofstream(bodyFile, std::ios::binary) << kFileBody;
    TMemoryStream stream(kStreamBody);
    std::vector<RequestCase> rows = EveryRequest(bodyFile, stream);
    const std::vector<RequestCase> forwards = rows;
    rows.insert(rows.end(), forwards.rbegin(), forwards.rend());
    TKvHTTP http;
    unsigned seed = 100;
    for (const auto& row : rows) {
        // The settings a row may change go back to those of a new component.
        http.HeaderInfo = THeaderInfo();
        http.Proxy.clear();
        http.ProxyPort = 8080;
        http.OutputFileMode = false;
        Play(row, seed++, http);
    }
}

TEST(KvHttpRequest, HeadAndItsEmptyLineGoOutInOneSend) {
    LoopbackPeer peer;
    KvHttpWire::AnswerOnce(peer, "HTTP/1.0 200 OK\r\n\r\n");
    peer.Start();
    TKvHTTP http;
    http.ReportLevel = 8;
    std::vector<std::string> sending;
    http.OnStatus = [&](TComponent*, const std::string& status) {
        if (status == "Writeln" || status == "Write" || status == "Sending Buffer")
            sending.push_back(status);
    };
    http.Get(KvHttpWire::Url(peer, "/a"));
    EXPECT_EQ(sending, (std::vector<std::string> { "Sending Buffer" }));
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Received().substr(peer.Received().size() - 4), "\r\n\r\n");
}

TEST(KvHttpRequest, CredentialsFromAUrlStayForLaterCommands) {
    LoopbackPeer peer;
    KvHttpWire::AnswerOnce(peer, "HTTP/1.0 200 OK\r\n\r\n");
    KvHttpWire::AnswerOnce(peer, "HTTP/1.0 200 OK\r\n\r\n");
    peer.Start();
    TKvHTTP http;
    http.Get("http://user:secret@127.0.0.1:" + std::to_string(peer.Port()) + "/a");
    EXPECT_EQ(http.HeaderInfo.UserId, "user");
    EXPECT_EQ(http.HeaderInfo.Password, "secret");
    http.Get(KvHttpWire::Url(peer, "/b"));
    ASSERT_TRUE(peer.WaitDone());
    const std::string authorization = "Authorization: Basic " + Base64("user:secret");
    const std::string host = KvHttpWire::HostOf(peer);
    EXPECT_EQ(peer.Received(), Request(host, "GET /a HTTP/1.0", { authorization }) +
                                   Request(host, "GET /b HTTP/1.0", { authorization }));
}

TEST(KvHttpRequest, MissingBodyFileFailsBeforeConnecting) {
    LoopbackPeer peer;
    peer.Start();
    TKvHTTP http;
    bool aboutToSend = false;
    http.OnAboutToSend = [&](TComponent*) { aboutToSend = true; };
    http.OutputFileMode = true;
    try {
        http.Post(KvHttpWire::Url(peer, "/upload"), "/nonexistent/Send.dat");
        ADD_FAILURE() << "no error";
    } catch (const EFOpenError& error) {
        EXPECT_EQ(error.Message().rfind("Cannot open file \"/nonexistent/Send.dat\". ", 0), 0u)
            << error.Message();
    }
    EXPECT_FALSE(aboutToSend);
    EXPECT_EQ(peer.AcceptedCount(), 0);
}

// The connection goes to the port written in the URL, else to the scheme's
// default port, and the Host line names a port that is not the default; a
// proxy peer shows which Port each URL gave. The written port counts because
// a site on another port is reached nowhere else: port 80 would be a
// different server, or none.
TEST(KvHttpRequest, PortComesFromTheUrlOrTheScheme) {
    struct Row {
        std::string url;
        int port;
        std::string hostLine;
    };
    const std::vector<Row> rows = {
        { "http://example.invalid/", 80, "example.invalid" },
        { "http://example.invalid:8080/", 8080, "example.invalid:8080" },
        { "http://example.invalid:80/", 80, "example.invalid" },
        { "ftp://example.invalid/", 21, "example.invalid" },
        { "ftp://example.invalid:80/", 80, "example.invalid:80" },
        { "http://example.invalid:0/", 80, "example.invalid" },
        { "http://example.invalid:99999/", 80, "example.invalid" },
        { "http://example.invalid:80x/", 80, "example.invalid" },
        { "http://example.invalid:65535/", 65535, "example.invalid:65535" },
    };
    for (const auto& [url, port, hostLine] : rows) {
        SCOPED_TRACE(url);
        LoopbackPeer peer;
        KvHttpWire::AnswerOnce(peer, "HTTP/1.0 200 OK\r\n\r\n");
        peer.Start();
        TKvHTTP http;
        http.Proxy = "127.0.0.1";
        http.ProxyPort = peer.Port();
        http.Get(url);
        EXPECT_EQ(http.Port, port);
        EXPECT_EQ(http.Host, "example.invalid");
        ASSERT_TRUE(peer.WaitDone());
        EXPECT_NE(peer.Received().find("\r\nHost: " + hostLine + "\r\n"), std::string::npos);
    }
}

TEST(KvHttpRequest, BodyFromAStreamReportsEveryBlock) {
    LoopbackPeer peer;
    const std::string body = SomeBytes(300000, 3);
    KvHttpWire::AnswerOnce(peer, "HTTP/1.0 200 OK\r\n\r\n", 1, body.size());
    peer.Start();
    TMemoryStream stream(body);
    TKvHTTP http;
    int packets = 0;
    http.OnPacketSent = [&](TComponent* sender) {
        EXPECT_EQ(sender, &http);
        ++packets;
    };
    http.PostStream(KvHttpWire::Url(peer, "/upload"), &stream);
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_GE(packets, 5); // 64 KiB blocks
    EXPECT_EQ(http.SentCount, 300000);
    EXPECT_EQ(peer.Received().substr(peer.Received().size() - body.size()), body);
}
