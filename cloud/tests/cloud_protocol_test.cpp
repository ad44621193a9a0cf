/*
 * The cloud service protocol against the stand-in service, through the real
 * HTTP client over HTTPS on 127.0.0.1: what each request looks like when it
 * arrives, how each reply is judged, and the texts of the three
 * communication failures.
 */
#include "cloud/cloud_protocol.h"

#include "cellar/wine_callbacks.h"
#include "cellar/wine_schema.h"
#include "cloud/tests/cloud_stand_in.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const char SYNC_PATH[] = "wineSyncInfo.php";
const char DELETE_PATH[] = "mobile/winedelete.php";
const char INSERT_PATH[] = "mobile/wineinsert5.php";
const char UPDATE_PATH[] = "mobile/wineupdate5.php";

// Keeps the path alive: imageToFile() returns a pointer into this string, which stays valid until
// the next call assigns it again.
std::string g_imageFile;
// The callback cloud_sendWine() is given to turn image bytes into a file it can upload. It writes
// to the same name each time, so a later image replaces the earlier one.
const char *imageToFile(const unsigned char *image, long count)
{
    const char *tmp = getenv("TMPDIR"); /* set by the test wrapper to the test's own folder */
    g_imageFile = std::string(tmp ? tmp : ".") + "/label.jpg";
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before its name is returned.
    std::ofstream(g_imageFile, std::ios::binary).write((const char *)image, count);
    return g_imageFile.c_str();
}

// Each test gets its own service, an open link and an empty wine. The link is not logged in: the
// tests that need a session call login().
class CloudProtocol : public ::testing::Test
{
  protected:
    // The cloud tuple is built from the schema, so this must come before the first record().
    // CloudSync inherits it and runs it for its own suite.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(wineSchemaBuild(getenv("HOME")), 0);
    }
    void SetUp() override
    {
        ASSERT_TRUE(service_.up());
        ASSERT_EQ(cloud_open(&link_, service_.base().c_str()), 0) << link_.title;
    }
    void TearDown() override
    {
        // The link is closed before the module's resources are released. The image is null or came
        // from malloc, so a test that frees it early must also set the pointer to null.
        cloud_close(&link_);
        cloud_release();
        free(wine_.labelImage);
    }
    // Ends with a session on link_. Its ASSERTs leave only this helper, so a failed login is
    // reported here and the test goes on.
    void login(const char *name = "bob", const char *password = "secret")
    {
        ASSERT_EQ(cloud_sendLogin(&link_, name, password), 0);
        ASSERT_EQ(cloud_judgeLogin(&link_), CLOUD_LOGIN_STORED) << link_.title;
    }
    // The tuple is shared by the whole program and holds pointers into a wine. It is therefore
    // pointed at wine_ again on each call, as a download or another test may have left it
    // elsewhere.
    tuple *record()
    {
        tuple *t = &wineCloudTuple()->t;
        wine_updateTuplePointers(t, &wine_, 1);
        return t;
    }
    void fillWine(const char *name)
    {
        // Clears the whole block, the image pointer included, so an image set earlier has to be
        // freed before this call.
        wine_ = wineData{};
        snprintf(wine_.displayName, sizeof wine_.displayName, "%s", name);
        snprintf(wine_.winery, sizeof wine_.winery, "Woodbridge");
        wine_.bottles = 6;
        // 12.5 is exact in binary, so the text sent can be compared digit by digit as 12.500000.
        wine_.bottleValue = 12.5f;
        wine_.rating = 4;
        wine_.syncStatus = WINE_SYNC_ADDED;
    }
    std::string lastBody()
    {
        std::vector<RecordedRequest> r = service_.requests();
        return r.empty() ? "" : r.back().body;
    }

    // The second account has an ampersand in its name and an ampersand, equals sign, space and
    // percent sign in its password. It can log in only if the form encoding survives the round
    // trip.
    CloudStandIn service_{{"account=bob:secret", "account=p&ss:a&b=c d%"}};
    cloudLink link_{};
    wineData wine_{};
};

/* ---- requests as they arrive -------------------------------------------------------------- */

