/*
 * The HTTP client against a real HTTPS server on 127.0.0.1: the test makes a
 * throwaway certificate with openssl, starts tests/https_server.py on an
 * ephemeral port and trusts that certificate through the CA-file setting.
 */
#include "cloud/http_client.h"
#include "tests/support/read_file.h"

#include "framework/ipc.h"
#include "platform/platform.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef HTTP_TEST_SERVER
#error "HTTP_TEST_SERVER must name the test server script"
#endif

namespace
{

bool makeCertificate(const std::string &dir, const std::string &stem)
{
    return runProgram("openssl",
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", dir + "/" + stem + ".key", "-out", dir + "/" + stem + ".pem", "-days", "2",
                       "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                      30000);
}

/* Builds the request text "path\0fields" and its byte count. */
struct Request {
    // Holds the path and its zero byte, then the fields and one more zero byte when there are any.
    std::string bytes;
    // The count given to ipcHttp_send. It takes in the zero byte behind the path but not the one
    // behind the fields.
    int n;
};
// The count ends just behind the path's zero byte, which is what makes the request a GET:
// "missing" gives 8.
Request pathOnly(const std::string &path)
{
    return {path + '\0', (int)path.size() + 1};
}
// For "echo/post" (9 bytes) and fields of 25 bytes the count is 9 + 1 + 25 = 35. The closing zero
// byte is in the buffer but not counted, so it must not show up in the posted body.
Request withFields(const std::string &path, const std::string &fields)
{
    return {path + '\0' + fields + '\0', (int)(path.size() + 1 + fields.size())};
}

class HttpClient : public ::testing::Test
{
  protected:
    // The order matters: the certificates must exist before the server starts, the port is known
    // only once the server has written its file, and the CA file is set before a test opens a
    // slot. A failed ASSERT returns from here early, but TearDown still runs and has to cope with
    // what was not set up.
    void SetUp() override
    {
        char buf[512];
        ASSERT_EQ(plat_makePrivateDir("http", buf, sizeof buf), 0);
        dir_ = buf;
        ASSERT_TRUE(makeCertificate(dir_, "server"));
        ASSERT_TRUE(makeCertificate(dir_, "stranger"));
        char python[512];
        ASSERT_EQ(plat_findProgram("python3", python, sizeof python), 0);
        // Local strings rather than literals, because argv takes pointers to writable characters.
        // They must live until plat_processStart has been called.
        std::string script = HTTP_TEST_SERVER, cert = dir_ + "/server.pem", key = dir_ + "/server.key",
                    portFile = dir_ + "/port";
        char *argv[] = {(char *)"python3", &script[0], &cert[0], &key[0], &portFile[0], nullptr};
        server_ = plat_processStart(python, argv, nullptr);
        ASSERT_NE(server_, nullptr);
        // Gives the server 20 seconds to write its port file. If that time runs out, the loop ends
        // quietly and the check of port_ below has to report it.
        int64_t until = plat_monotonicMs() + 20000;
        while (!plat_fileExists(portFile.c_str()) && plat_monotonicMs() < until)
            plat_sleepMs(10);
        port_ = atoi(readFile(portFile).c_str());
        ASSERT_GT(port_, 0);
        base_ = "https://127.0.0.1:" + std::to_string(port_) + "/";
        // The setting belongs to no slot and outlasts a test, so each SetUp points it at its own
        // new certificate. This also undoes the switch to stranger.pem made in one of the tests.
        ipcHttp_setCaFile(cert.c_str());
    }
    // Every slot is closed, opened or not, since slots outlive the fixture object and several
    // tests count on the first open returning slot 0.
    void TearDown() override
    {
        for (int slot = 0; slot < HTTP_SLOTS; slot++)
            ipcHttp_close(slot);
        // Null when SetUp failed before the server was started.
        if (server_) {
            int code;
            plat_processWait(server_, 0, &code); /* kills and reaps it */
        }
    }

    // A successful send returns r.n, a failed one -1, so callers compare the result with the
    // request's own count.
    int send(int slot, const Request &r)
    {
        return ipcHttp_send(slot, r.bytes.data(), r.n);
    }
    /* Reads the whole reply in pieces of 1000 bytes. */
    std::string reply(int slot)
    {
        std::string out;
        char buf[1000];
        int n;
        // Stops at 0, the end of the body, and also at a negative value. A reply with an error
        // status therefore comes back as an empty string here, and tests of such replies call
        // ipcHttp_recv themselves.
        while ((n = ipcHttp_recv(slot, buf, sizeof buf)) > 0)
            out.append(buf, (size_t)n);
        return out;
    }

    std::string dir_, base_;
    int port_ = 0;
    plat_process *server_ = nullptr;
};

TEST_F(HttpClient, GetArrivesAsSent)
{
    int slot = ipcHttp_open(base_.c_str());
    ASSERT_EQ(slot, 0);
    Request r = pathOnly("echo/get?x=1");
    // The path has 12 characters, so 13 is expected back: the count includes the zero byte.
    ASSERT_EQ(send(slot, r), r.n);
    std::string got = reply(slot);
    EXPECT_NE(got.find("method=GET\npath=/echo/get?x=1\n"), std::string::npos) << got;
    EXPECT_NE(got.find("accept-encoding=UTF-8\n"), std::string::npos) << got;

    /* A text that begins with "http" is a whole URL. */
    Request whole = pathOnly(base_ + "echo-whole");
    ASSERT_EQ(send(slot, whole), whole.n);
    EXPECT_NE(reply(slot).find("path=/echo-whole\n"), std::string::npos);

    /* No text fetches the base URL itself. */
    ASSERT_EQ(ipcHttp_send(slot, nullptr, 0), 0);
    char buf[16];
    EXPECT_EQ(ipcHttp_recv(slot, buf, sizeof buf), -404); /* the test server has no page at "/" */
    // The return value is the negated status and does not tell the length of the body, so the text
    // is compared over a fixed count of bytes.
    EXPECT_EQ(std::string(buf, 7), "unknown");
}

// Posts a path with fields, then sends the same buffer with a count of 10, which is the nine
// characters of "echo/post" and the zero byte. The count alone decides between POST and GET. The
// log is captured at four levels, down to trace, and must not hold the password at any of them.
TEST_F(HttpClient, FormEncodedPostArrivesAsSentAndIsNeverLogged)
{
    LogCapture log("http", LOG_ERR | LOG_WARN | LOG_INFO | LOG_TRACE);
    int slot = ipcHttp_open(base_.c_str());
    ASSERT_GE(slot, 0);
    Request r = withFields("echo/post", "user=bob&password=hunter2");
    ASSERT_EQ(send(slot, r), r.n);
    std::string got = reply(slot);
    EXPECT_NE(got.find("method=POST\n"), std::string::npos) << got;
    EXPECT_NE(got.find("content-type=application/x-www-form-urlencoded\n"), std::string::npos) << got;
    EXPECT_NE(got.find("body=user=bob&password=hunter2"), std::string::npos) << got;
    // The reply must end exactly with the 25 bytes of the fields. A closing zero byte sent by
    // mistake would shift this comparison.
    EXPECT_EQ(got.substr(got.size() - 25), "user=bob&password=hunter2");

    /* The same bytes with n covering only the path make a GET. */
    ASSERT_EQ(ipcHttp_send(slot, r.bytes.data(), 10), 10);
    EXPECT_NE(reply(slot).find("method=GET\n"), std::string::npos);
    EXPECT_FALSE(log.contains("hunter2"));
}

TEST_F(HttpClient, MultipartPostWithAFilePart)
{
    LogCapture log("http", LOG_ERR | LOG_WARN | LOG_INFO | LOG_TRACE);
    std::string file = dir_ + "/label.jpg";
    // The explicit length of 18 is needed because the data contains a zero byte, at which a plain
    // C string would end: 4 + 11 + 3 bytes.
    std::string jpeg = std::string("\xff\xd8\xff\xe0 fake jpeg \x00\x01\x02", 18);
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before it is uploaded.
    std::ofstream(file, std::ios::binary) << jpeg;

    int slot = ipcHttp_open(base_.c_str());
    ASSERT_GE(slot, 0);
    // Form parts gather on the slot until the next send, which then becomes a POST although its
    // request holds only a path. The last argument is 0 for a plain value and 1 for the name of a
    // file to upload.
    ASSERT_EQ(ipcHttp_form(slot, "key", "Chateau 2010", 0), 0);
    ASSERT_EQ(ipcHttp_form(slot, "password", "hunter2", 0), 0);
    ASSERT_EQ(ipcHttp_form(slot, "image", file.c_str(), 1), 0);
    Request r = pathOnly("echo/multi");
    ASSERT_EQ(send(slot, r), r.n);
    std::string got = reply(slot);
    EXPECT_NE(got.find("method=POST\n"), std::string::npos) << got;
    EXPECT_NE(got.find("content-type=multipart/form-data; boundary="), std::string::npos) << got;
    size_t key = got.find("name=\"key\"\r\n\r\nChateau 2010\r\n");
    size_t password = got.find("name=\"password\"\r\n\r\nhunter2\r\n");
    // Only the last part of the file's path is sent as its name. As jpeg is a std::string, the
    // comparison runs past the zero byte to the end of the data.
    size_t image =
        got.find("name=\"image\"; filename=\"label.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg);
    ASSERT_NE(key, std::string::npos) << got;
    ASSERT_NE(password, std::string::npos) << got;
    ASSERT_NE(image, std::string::npos) << got;
    EXPECT_LT(key, password);
    EXPECT_LT(password, image);
    EXPECT_FALSE(log.contains("hunter2")) << "a form value is never logged";

    /* The form went with the request: the next path alone is a GET. */
    ASSERT_EQ(send(slot, r), r.n);
    EXPECT_NE(reply(slot).find("method=GET\n"), std::string::npos);
}

TEST_F(HttpClient, CookiesHoldForTheConnection)
{
    int a = ipcHttp_open(base_.c_str());
    int b = ipcHttp_open(base_.c_str());
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // The cookie is set on slot a only. Slot b must then send none, which the echo shows as an
    // empty "cookie=" line.
    ASSERT_GT(send(a, pathOnly("setcookie")), 0);
    reply(a);
    ASSERT_GT(send(a, pathOnly("echo/a")), 0);
    EXPECT_NE(reply(a).find("cookie=session=s3cr3t\n"), std::string::npos);
    ASSERT_GT(send(b, pathOnly("echo/b")), 0);
    EXPECT_NE(reply(b).find("cookie=\n"), std::string::npos);

    /* Closing drops them: a new connection in the same slot starts clean. */
    ipcHttp_close(a);
    // Slot a is the lowest free one and so comes back under the same number. The check would prove
    // nothing about leftover cookies if another slot were handed out.
    ASSERT_EQ(ipcHttp_open(base_.c_str()), a);
    ASSERT_GT(send(a, pathOnly("echo/a")), 0);
    EXPECT_NE(reply(a).find("cookie=\n"), std::string::npos);
}

TEST_F(HttpClient, ErrorStatusReadsBackAsMinusStatus)
{
    int slot = ipcHttp_open(base_.c_str());
    ASSERT_GE(slot, 0);
    Request r = pathOnly("missing");
    EXPECT_EQ(send(slot, r), r.n); /* an error status is not a failed send */
    char buf[100];
    EXPECT_EQ(ipcHttp_recv(slot, buf, sizeof buf), -404);
    EXPECT_EQ(std::string(buf, 8), "not here");
    // Asking again gives the status again, not 0, so a reading loop has to stop at negative values
    // as well.
    EXPECT_EQ(ipcHttp_recv(slot, buf, sizeof buf), -404);
}

TEST_F(HttpClient, BodyIsHandedOutInPiecesOfTheCallersSize)
{
    int slot = ipcHttp_open(base_.c_str());
    ASSERT_GE(slot, 0);
    ASSERT_GT(send(slot, pathOnly("bytes25")), 0);
    char buf[10];
    std::string got;
    // A body of 25 bytes read through a buffer of 10 gives 10, 10 and 5, and then 0 for the end.
    for (int want : {10, 10, 5, 0}) {
        int n = ipcHttp_recv(slot, buf, sizeof buf);
        ASSERT_EQ(n, want);
        got.append(buf, (size_t)n);
    }
    EXPECT_EQ(got, "abcdefghijklmnopqrstuvwxy");

    /* Bytes left unread do not leak into the next reply. */
    ASSERT_GT(send(slot, pathOnly("bytes25")), 0);
    ASSERT_EQ(ipcHttp_recv(slot, buf, 3), 3);
    ASSERT_GT(send(slot, pathOnly("bytes25")), 0);
    // The first reply still had 22 bytes unread when the second request went out. If they were
    // kept, this read would give "def".
    ASSERT_EQ(ipcHttp_recv(slot, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
}

// An open takes the lowest free slot, so closing slot 1 makes the next open return 1 again. Slot 3
// is the first number out of range and is refused by each call that returns a result.
TEST_F(HttpClient, ThreeSlotsAtMost)
{
    EXPECT_EQ(ipcHttp_open(base_.c_str()), 0);
    EXPECT_EQ(ipcHttp_open(base_.c_str()), 1);
    EXPECT_EQ(ipcHttp_open(base_.c_str()), 2);
    EXPECT_EQ(ipcHttp_open(base_.c_str()), -1);
    ipcHttp_close(1);
    EXPECT_EQ(ipcHttp_open(base_.c_str()), 1);

    char buf[4];
    EXPECT_EQ(ipcHttp_recv(3, buf, 4), -1);
    // Slot 0 is open here, so the null buffer alone is the reason for the refusal.
    EXPECT_EQ(ipcHttp_recv(0, nullptr, 4), -1);
    EXPECT_EQ(ipcHttp_send(3, "x", 2), -1);
    EXPECT_EQ(ipcHttp_form(3, "a", "b", 0), -1);
    // There is no result to check: the call only has to return.
    ipcHttp_close(3);
}

TEST_F(HttpClient, BaseUrlLongerThanItsFieldIsRefused)
{
    LogCapture log("http", LOG_ERR | LOG_WARN);
    // Pads the URL to exactly 80 characters. The base has at most 24, with a port of five digits,
    // so the subtraction cannot wrap around.
    std::string longUrl = base_ + std::string(80 - base_.size(), 'a');
    ASSERT_EQ(longUrl.size(), 80u);
    EXPECT_EQ(ipcHttp_open(longUrl.c_str()), -1);
    EXPECT_TRUE(log.contains("Base URL too long: 80 characters (max: 79)"));
    // At 79 characters the URL fits. Getting slot 0 also shows that the refused open did not use
    // up a slot.
    longUrl.pop_back();
    EXPECT_EQ(ipcHttp_open(longUrl.c_str()), 0);
}

/* The limits are a stall window of 1 s here instead of 30 s; the real
   limits differ only in their numbers. */
TEST_F(HttpClient, StalledTransferEndsWhileASlowOneCompletes)
{
    LogCapture log("http", LOG_ERR | LOG_WARN);
    // The last argument is the stall window in seconds.
    ASSERT_EQ(ipcHttp_setTimeouts(2000, 1, 1), 0);
    int slot = ipcHttp_open(base_.c_str());
    ASSERT_GE(slot, 0);

    /* 40 bytes at 10 bytes/s (the server's pace): four times the stall
       window, and longer than any limit on the whole transfer that would end
       a stall as soon. */
    Request slow = pathOnly("trickle/40");
    ASSERT_EQ(send(slot, slow), slow.n) << log.text();
    EXPECT_EQ(reply(slot), std::string(40, 't'));

    for (const char *path : {"stall", "stall-body"}) {
        SCOPED_TRACE(path);
        // Emptied for each path, so that the messages checked below come from this request and not
        // from the one before.
        log.clear();
        EXPECT_EQ(send(slot, pathOnly(path)), -1);
        EXPECT_TRUE(log.contains("Failed to GET/POST [")) << log.text();
        EXPECT_TRUE(log.contains("Operation too slow")) << log.text();
        char buf[16];
        EXPECT_EQ(ipcHttp_recv(slot, buf, sizeof buf), 0) << "a cut reply is not handed out";
    }
    /* The connection still serves the next request. */
    Request r = pathOnly("echo/after");
    EXPECT_EQ(send(slot, r), r.n);
    EXPECT_NE(reply(slot).find("path=/echo/after\n"), std::string::npos);
}

// Puts a zero in each of the three places in turn while the other two hold accepted values. The
// last call, with no zero, shows that the zero was the cause.
TEST_F(HttpClient, LimitsThatWouldSwitchThemselvesOffAreRefused)
{
    EXPECT_EQ(ipcHttp_setTimeouts(0, 1, 30), -1);
    EXPECT_EQ(ipcHttp_setTimeouts(10000, 0, 30), -1);
    EXPECT_EQ(ipcHttp_setTimeouts(10000, 1, 0), -1);
    EXPECT_EQ(ipcHttp_setTimeouts(10000, 1, 30), 0);
}

struct RefusedCase {
    const char *name;
    std::string path; /* with "%PORT%" for the server's port */
};

TEST_F(HttpClient, UntrustedPeersAndPlainHttpAreRefused)
{
    LogCapture log("http", LOG_ERR | LOG_WARN);
    // Already spliced into the two whole URLs when the table is built.
    std::string port = std::to_string(port_);
    const RefusedCase cases[] = {
        {"redirect to http://", "redirect-http"},
        {"endless redirects", "redirect-loop"},
        {"plain http URL", "http://127.0.0.1:" + port + "/echo"},
        {"host name not in the certificate", "https://localhost:" + port + "/echo"},
    };
    int slot = ipcHttp_open(base_.c_str());
    ASSERT_GE(slot, 0);
    for (const RefusedCase &c : cases) {
        log.clear();
        EXPECT_EQ(send(slot, pathOnly(c.path)), -1) << c.name;
        EXPECT_TRUE(log.contains("Failed to GET/POST [")) << c.name << ": " << log.text();
    }
    /* Five redirects are followed, a sixth is one too many. */
    ASSERT_GT(send(slot, pathOnly("hops/4")), 0);
    EXPECT_NE(reply(slot).find("path=/echo-after-hops\n"), std::string::npos);
    log.clear();
    // With the limit at five, hops/4 stands for five redirects and hops/5 for six.
    EXPECT_EQ(send(slot, pathOnly("hops/5")), -1);
    EXPECT_TRUE(log.contains("Failed to GET/POST [")) << log.text();
    /* A redirect that stays on HTTPS is followed. */
    ASSERT_GT(send(slot, pathOnly("redirect-https")), 0);
    EXPECT_NE(reply(slot).find("path=/echo-redirected\n"), std::string::npos);
    // The slot is closed and a new one opened around the change of CA file, so the next request
    // starts on a fresh connection.
    ipcHttp_close(slot);

    /* A certificate the client does not trust. */
    ipcHttp_setCaFile((dir_ + "/stranger.pem").c_str());
    slot = ipcHttp_open(base_.c_str());
    ASSERT_GE(slot, 0);
    log.clear();
    // The stranger certificate carries the same subject and address as the server's. Only the
    // missing trust can make this fail, not the name check.
    EXPECT_EQ(send(slot, pathOnly("echo/x")), -1);
    EXPECT_TRUE(log.contains("Failed to GET/POST [")) << log.text();
}

TEST_F(HttpClient, ReplyLargerThanTheCapFails)
{
    LogCapture log("http", LOG_ERR | LOG_WARN);
    ASSERT_EQ(ipcHttp_setMaxReply(100000), 0);
    int slot = ipcHttp_open(base_.c_str());
    ASSERT_GE(slot, 0);
    EXPECT_EQ(send(slot, pathOnly("big")), -1);
    EXPECT_TRUE(log.contains("Reply too big: more than 100000 bytes"));
    char buf[16];
    // Nothing of the part that arrived before the cap is handed out.
    EXPECT_EQ(ipcHttp_recv(slot, buf, sizeof buf), 0);
    ASSERT_EQ(ipcHttp_setMaxReply(1000000), 0);
    ipcHttp_close(slot);
    slot = ipcHttp_open(base_.c_str());
    ASSERT_GT(send(slot, pathOnly("big")), 0);
    // The reply of 300000 bytes lies between the two caps: three times the first, and well below
    // the second.
    EXPECT_EQ(reply(slot).size(), 300000u);
}

/* The cloud plug-in's way in: an IPC object of kind 6. */
TEST_F(HttpClient, ThroughAnIpcObjectOfKindSix)
{
    // Must come before ipcOpen, which looks for an opener by the kind given in the parameters.
    ipcHttp_register();
    ipcParams p = {IPC_KIND_HTTP, (intptr_t)base_.c_str(), 0, 0, "cloud"};
    ipcObject *cloud = ipcOpen(&p);
    ASSERT_NE(cloud, nullptr);
    EXPECT_STREQ(cloud->name, "cloud");
    // For this kind the object's handle is the slot number, here the first free slot.
    EXPECT_EQ(cloud->handle, 0);
    EXPECT_EQ(ipcForm(cloud, "user", "bob", 0), 0);
    Request r = pathOnly("echo/ipc");
    EXPECT_EQ(ipcSend(cloud, r.bytes.data(), r.n, nullptr, 0), r.n);
    char buf[51200];
    // One byte of the buffer is held back for the terminator, which strstr below needs.
    int n = ipcRecv(cloud, buf, sizeof buf - 1, nullptr);
    ASSERT_GT(n, 0);
    buf[n] = '\0';
    EXPECT_NE(strstr(buf, "name=\"user\"\r\n\r\nbob\r\n"), nullptr) << buf;
    ipcClose(cloud);
    // Closing the object must also take it off the list of open ones, not just free its slot.
    EXPECT_EQ(ipcFirst(), nullptr);
    /* The slot is free again. */
    EXPECT_EQ(ipcHttp_open(base_.c_str()), 0);
}

} // namespace