TEST_F(CloudProtocol, FormRequestsArriveWithTheirExactMethodPathAndBody)
{
    ASSERT_EQ(cloud_sendVersion(&link_), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    // No such account exists, so no session starts: the request after it still arrives without a
    // cookie. The page is read but not judged, as this test looks at the requests.
    ASSERT_EQ(cloud_sendLogin(&link_, "bob smith", "p&ss=w rd%+"), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    ASSERT_EQ(cloud_sendCreateAccount(&link_, "new user", "a*b_c.d-e"), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    login();
    ASSERT_EQ(cloud_sendAddService(&link_), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    // Accented letters are encoded byte by byte: the two UTF-8 bytes of one letter become %C3%A9.
    ASSERT_EQ(cloud_sendChangePassword(&link_, "\xc3\xa9t\xc3\xa9"), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    ASSERT_EQ(cloud_sendAccountInfo(&link_), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    ASSERT_EQ(cloud_sendClear(&link_), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    // An empty stamp and the one-character stamp "x" both ask for everything, without a LastSync
    // parameter. A real stamp is put in the query as it stands, its plus sign already in place of
    // the space.
    ASSERT_EQ(cloud_sendSyncRequest(&link_, SYNC_PATH, ""), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    ASSERT_EQ(cloud_sendSyncRequest(&link_, SYNC_PATH, "x"), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    ASSERT_EQ(cloud_sendSyncRequest(&link_, SYNC_PATH, "2012-03-11+10:20:30"), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    ASSERT_EQ(cloud_sendTimeStampRequest(&link_), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    fillWine("Ch\xc3\xa2teau & Sons 10%");
    ASSERT_EQ(cloud_sendDelete(&link_, DELETE_PATH, record()), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);

    struct Want {
        const char *method, *path, *query, *body;
    };
    // In the order sent, with the login() helper as the fourth row. In the first login "p&ss=w
    // rd%+" becomes p%26ss%3Dw+rd%25%2B: a space turns into a plus, so a real plus has to be
    // escaped. In the new account's password the star, underscore, dot and hyphen pass unescaped.
    const Want want[] = {
        {"GET", "/cloud/mobile/wineWin.html", "", ""},
        {"POST", "/cloud/mobile/login.php", "", "name=bob+smith&password=p%26ss%3Dw+rd%25%2B&Submit=Log+In"},
        {"POST", "/cloud/newaccount.php", "",
         "name=new+user&password=a*b_c.d-e&Submit=Create+Account&MM_insert=form1"},
        {"POST", "/cloud/mobile/login.php", "", "name=bob&password=secret&Submit=Log+In"},
        {"POST", "/cloud/newservice.php", "", "type=1&Submit=Add+Service&unix=0&MM_insert=form1"},
        {"POST", "/cloud/chpasswd.php", "", "password=%C3%A9t%C3%A9&Submit=Change+Password&MM_update=form1"},
        {"GET", "/cloud/mobile/serInfo.php", "", ""},
        {"GET", "/cloud/delWineCloud.php", "", ""},
        {"GET", "/cloud/wineSyncInfo.php", "", ""},
        {"GET", "/cloud/wineSyncInfo.php", "", ""},
        {"GET", "/cloud/wineSyncInfo.php", "LastSync=2012-03-11+10:20:30", ""},
        {"GET", "/cloud/getTs.php", "", ""},
        {"POST", "/cloud/mobile/winedelete.php", "", "name=Ch%C3%A2teau+%26+Sons+10%25&Submit=Yes"},
    };
    std::vector<RecordedRequest> got = service_.requests();
    // An exact count, which shows that no call sends a request of its own on the side. It also
    // keeps the loop below within the table.
    ASSERT_EQ(got.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(want[i].path);
        EXPECT_EQ(got[i].method, want[i].method);
        EXPECT_EQ(got[i].path, want[i].path);
        EXPECT_EQ(got[i].query, want[i].query);
        EXPECT_EQ(got[i].body, want[i].body);
        // Requests without a body carry no content type.
        EXPECT_EQ(got[i].contentType, *want[i].body ? "application/x-www-form-urlencoded" : "");
    }
    /* The session cookie of the login goes with every later request. */
    EXPECT_EQ(got[2].cookie, "");
    // rfind() at position 0 is a test for the beginning; the session's value differs from run to
    // run.
    EXPECT_EQ(got[4].cookie.rfind("session=", 0), 0u);
}

TEST_F(CloudProtocol, AddAndChangeAreMultipartInTheTuplesOrder)
{
    login();
    fillWine("Merlot & Co 2010");
    // From malloc, because TearDown() frees it. The fill byte 0x5a is the letter Z, which the
    // image part is compared with below.
    wine_.labelImage = (unsigned char *)malloc(WINE_LABEL_BYTES);
    memset(wine_.labelImage, 0x5a, WINE_LABEL_BYTES);
    // The first of four uploads: an added wine with an image sends the image.
    ASSERT_EQ(cloud_sendWine(&link_, INSERT_PATH, record(), 0, WINE_SYNC_ADDED, imageToFile), 0);
    EXPECT_EQ(cloud_judgeTitle(&link_, "Protected Page"), 1) << link_.message;
    // The wine still has its image, but the status says only that the record changed, so the image
    // stays out. The next upload adds the image flag and sends it.
    ASSERT_EQ(cloud_sendWine(&link_, UPDATE_PATH, record(), 1, WINE_SYNC_CHANGED, imageToFile), 0);
    EXPECT_EQ(cloud_judgeTitle(&link_, "Protected Page"), 1) << link_.message;
    ASSERT_EQ(cloud_sendWine(&link_, UPDATE_PATH, record(), 1, WINE_SYNC_CHANGED | WINE_SYNC_IMAGE_CHANGED,
                             imageToFile),
              0);
    EXPECT_EQ(cloud_judgeTitle(&link_, "Protected Page"), 1);
    free(wine_.labelImage);
    // Without an image even an added wine sends no image part. The null also keeps TearDown() from
    // freeing the block twice.
    wine_.labelImage = nullptr;
    ASSERT_EQ(cloud_sendWine(&link_, INSERT_PATH, record(), 0, WINE_SYNC_ADDED, imageToFile), 0);
    EXPECT_EQ(cloud_judgeTitle(&link_, "Protected Page"), 1);

    /* The parts the tuple names, in its order; sections and the password kind have none. */
    std::vector<std::string> fieldNames;
    // The expected names come from the tuple itself, starting at the key field, so a field added
    // to the schema is covered without a change here. Labels are headings without a value, and the
    // image is checked by itself below.
    for (const fieldDesc *f = tuple_keyField(record()); f; f = f->next)
        if (f->Etype != ET_LABEL && f->Etype != ET_IMAGE)
            fieldNames.push_back(f->name);
    std::vector<RecordedRequest> got = service_.requests();
    // The login and four uploads, which is why the loop reads got[i + 1].
    ASSERT_EQ(got.size(), 5u);
    struct Want {
        const char *path;
        bool image;
        const char *submit, *marker;
    };
    const Want want[] = {{"/cloud/mobile/wineinsert5.php", true, "Add+Wine", "MM_insert"},
                         {"/cloud/mobile/wineupdate5.php", false, "Update+Wine", "MM_update"},
                         {"/cloud/mobile/wineupdate5.php", true, "Update+Wine", "MM_update"},
                         {"/cloud/mobile/wineinsert5.php", false, "Add+Wine", "MM_insert"}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        const RecordedRequest &r = got[i + 1];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, want[i].path);
        ASSERT_TRUE(r.multipart);
        EXPECT_EQ(r.contentType.rfind("multipart/form-data; boundary=", 0), 0u);
        std::vector<std::string> names;
        for (const RecordedPart &p : r.parts)
            if (p.filename == "-")
                names.push_back(p.name);
        std::vector<std::string> wantNames = fieldNames;
        wantNames.push_back("Submit");
        wantNames.push_back(want[i].marker);
        EXPECT_EQ(names, wantNames);
        EXPECT_EQ(r.parts.back().value, "form1");
        // The two closing parts have fixed places, the button last but one and the marker last.
        // Multipart values are not decoded, so the plus in "Add+Wine" arrives as a plus.
        EXPECT_EQ(r.parts[r.parts.size() - 2].value, want[i].submit);
        EXPECT_EQ(r.parts[0].name, "name");
        EXPECT_EQ(r.parts[0].value, "Merlot & Co 2010") << "multipart values are not encoded";
        int images = 0;
        for (size_t k = 0; k < r.parts.size(); k++) {
            const RecordedPart &p = r.parts[k];
            if (p.name == "bottles") {
                EXPECT_EQ(p.value, "6");
            }
            if (p.name == "value") {
                EXPECT_EQ(p.value, "12.500000");
            }
            if (p.name == "wineLabel2") {
                images++;
                EXPECT_EQ(p.type, "image/jpeg");
                EXPECT_EQ(p.value, std::string(WINE_LABEL_BYTES, 'Z'));
                // Looking one part back is possible because the name is part 0, as checked above,
                // so the image is never first.
                EXPECT_EQ(r.parts[k - 1].name, "appellation") << "the image part stands in the tuple's order";
            }
        }
        // Catches an image sent twice as well as one left out.
        EXPECT_EQ(images, want[i].image ? 1 : 0);
    }
}

/* ---- judging replies ------------------------------------------------------------------------ */

struct LoginCase {
    // A null titleSwitch leaves the service to choose the title of its login reply.
    const char *name, *password, *titleSwitch;
    int want;
};

TEST_F(CloudProtocol, LoginIsJudgedByItsWholeTitle)
{
    // The title decides, not the password: with the right password, another case or one extra
    // character in "Protected Page" is still a failed login. The service list and the messages
    // page count as logged in but give a result of their own.
    const LoginCase cases[] = {
        {"bob", "secret", nullptr, CLOUD_LOGIN_STORED},
        {"bob", "wrong", nullptr, CLOUD_LOGIN_FAILED},
        {"p&ss", "a&b=c d%", nullptr, CLOUD_LOGIN_STORED},
        {"bob", "secret", "login_title=protected page", CLOUD_LOGIN_FAILED},
        {"bob", "secret", "login_title=Protected Page!", CLOUD_LOGIN_FAILED},
        {"bob", "secret", "login_title=Services List Mobile Basic", CLOUD_LOGIN_LISTED},
        {"bob", "secret", "login_title=Messages", CLOUD_LOGIN_LISTED},
    };
    for (const LoginCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.password + " " + (c.titleSwitch ? c.titleSwitch : ""));
        // Removes the title of the case before, which would otherwise also answer the cases that
        // have none.
        service_.unset("login_title");
        if (c.titleSwitch)
            service_.set(c.titleSwitch);
        ASSERT_EQ(cloud_sendLogin(&link_, c.name, c.password), 0);
        EXPECT_EQ(cloud_judgeLogin(&link_), c.want) << link_.title;
    }
    /* A failed login keeps the page's texts for the error box. */
    service_.unset("login_title");
    ASSERT_EQ(cloud_sendLogin(&link_, "bob", "wrong"), 0);
    // The result was checked in the table; here only the texts left in the link matter.
    cloud_judgeLogin(&link_);
    EXPECT_STREQ(link_.title, "Login Page Mobile");
    EXPECT_STREQ(link_.message, "Wrong Username or Password");
}

TEST_F(CloudProtocol, AccountPagesAreJudgedByTheirTitles)
{
    // A successful creation is answered with the login page, so that title means success here. The
    // same title means failure where a protected page was expected, as in the clear further down.
    ASSERT_EQ(cloud_sendCreateAccount(&link_, "carol", "pw"), 0);
    EXPECT_EQ(cloud_judgeTitle(&link_, "Login Page Mobile"), 1);
    // The same name a second time is refused, and the link keeps the refusal's own title and text.
    ASSERT_EQ(cloud_sendCreateAccount(&link_, "carol", "pw"), 0);
    EXPECT_EQ(cloud_judgeTitle(&link_, "Login Page Mobile"), 0);
    EXPECT_STREQ(link_.title, "Account Exists");
    EXPECT_STREQ(link_.message, "The Username is already taken");

    /* Without a session every protected page is the login page. */
    ASSERT_EQ(cloud_sendClear(&link_), 0);
    EXPECT_EQ(cloud_judgeTitle(&link_, "Protected Page"), 0);
    EXPECT_STREQ(link_.title, "Login Page Mobile");

    login("carol", "pw");
    // Adding the service ends on the login page too, which is why the plug-in logs in once more
    // after it.
    ASSERT_EQ(cloud_sendAddService(&link_), 0);
    EXPECT_EQ(cloud_judgeTitle(&link_, "Login Page Mobile"), 1);
    ASSERT_EQ(cloud_sendChangePassword(&link_, "new pw"), 0);
    EXPECT_EQ(cloud_judgeTitle(&link_, "Protected Page"), 1);
    ASSERT_EQ(cloud_sendClear(&link_), 0);
    EXPECT_EQ(cloud_judgeTitle(&link_, "Protected Page"), 1);
    // Opens the link anew, so the login with the new password does not lean on the earlier
    // session.
    cloud_close(&link_);
    ASSERT_EQ(cloud_open(&link_, service_.base().c_str()), 0);
    login("carol", "new pw");
}

TEST_F(CloudProtocol, AccountInformationFillsTheTableTuple)
{
    // A small tuple made by hand: a heading and three fields chained through next. The reader
    // finds a field by its label, so the names must be those on the page.
    struct {
        tuple t{};
        fieldDesc f[3]{};
    } info;
    // Room for the 20 characters of Max_len and the terminator.
    char service[21] = "";
    // Starts at -1, a count no page gives, so a field the reader skipped would show.
    int32_t records = -1, maxRecords = -1;
    const char *names[] = {"Service Type:", "Number of Records:", "Max Records:"};
    void *values[] = {service, &records, &maxRecords};
    info.t.firstField.Etype = ET_LABEL;
    info.t.firstField.next = &info.f[0];
    for (int i = 0; i < 3; i++) {
        snprintf(info.f[i].name, sizeof info.f[i].name, "%s", names[i]);
        info.f[i].Etype = i == 0 ? ET_STRING : ET_INT;
        info.f[i].Max_len = 20;
        info.f[i].pValue = values[i];
        // The last field ends the chain with null, where a walk along next stops.
        info.f[i].next = i < 2 ? &info.f[i + 1] : nullptr;
    }
    login();
    fillWine("One");
    // One wine is uploaded so that the record count must come out as 1.
    ASSERT_EQ(cloud_sendWine(&link_, INSERT_PATH, record(), 0, WINE_SYNC_ADDED, imageToFile), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    ASSERT_EQ(cloud_sendAccountInfo(&link_), 0);
    ASSERT_EQ(cloud_readAccountInfo(&link_, &info.t), 0);
    EXPECT_STREQ(link_.title, "Account Information");
    EXPECT_STREQ(service, "Basic");
    EXPECT_EQ(records, 1);
    EXPECT_EQ(maxRecords, 10000);
}

struct VersionCase {
    std::string title, message;
    int want;
    std::string text, link;
};

TEST_F(CloudProtocol, TheVersionPageTellsOfANewerVersion)
{
    std::string here = service_.base() + "get.html";
    // The number at the start of the title is compared, so "300 new" counts as 300. In the message
    // a backslash followed by n becomes a space and a line break, and two dots part text from
    // link. A link to another host is dropped while its text is kept. 404 is above 221 and still
    // not a version.
    const VersionCase cases[] = {
        {"222", "A newer corkLedger is out.\\nGet it now.." + here, 1,
         "A newer corkLedger is out. \nGet it now.", here},
        {"300 new", "No link here", 1, "No link here", ""},
        {"222", "Elsewhere.. https://example.invalid/get", 1, "Elsewhere.", ""},
        {"221", "Same.." + here, 0, "", ""},
        {"404", "Not found", 0, "", ""},
        {"Version", "x", 0, "", ""},
        {"", "x", 0, "", ""},
    };
    for (const VersionCase &c : cases) {
        SCOPED_TRACE(c.title);
        service_.set("version=" + c.title);
        service_.set("version_msg=" + c.message);
        ASSERT_EQ(cloud_sendVersion(&link_), 0);
        // Emptied for each case, because a page that brings no newer version is expected to leave
        // both texts empty.
        char text[REPLY_MESSAGE_SIZE] = "", link[REPLY_MESSAGE_SIZE] = "";
        EXPECT_EQ(cloud_judgeVersion(&link_, 221, text, sizeof text, link, sizeof link), c.want);
        EXPECT_EQ(std::string(text), c.text);
        EXPECT_EQ(std::string(link), c.link);
    }
}

TEST_F(CloudProtocol, ARepliesFirst51199BytesAreJudged)
{
    const std::string frame = "<html><head><title>222</title></head><body><p></p></body></html>\n";
    // The first size just fits. The other two lose their end, closing tags included, and the title
    // at the front must still be judged.
    for (size_t total : {(size_t)CLOUD_READ_MAX, (size_t)CLOUD_READ_MAX + 1, (size_t)60000}) {
        SCOPED_TRACE(total);
        service_.set("version=222");
        service_.set("version_msg=" + std::string(total - frame.size(), 'm'));
        ASSERT_EQ(cloud_sendVersion(&link_), 0);
        char text[REPLY_MESSAGE_SIZE], link[REPLY_MESSAGE_SIZE];
        EXPECT_EQ(cloud_judgeVersion(&link_, 221, text, sizeof text, link, sizeof link), 1);
        // The text keeps 511 characters, however long the message is.
        EXPECT_EQ(std::string(text), std::string(511, 'm'));
    }
}

struct StampCase {
    const char *served;
    const char *want; /* null: refused */
};

TEST_F(CloudProtocol, TheTimeStampIsCheckedBeforeItIsKept)
{
    // The space between date and time is turned into a plus, so the stamp can go into a query as
    // it is. Twenty characters pass and twenty-one do not. An ampersand, a slash, a percent sign,
    // letters outside ASCII and an empty stamp are refused.
    const StampCase cases[] = {
        {"2026-12-19 07:00:03", "2026-12-19+07:00:03"},
        {"12345678901234567890", "12345678901234567890"},
        {"a:b;c.d+e-f", "a:b;c.d+e-f"},
        {"123456789012345678901", nullptr},
        {"2026-12-19&x=1", nullptr},
        {"2026/12/19", nullptr},
        {"ab%0Acd", nullptr},
        {"", nullptr},
        {"d\xc3\xa9j\xc3\xa0", nullptr},
    };
    login();
    for (const StampCase &c : cases) {
        SCOPED_TRACE(c.served);
        service_.set(std::string("ts=") + c.served);
        ASSERT_EQ(cloud_sendTimeStampRequest(&link_), 0);
        // A marker text: after a refusal it must still be there, so a caller's earlier stamp
        // survives a bad reply.
        char stamp[CLOUD_TS_MAX + 1] = "unchanged";
        int rc = cloud_readTimeStamp(&link_, stamp);
        if (c.want) {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(stamp, c.want);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_STREQ(stamp, "unchanged");
            EXPECT_STREQ(link_.message, "Bad time stamp from Tolvar Cloud");
        }
    }
    /* A stored stamp that fails the check never reaches a URL. */
    size_t before = service_.requests().size();
    // The ampersand would start a second parameter in the query. The next stamp is refused for its
    // space: a stored stamp has to be in the form with the plus.
    EXPECT_EQ(cloud_sendSyncRequest(&link_, SYNC_PATH, "x&LastSync=0"), -1);
    EXPECT_EQ(cloud_sendSyncRequest(&link_, SYNC_PATH, "2026-12-19 07:00:03"), -1);
    EXPECT_EQ(service_.requests().size(), before);
}

/* ---- sync data ------------------------------------------------------------------------------ */

class CloudSync : public CloudProtocol
{
  protected:
    /* The names of every row of a download, read as the transfer reads them. */
    std::vector<std::string> download(const char *lastSync, int *lists = nullptr, int *rc = nullptr)
    {
        // Reads the first list with the tuple and row layout, then asks for more until a call
        // gives no rows or fails. Rows read before a failure are still returned, so a test that
        // expects one must look at rc.
        std::vector<std::string> names;
        EXPECT_EQ(cloud_sendSyncRequest(&link_, SYNC_PATH, lastSync), 0);
        syncRow *rows = nullptr;
        int r = cloud_readSyncFirst(&link_, record(), sizeof(wineData), wine_updateTuplePointers, &rows);
        int count = 0;
        // A null list with r at 0 is the proper end; a value other than 0 is a failure, whatever
        // rows came before it.
        while (r == 0 && rows) {
            count++;
            for (syncRow *row = rows; row; row = row->next) {
                // Name and winery are copied into strings before the next call replaces the list,
                // so no row is used after it.
                names.push_back(((wineData *)row->data)->displayName);
                wineries[names.back()] = ((wineData *)row->data)->winery;
            }
            r = cloud_readSyncMore(&link_, &rows);
        }
        if (rc)
            *rc = r;
        // Counts the lists that held rows, which shows whether a reply was handed on in pieces.
        if (lists)
            *lists = count;
        return names;
    }
    /* The link on another service, logged in. */
    void connectTo(const CloudStandIn &other)
    {
        // Moves link_ to the other service. The fixture's own service keeps running, but its
        // requests and switches no longer play a part.
        ASSERT_TRUE(other.up());
        cloud_close(&link_);
        ASSERT_EQ(cloud_open(&link_, other.base().c_str()), 0);
        login();
    }
    std::map<std::string, std::string> wineries; /* the winery of each row downloaded */
};

/* Sync data cut half-way, in a reply that is whole: the document never ends, so the download fails. */
TEST_F(CloudSync, SyncDataCutShortIsAFailedRead)
{
    CloudStandIn big({"account=bob:secret", "seed=bob:300"});
    connectTo(big);
    big.set("cut_sync=1");
    int rc = 0;
    std::vector<std::string> names = download("", nullptr, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_STREQ(link_.title, "Communication Error");
    EXPECT_STREQ(link_.message, "Cannot read from Tolvar Cloud");
    // Rows in front of the cut may have been handed on already, so their number is only bounded.
    // The return code is what tells that the download is not whole.
    EXPECT_LT(names.size(), 300u);
    big.unset("cut_sync");
    // The same link gives the full set next, so the broken document leaves nothing behind that
    // disturbs the following read.
    EXPECT_EQ(download("", nullptr, &rc).size(), 300u);
    EXPECT_EQ(rc, 0);
}

struct CarriedCase {
    const char *what;
    std::string winery, arrives;
};

/* One record whose winery holds a character XML cannot carry, as another device's upload stored it: every
 * record behind it still arrives, without that character, with a warning. */
TEST_F(CloudSync, ACharacterXmlCannotCarryIsDroppedAndTheRestArrive)
{
    // Only the offending bytes go. The escape byte is dropped while the "[31m" behind it is plain
    // text and stays; a lone 0xe9 is not valid UTF-8; the three bytes of a surrogate go together.
    // A tab is allowed in XML, and valid accented letters are kept.
    const CarriedCase cases[] = {
        {"control character", "Bad\x01Winery", "BadWinery"},
        {"escape and form feed", "\x1b[31mRed\x0c", "[31mRed"},
        {"byte that is no UTF-8", "Caf\xe9", "Caf"},
        {"surrogate", "S\xed\xa0\x80x", "Sx"},
        {"tab and accents stay", "Ch\xc3\xa2teau\tA", "Ch\xc3\xa2teau\tA"},
    };
    login();
    int n = 0;
    for (const CarriedCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the account for each case, so that two rows are expected each time.
        ASSERT_EQ(cloud_sendClear(&link_), 0);
        ASSERT_EQ(cloud_judgeTitle(&link_, "Protected Page"), 1);
        std::string key = "Odd " + std::to_string(n++);
        // Stored in the service directly, because an upload through this client would have dropped
        // the character before sending.
        service_.put("bob", {{"name", key}, {"winery", c.winery}, {"bottles", "2"}});
        service_.put("bob", {{"name", key + " after"}, {"winery", "Fine"}, {"bottles", "3"}});
        // A new capture per case, so that the warning of one case cannot answer for the next.
        LogCapture log("db", LOG_ERR | LOG_WARN);
        wineries.clear();
        // Starts at 1, a value different from the expected 0, so the check shows that download()
        // set it.
        int rc = 1;
        std::vector<std::string> names = download("", nullptr, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(wineries[key], c.arrives);
        EXPECT_EQ(wineries[key + " after"], "Fine") << "the record behind it arrives";
        EXPECT_EQ(names.size(), 2u);
        // The warning must appear exactly when the text was changed; the last case arrives as it
        // was stored and must give none.
        EXPECT_EQ(log.contains("that XML cannot carry"), c.winery != c.arrives) << log.text();
    }
}

/* What this device sends never carries such a character, so no reader of the service's data stops at it. */
TEST_F(CloudSync, TextsSentLeaveOutWhatXmlCannotCarry)
{
    login();
    // The key is filtered like the other texts. Upload and delete must agree on the result, or the
    // delete would name another wine.
    fillWine("Key\x02 One");
    // The literal is split because b is a hexadecimal digit: written in one piece, the escape \x01
    // would swallow it. The bytes 0x01 and 0xff have to go, while the accented letter and 0x7f are
    // allowed and stay.
    snprintf(wine_.winery, sizeof wine_.winery, "%s",
             "Wood\x01"
             "bridge\xff \xc3\xa9\x7f");
    snprintf(wine_.comments, sizeof wine_.comments, "%s", "line\nnext\x1f");
    LogCapture log("cloud", LOG_ERR | LOG_WARN);
    ASSERT_EQ(cloud_sendWine(&link_, INSERT_PATH, record(), 0, WINE_SYNC_ADDED, imageToFile), 0);
    ASSERT_EQ(cloud_judgeTitle(&link_, "Protected Page"), 1);
    std::map<std::string, std::string> sent;
    std::vector<RecordedRequest> requests = service_.requests();
    ASSERT_FALSE(requests.empty());
    for (const RecordedPart &part : requests.back().parts)
        sent[part.name] = part.value;
    EXPECT_EQ(sent["name"], "Key One");
    EXPECT_EQ(sent["winery"], "Woodbridge \xc3\xa9\x7f");
    EXPECT_EQ(sent["comment"], "line\nnext");
    // The warning names the field, so the log tells which text was altered.
    EXPECT_TRUE(log.contains("winery: characters that XML cannot carry are left out of what is sent"))
        << log.text();
    ASSERT_EQ(cloud_sendDelete(&link_, DELETE_PATH, record()), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    EXPECT_EQ(lastBody(), "name=Key+One&Submit=Yes");
    wineries.clear();
    // The delete does not make the row vanish: sync data carries deletions as rows too, so that
    // other devices hear of them.
    EXPECT_EQ(download(""), std::vector<std::string>{"Key One"});
}

TEST_F(CloudSync, ADownloadOfManyPiecesGivesEveryRowOnce)
{
    // 500 rows do not fit in one piece of the reply, so some rows lie across the border between
    // two pieces.
    CloudStandIn big({"account=bob:secret", "seed=bob:500"});
    connectTo(big);
    int lists = 0;
    std::vector<std::string> names = download("", &lists);
    ASSERT_EQ(names.size(), 500u);
    for (int i = 0; i < 500; i++) {
        char want[32];
        snprintf(want, sizeof want, "Seeded %05d", i);
        // Comparing name and position catches a row lost, doubled or out of order at such a
        // border.
        EXPECT_EQ(names[i], want);
    }
    EXPECT_GE(lists, 3) << "the reply is several pieces of at most 51199 bytes";
}

TEST_F(CloudSync, OnlyRowsChangedSinceTheStampArriveAndNoneAfterClearing)
{
    login();
    fillWine("Before");
    ASSERT_EQ(cloud_sendWine(&link_, INSERT_PATH, record(), 0, WINE_SYNC_ADDED, imageToFile), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    // The stamp is taken between the two uploads, so it parts "Before" from "After".
    ASSERT_EQ(cloud_sendTimeStampRequest(&link_), 0);
    char stamp[CLOUD_TS_MAX + 1];
    ASSERT_EQ(cloud_readTimeStamp(&link_, stamp), 0);
    fillWine("After");
    ASSERT_EQ(cloud_sendWine(&link_, INSERT_PATH, record(), 0, WINE_SYNC_ADDED, imageToFile), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    EXPECT_EQ(download(""), (std::vector<std::string>{"Before", "After"}));
    EXPECT_EQ(download(stamp), std::vector<std::string>{"After"});
    ASSERT_EQ(cloud_sendClear(&link_), 0);
    ASSERT_EQ(cloud_judgeTitle(&link_, "Protected Page"), 1);
    // A clear leaves no deletion rows behind, unlike a single delete: the download is empty.
    EXPECT_EQ(download(""), std::vector<std::string>{});
}

TEST_F(CloudSync, TheLockPageRefusesTheDownload)
{
    login();
    service_.set("lock=1");
    int rc = 0;
    EXPECT_EQ(download("", nullptr, &rc), std::vector<std::string>{});
    // The lock page has its own code, -2, so a caller can tell it from a failed read, which is -1.
    // The link then holds the page's own title and text.
    EXPECT_EQ(rc, -2);
    EXPECT_STREQ(link_.title, "Service Locked");
    EXPECT_STREQ(link_.message, "This service is locked for up to 5 minutes because the last sync failed\n"
                                "or you tried to sync two devices at the same time.");
}

/* Every line of a captured standard error is a log line of ours (libxml2 itself writes nothing). */
void expectOnlyOurLogLines(const std::string &err)
{
    std::istringstream in(err);
    std::string line;
    // No output at all passes. A line of another module, or of a level other than WARN, fails the
    // test.
    while (std::getline(in, line))
        EXPECT_TRUE(line.find(" cloud(WARN - ") != std::string::npos ||
                    line.find(" db(WARN - ") != std::string::npos)
            << line;
}

struct HostileKind {
    const char *kind;
    int rc; /* a document that stops at a fault is no whole download */
};

TEST_F(CloudSync, HostileSyncDataChangesNothingBeyondItsBounds)
{
    login();
    // The first three stop the parser, so the download counts as failed. The huge document is well
    // formed and read to its end; there the limit on a name's length is what counts.
    const HostileKind kinds[] = {{"entities", -1}, {"external", -1}, {"deep", -1}, {"huge", 0}};
    for (const HostileKind &k : kinds) {
        SCOPED_TRACE(k.kind);
        service_.set(std::string("hostile=") + k.kind);
        // The capture covers only the download, so lines written elsewhere are not judged.
        testing::internal::CaptureStderr();
        int rc = 1;
        // Cleared so that the text of the previous round cannot pass for this one's.
        link_.message[0] = '\0';
        std::vector<std::string> names = download("", nullptr, &rc);
        expectOnlyOurLogLines(testing::internal::GetCapturedStderr());
        EXPECT_EQ(rc, k.rc);
        if (k.rc < 0) {
            EXPECT_STREQ(link_.message, "Cannot read from Tolvar Cloud");
        }
        for (const std::string &n : names) {
            // A name has at most 60 bytes, however long the text in the document is. The two
            // searches below make sure that no text brought in through an entity ends up in a
            // name.
            EXPECT_LE(n.size(), 60u);
            EXPECT_EQ(n.find("lol"), std::string::npos);
            EXPECT_EQ(n.find("root:"), std::string::npos);
        }
    }
}

/* ---- labels ------------------------------------------------------------------------------- */

TEST_F(CloudProtocol, ALabelIsReadWholeUpToItsLimit)
{
    const unsigned char *bytes = nullptr;
    // 60000 bytes is more than a page reader keeps, so it shows that labels have a limit of their
    // own. The second size is exactly that limit and must still pass.
    for (long size : {60000L, (long)CLOUD_LABEL_MAX}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(cloud_sendLabel(&link_,
                                  (service_.base() + "labels/gen-" + std::to_string(size) + ".jpg").c_str()),
                  0);
        ASSERT_EQ(cloud_readLabel(&link_, &bytes), size);
        EXPECT_EQ(bytes[0], 0xff);
        EXPECT_EQ(bytes[size - 1], (unsigned char)(((size - 5) * 7) & 0xff));
    }
    /* A path is taken under the base address. */
    ASSERT_EQ(cloud_sendLabel(&link_, "labels/gen-10.jpg"), 0);
    EXPECT_EQ(cloud_readLabel(&link_, &bytes), 10);

    LogCapture log("cloud", LOG_ERR | LOG_WARN);
    // One byte above the limit: refused as a whole, not cut.
    ASSERT_EQ(
        cloud_sendLabel(
            &link_, (service_.base() + "labels/gen-" + std::to_string(CLOUD_LABEL_MAX + 1) + ".jpg").c_str()),
        0);
    EXPECT_EQ(cloud_readLabel(&link_, &bytes), -1);
    EXPECT_TRUE(log.contains("Label image refused: larger than 1048576 bytes")) << log.text();
    ASSERT_EQ(cloud_sendLabel(&link_, "labels/none.jpg"), 0);
    // An HTTP error comes back as the negative status, so a caller can tell an absent image from
    // the plain -1 of a refusal.
    EXPECT_EQ(cloud_readLabel(&link_, &bytes), -404);
    /* The next reply starts clean after a refused one. */
    ASSERT_EQ(cloud_sendLabel(&link_, "labels/gen-10.jpg"), 0);
    EXPECT_EQ(cloud_readLabel(&link_, &bytes), 10);
}

TEST_F(CloudProtocol, AddressesOffTheServicesHostAreRefusedUnsent)
{
    std::string port = std::to_string(service_.port());
    // Scheme, host name and port must each match the base address. "localhost" is refused although
    // it is the same machine, because the names are compared. In the fourth address the part
    // before the @ is only a user name, and the host is the one behind it. A space in a path and
    // an empty address are refused too.
    const char *refused[] = {"http://127.0.0.1:%s/cloud/labels/gen-10.jpg",
                             "https://localhost:%s/cloud/labels/gen-10.jpg",
                             "https://127.0.0.1:1/cloud/labels/gen-10.jpg",
                             "https://127.0.0.1:%s@evil.invalid/x.jpg",
                             "https://evil.invalid/labels/gen-10.jpg",
                             "labels/a b.jpg",
                             ""};
    size_t before = service_.requests().size();
    for (const char *pattern : refused) {
        char url[256];
        // Patterns without %s leave the extra argument unused, which printf permits.
        snprintf(url, sizeof url, pattern, port.c_str());
        SCOPED_TRACE(url);
        EXPECT_EQ(cloud_sendLabel(&link_, url), -1);
        EXPECT_STREQ(link_.message, "Cannot write to Tolvar Cloud");
    }
    EXPECT_EQ(service_.requests().size(), before);

    // One fault each: plain http, a path other than /cloud/, no host, a user name before the host,
    // a query, and nothing at all. The longer path accepted below shows that folders may stand in
    // front of /cloud/.
    const char *bases[] = {"http://127.0.0.1/cloud/",    "https://127.0.0.1/other/",   "https:///cloud/",
                           "https://u@127.0.0.1/cloud/", "https://127.0.0.1/cloud/?x", ""};
    for (const char *b : bases) {
        SCOPED_TRACE(b);
        EXPECT_EQ(cloud_checkBaseUrl(b), -1);
    }
    EXPECT_EQ(cloud_checkBaseUrl("https://cloud.example.org/corkledger/cloud/"), 0);
}

/* ---- the three error boxes -------------------------------------------------------------- */

TEST_F(CloudProtocol, CommunicationFailuresKeepTheirTexts)
{
    // A link of its own, so that link_ stays connected for the rest of the test.
    cloudLink none{};
    EXPECT_EQ(cloud_open(&none, nullptr), -1);
    EXPECT_STREQ(none.title, "Communication Error");
    EXPECT_STREQ(none.message, "Cannot connect to Tolvar Cloud.");
    EXPECT_EQ(cloud_open(&none, "http://127.0.0.1/cloud/"), -1);
    EXPECT_STREQ(none.message, "Cannot connect to Tolvar Cloud.");

    // The request goes out and an answer arrives, so sending succeeds and the status is a failure
    // to read.
    service_.set("fail=500");
    ASSERT_EQ(cloud_sendVersion(&link_), 0);
    EXPECT_EQ(cloud_judgeVersion(&link_, 221, nullptr, 0, nullptr, 0), -1);
    EXPECT_STREQ(link_.title, "Communication Error");
    EXPECT_STREQ(link_.message, "Cannot read from Tolvar Cloud");
    service_.unset("fail");

    // A redirect to plain http and a reply broken off both show while the request is being carried
    // out. The send fails, and the text is the one about writing.
    for (const char *sw : {"redirect_http=1", "cut=1"}) {
        SCOPED_TRACE(sw);
        service_.set(sw);
        // Emptied so that the texts below must come from this send.
        link_.title[0] = link_.message[0] = '\0';
        EXPECT_EQ(cloud_sendLogin(&link_, "bob", "secret"), -1);
        EXPECT_STREQ(link_.title, "Communication Error");
        EXPECT_STREQ(link_.message, "Cannot write to Tolvar Cloud");
        // unset() takes the switch's name without its value; the first letter tells the two apart.
        service_.unset(sw[0] == 'r' ? "redirect_http" : "cut");
    }
    /* A 404 on one path is a read failure of that request only. */
    service_.set("fail=404");
    service_.set("fail_path=serInfo");
    // The login still works, because the failure is limited to the account information.
    login();
    ASSERT_EQ(cloud_sendAccountInfo(&link_), 0);
    EXPECT_EQ(cloud_readPage(&link_), -1);
    EXPECT_STREQ(link_.message, "Cannot read from Tolvar Cloud");
    service_.unset("fail");

    /* A service that stops answering: the send ends at the stall limit (1 s here). */
    ASSERT_EQ(ipcHttp_setTimeouts(2000, 1, 1), 0);
    // The link is opened again after the limits are set, so the stalled request runs under them.
    cloud_close(&link_);
    ASSERT_EQ(cloud_open(&link_, service_.base().c_str()), 0);
    service_.set("stall=1");
    EXPECT_EQ(cloud_sendVersion(&link_), -1);
    EXPECT_STREQ(link_.message, "Cannot write to Tolvar Cloud");
    service_.unset("stall");

    /* The connection still serves the next request. */
    login();
}

TEST_F(CloudProtocol, APasswordIsNeverLoggedAndItsBufferIsWiped)
{
    const char *modules[] = {"cloud", "http", "db", "ipc", "ipcmgr", "event", "FSM", "plug"};
    int masks[sizeof modules / sizeof modules[0]];
    for (size_t i = 0; i < sizeof modules / sizeof modules[0]; i++) {
        // The old masks are kept because the log settings belong to the whole process. A negative
        // mask is not put back at the end.
        masks[i] = log_getMask(modules[i]);
        log_setMask(modules[i], LOG_ERR | LOG_WARN | LOG_INFO | LOG_TRACE);
    }
    testing::internal::CaptureStderr();
    ASSERT_EQ(cloud_sendCreateAccount(&link_, "dave", "Sw0rdf1sh!"), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    ASSERT_EQ(cloud_sendLogin(&link_, "dave", "Sw0rdf1sh!"), 0);
    ASSERT_EQ(cloud_judgeLogin(&link_), CLOUD_LOGIN_STORED);
    ASSERT_EQ(cloud_sendChangePassword(&link_, "Tr0ub4dor"), 0);
    ASSERT_EQ(cloud_readPage(&link_), 0);
    // A login whose reply breaks off takes the error path, which must not log the password or
    // leave it in the buffer either.
    service_.set("cut=1");
    EXPECT_EQ(cloud_sendLogin(&link_, "dave", "Tr0ub4dor"), -1);
    std::string err = testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < sizeof modules / sizeof modules[0]; i++)
        if (masks[i] >= 0)
            log_setMask(modules[i], (unsigned)masks[i]);
    EXPECT_NE(err.find("Posting: mobile/login.php"), std::string::npos) << "the trace was on";
    EXPECT_EQ(err.find("Sw0rdf1sh"), std::string::npos) << err;
    EXPECT_EQ(err.find("Tr0ub4dor"), std::string::npos) << err;
    EXPECT_EQ(err.find("Sw0rdf1sh%21"), std::string::npos);

    size_t size = 0;
    const char *buf = cloud_requestBuffer(&size);
    // The string is built with the buffer's full size, so the search also covers what lies behind
    // a terminator.
    EXPECT_EQ(std::string(buf, size).find("Tr0ub4dor"), std::string::npos) << "the request buffer is wiped";

    /* An entry longer than a user may type is refused unsent. */
    EXPECT_EQ(cloud_sendLogin(&link_, "dave", "123456789012345678901"), -1);
}

/* What the service keeps of a wine: the rows of sync data that are an upload as it was sent compare equal. */
TEST(CloudStoredCopy, AWineAsSentEqualsItsRowWhateverTheServiceSetsItself)
{
    // A plain TEST without the fixture has to build the schema itself.
    ASSERT_EQ(wineSchemaBuild(getenv("HOME")), 0);
    // Works on a copy of the wine, since the tuple is pointed into it. The text is made before the
    // copy goes out of scope; afterwards the tuple must be pointed elsewhere before it is used
    // again. fromSyncData tells whether the status is read as the service's flag or as this
    // device's own.
    auto copyOf = [](const wineData &w, int fromSyncData) {
        wineData block = w;
        tuple *t = &wineCloudTuple()->t;
        wine_updateTuplePointers(t, &block, 1);
        return cloud_storedCopy(t, fromSyncData);
    };
    wineData sent{};
    snprintf(sent.displayName, sizeof sent.displayName, "Sent");
    snprintf(sent.winery, sizeof sent.winery, "Winery\x01 of it");
    sent.bottles = 3;
    sent.purchaseValue = 12.5f;
    sent.syncStatus = WINE_SYNC_CHANGED | WINE_SYNC_IMAGE_CHANGED;
    unsigned char label[16] = {1};
    sent.labelImage = label;
    // The reference for the table: the wine as this device sends it, with its change flags and
    // image.
    const std::string asSent = copyOf(sent, 0);

    // row turns a copy of the sent wine into what the service might return, and same tells whether
    // the two must compare equal. Flag, label address, label time and image do not count; a field
    // the user typed does.
    struct Case {
        const char *what;
        std::function<void(wineData &)> row;
        bool same;
    } cases[] = {
        {"the service's flag, label address and time, no image",
         [](wineData &r) {
             r.syncStatus = 0;
             snprintf(r.labelURL, sizeof r.labelURL, "https://127.0.0.1/cloud/labels/bob/Sent.jpg");
             snprintf(r.tsLabelChange, sizeof r.tsLabelChange, "2026-12-19 07:00:01");
             r.labelImage = nullptr;
         },
         true},
        {"the text without what XML cannot carry",
         [](wineData &r) {
             r.syncStatus = 0;
             snprintf(r.winery, sizeof r.winery, "Winery of it");
         },
         true},
        {"another winery", [](wineData &r) { r.syncStatus = 0, snprintf(r.winery, sizeof r.winery, "Else"); },
         false},
        {"another count", [](wineData &r) { r.syncStatus = 0, r.bottles = 4; }, false},
        {"another value", [](wineData &r) { r.syncStatus = 0, r.purchaseValue = 12.25f; }, false},
        {"a deletion of it", [](wineData &r) { r.syncStatus = 1; }, false},
    };
    for (const Case &c : cases) {
        // A new copy for each case, so that changes do not pile up.
        wineData row = sent;
        c.row(row);
        EXPECT_EQ(copyOf(row, 1) == asSent, c.same) << c.what;
    }
    wineData deletion{};
    snprintf(deletion.displayName, sizeof deletion.displayName, "Sent");
    // In sync data a status of 1 marks a deletion, which is written as "-" and so matches no wine
    // that was sent.
    deletion.syncStatus = 1;
    EXPECT_EQ(copyOf(deletion, 1), "-") << "a deletion in sync data";
    EXPECT_NE(copyOf(sent, 0), "-") << "the flags of a wine sent are its own, not a deletion";
}

} // namespace
