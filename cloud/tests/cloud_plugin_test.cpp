/*
 * The cloud plug-in against the stand-in service, through the real HTTP
 * client, with the cellar started for real and the user played by the test:
 * logins with the stored account and through the dialogs, creating an
 * account, the account information with its password change and detach,
 * clearing the cloud, the version check, and every way an access ends.
 */
#include "cloud/tests/cloud_fixture.h"

#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

using namespace cloudtest;
using cellartest::seenEvent;

namespace
{

// Plays the user and the requesting plug-ins against the cloud plug-in's state machine and checks
// what comes out on three sides: the requests the service recorded, the events and dialogs in the
// seen log, and the settings file. Posting also runs the loop inline, so when a helper returns the
// machine has come to rest and the test can read its state number. The states met here are 0 for
// idle, 3 for the login dialog, 7 for the create-account dialog, 16 for the account information
// and 17 for the password change. The seen log and the request list grow through a test, so
// expected lists and counts include what opening the account caused. A test starts the cellar with
// its settings first, then opens an access, then plays the dialogs.
const char LOGIN[] = "/cloud/mobile/login.php";
const char INFO[] = "/cloud/mobile/serInfo.php";
const char GROUP[] = "Wine Cellar"; /* the cellar view's state machine, which asks for the version check */

class CloudPlugin : public CloudFixture
{
  protected:
    /* Yes to detaching and Yes to clearing; the access ends either way. */
    void clearTheCloud()
    {
        // Needs the account information up (state 16), so a test calls openAccount() first. Each
        // answer() replies to the latest yes/no question in the log: the first Yes brings up the
        // second question, which the second Yes then answers.
        postAs("guiMain", 1919, 0);
        answer(1);
        answer(1);
        EXPECT_EQ(paths(service.requests()).back(), "/cloud/delWineCloud.php");
        EXPECT_EQ(cloudState(), 0);
        EXPECT_EQ(dialogsUp(), 0);
    }
    /* A new account whose next step meets the service as the switches make it. */
    void createAccountMeeting(std::vector<std::string> switches)
    {
        // No account is stored, so openAccount() puts up the create-account dialog and sends
        // nothing yet. The switches are set before the OK and therefore meet the whole chain it
        // starts.
        start();
        openAccount();
        for (const std::string &s : switches)
            service.set(s);
        submit(1, {{"Username:", "dan"}, {"Password:", "fig"}, {"Retype Password:", "fig"}});
        run();
        EXPECT_EQ(cloudState(), 0);
        // Guards back() on an empty vector. An ASSERT in a helper leaves only the helper, so the
        // calling test still runs its own checks afterwards.
        ASSERT_FALSE(entryEvents().empty());
        // Only the last event is compared, because a DONE may stand before it, depending on how
        // far the chain got. The callers check the full list.
        EXPECT_EQ(entryEvents().back(), ENTRY_EV_CLOUD_FAILED);
        ASSERT_FALSE(boxes().empty());
        EXPECT_EQ(boxes().back().kind, GUI_BOX_ERROR);
        EXPECT_EQ(dialogsUp(), 0) << "no dialog is left up for a state that no longer handles it";
    }
};

// A stored name and password with bAccount at 1 lead straight from the login to the account
// information, and the requester hears of it once.
TEST_F(CloudPlugin, StoredAccountLogsInWithoutADialogAndShowsTheAccount)
{
    startWithAccount();
    // Read before any access, so the value comes from the stored settings and not from a login.
    EXPECT_EQ(accountPresent, 1);
    openAccount();

    EXPECT_EQ(paths(service.requests()), (std::vector<std::string>{LOGIN, INFO}));
    // The body is form-encoded: the space in "Log In" travels as a plus sign.
    EXPECT_EQ(service.requests()[0].body, "name=bob&password=secret&Submit=Log+In");
    EXPECT_EQ(entryEvents(), (std::vector<int32_t>{ENTRY_EV_CLOUD_DONE}));
    auto shown = dialogs();
    ASSERT_EQ(shown.size(), 1u) << "no login dialog";
    EXPECT_EQ(shown[0].first, "Account Information");
    tuple *info = shown[0].second;
    // The first field of the tuple is the heading line; the fields behind it are found by their
    // labels. pValue is untyped, so each cast must agree with the field's kind: text for the
    // service type, an int32_t for the record limit.
    EXPECT_STREQ((const char *)info->firstField.pValue, "Account Information");
    EXPECT_STREQ((const char *)fieldNamed(info, "Service Type:")->pValue, "Basic");
    EXPECT_EQ(*(int32_t *)fieldNamed(info, "Max Records:")->pValue, 10000);
    EXPECT_STREQ(info->userLabel1, "Change Password");
    EXPECT_STREQ(info->userLabel2, "Detach From Cloud");
    EXPECT_EQ(seenEvent(GUI_RECORD_DIALOG)[0].value, 0x8808);
    /* The progress dialog went up and was finished before the account was shown. */
    ASSERT_EQ(seenEvent(GUI_PROGRESS).size(), 1u);
    EXPECT_EQ(cellartest::payloadAs<dialogParams>(seenEvent(GUI_PROGRESS_UPDATE).back()).number, 100);
    EXPECT_EQ(cloudState(), 16);

    postAs("guiMain", 1907, 0); /* the dialog's Close */
    EXPECT_EQ(cloudState(), 0);
    EXPECT_EQ(entryEvents().size(), 1u) << "the requester is not told of a Close";
}

// A stored name with bAccount at 0 brings up the login dialog, while a start without a name, as in
// the create-account test, brings up the dialog for a new account.
TEST_F(CloudPlugin, LoginThroughTheDialogStoresTheAccount)
{
    start({{"Username", "bob"}, {"bAccount", "0"}});
    EXPECT_EQ(accountPresent, 0);
    openAccount();
    auto shown = dialogs();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Login To Acccount");
    EXPECT_EQ(seenEvent(GUI_RECORD_DIALOG)[0].value, 0x805);
    EXPECT_EQ(fieldNamed(shown[0].second, "Password:")->Etype, ET_PASSWORD);
    EXPECT_TRUE(service.requests().empty());

    // Logs in as eve although bob is stored, so the settings read below can only come from what
    // was typed.
    submit(1, {{"Username:", "eve"}, {"Password:", "apple"}});
    EXPECT_EQ(paths(service.requests()), (std::vector<std::string>{LOGIN, INFO}));
    EXPECT_EQ(entryEvents(), (std::vector<int32_t>{ENTRY_EV_CLOUD_DONE}));
    EXPECT_EQ(accountPresent, 1);
    EXPECT_EQ(storedSetting("Username"), "eve");
    EXPECT_EQ(storedSetting("Password"), "apple");
    EXPECT_EQ(storedSetting("bAccount"), "1");
    EXPECT_EQ(dialogs().back().first, "Account Information");
}

// A refused login does not end the access: the page's own title and text go into an error box, the
// login dialog follows, and the requester is told nothing until a login succeeds.
TEST_F(CloudPlugin, AFailedLoginShowsTheServicePageAndTheDialogAgain)
{
    startWithAccount("bob", "wrong");
    openAccount();
    ASSERT_EQ(service.requests().size(), 1u);
    auto shown = boxes();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().kind, GUI_BOX_ERROR);
    EXPECT_EQ(shown.back().title, "Login Page Mobile");
    EXPECT_EQ(shown.back().text, "Wrong Username or Password");
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].first, "Login To Acccount");
    EXPECT_EQ(cloudState(), 3);
    EXPECT_TRUE(entryEvents().empty());

    submit(1, {{"Username:", "bob"}, {"Password:", "secret"}});
    auto sent = service.requests();
    // Three requests: the refused login, the accepted one and the account information.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].path, LOGIN) << "the second try is the same request";
    EXPECT_EQ(sent[1].body, "name=bob&password=secret&Submit=Log+In");
    EXPECT_EQ(entryEvents(), (std::vector<int32_t>{ENTRY_EV_CLOUD_DONE}));
    EXPECT_EQ(storedSetting("Password"), "secret");
}

// Cancel here ends the access without an event for the requester; the user sees one box. Cancel in
// the password change goes back to the account instead.
TEST_F(CloudPlugin, CancelInTheLoginDialogEndsTheAccessUntold)
{
    start({{"Username", "bob"}, {"bAccount", "0"}});
    openAccount();
    // With no values given, submit() leaves the fields as they are, but a dialog must have been
    // put up or it fails.
    submit(0);
    EXPECT_EQ(cloudState(), 0);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_TRUE(entryEvents().empty());
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Action Cancelled"}));
    EXPECT_EQ(dialogsUp(), 0);
}

// A refused pair of passwords keeps the same dialog up in state 7, so the next submit() fills the
// same fields again. The accepted pair then runs five requests without further input.
TEST_F(CloudPlugin, CreateAccountRefusesMismatchedPasswordsUnsentThenCreatesAndAddsTheService)
{
    start();
    openAccount();
    ASSERT_EQ(dialogs().size(), 1u);
    EXPECT_EQ(dialogs()[0].first, "Create Account");

    // Two empty passwords are equal and still refused, with the same text as a real mismatch.
    const struct {
        const char *password, *retyped;
    } refused[] = {{"one", "two"}, {"", ""}, {"one", ""}};
    for (const auto &c : refused) {
        submit(1, {{"Username:", "carol"}, {"Password:", c.password}, {"Retype Password:", c.retyped}});
        EXPECT_EQ(boxes().back().title, "Passwords Don't Match");
        EXPECT_EQ(boxes().back().text, "The passwords do not match");
        EXPECT_EQ(cloudState(), 7);
    }
    EXPECT_TRUE(service.requests().empty()) << "nothing is sent";
    EXPECT_EQ(dialogsUp(), 1) << "the dialog stays up";

    submit(1, {{"Username:", "carol"}, {"Password:", "pear"}, {"Retype Password:", "pear"}});
    // The new account logs in before the service is added and once more after it; only then is the
    // account information fetched.
    EXPECT_EQ(paths(service.requests()), (std::vector<std::string>{"/cloud/newaccount.php", LOGIN,
                                                                   "/cloud/newservice.php", LOGIN, INFO}));
    EXPECT_EQ(service.requests()[0].body, "name=carol&password=pear&Submit=Create+Account&MM_insert=form1");
    ASSERT_EQ(dialogs().back().first, "Account Information");
    EXPECT_STREQ((const char *)dialogs().back().second->firstField.pValue,
                 "Account has been sucessfully created in the Tolvar Cloud.");
    EXPECT_EQ(storedSetting("Username"), "carol");
    EXPECT_EQ(storedSetting("bAccount"), "1");

    /* A later access shows the plain heading. */
    postAs("guiMain", 1907, 0);
    // The account is stored by now, so this access logs in by itself. The heading about the
    // creation must not outlive the access that created the account.
    openAccount();
    EXPECT_STREQ((const char *)dialogs().back().second->firstField.pValue, "Account Information");
}

// Both ways out of the password dialog lead back to state 16 with the account information put up
// again; neither ends the access.
TEST_F(CloudPlugin, ChangePasswordStoresTheNewOneAndCancelGoesBackUnsent)
{
    startWithAccount();
    openAccount();
    postAs("guiMain", 1918, 0); /* "Change Password" */
    ASSERT_EQ(dialogs().back().first, "Change Pasword");
    EXPECT_EQ(cloudState(), 17);

    submit(0);
    EXPECT_EQ(cloudState(), 16);
    EXPECT_EQ(dialogs().back().first, "Account Information");
    // The two requests are the login and the account information from opening the account.
    EXPECT_EQ(service.requests().size(), 2u) << "nothing sent on Cancel";

    postAs("guiMain", 1918, 0);
    submit(1, {{"Password:", "plum"}, {"Retype Password:", "prune"}});
    EXPECT_EQ(boxes().back().title, "Passwords Don't Match");
    EXPECT_EQ(service.requests().size(), 2u);
    submit(1, {{"Password:", "plum"}, {"Retype Password:", "plum"}});
    auto sent = service.requests();
    // One request more than before: going back to the account information neither logs in nor
    // fetches the page again.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].path, "/cloud/chpasswd.php");
    EXPECT_EQ(sent[2].body, "password=plum&Submit=Change+Password&MM_update=form1");
    EXPECT_EQ(cloudState(), 16);
    EXPECT_EQ(dialogs().back().first, "Account Information");
    EXPECT_EQ(storedSetting("Password"), "plum");
}

// Detaching asks two questions. Yes to the first and No to the second forgets the account on this
// device and leaves the cloud's records alone.
TEST_F(CloudPlugin, DetachWithoutClearingSendsNothingAndClearsThePassword)
{
    startWithAccount();
    openAccount();
    postAs("guiMain", 1919, 0); /* "Detach From Cloud" */
    EXPECT_EQ(boxes().back().title, "Detach From Cloud");
    EXPECT_EQ(boxes().back().text, "Do you really want to Detach from Cloud?");
    answer(1);
    EXPECT_EQ(boxes().back().title, "Clear Cloud");
    answer(0);

    EXPECT_EQ(paths(service.requests()), (std::vector<std::string>{LOGIN, INFO})) << "nothing sent";
    EXPECT_EQ(storedSetting("bAccount"), "0");
    EXPECT_EQ(storedSetting("Password"), "");
    EXPECT_EQ(accountPresent, 0);
    // The flag is set by a detach that sent no clear as well, so it does not tell whether the
    // cloud was emptied.
    EXPECT_EQ(cloudCleared, 1);
    // The first DONE answers the login, the second the detach.
    EXPECT_EQ(entryEvents(), (std::vector<int32_t>{ENTRY_EV_CLOUD_DONE, ENTRY_EV_CLOUD_DONE}));
    EXPECT_EQ(cloudState(), 0);
    EXPECT_EQ(dialogsUp(), 0);
    // The flag is a global that a later test may read: the failed clear below expects 0. A test
    // that sets it puts it back.
    cloudCleared = 0;
}

TEST_F(CloudPlugin, NoToDetachGoesBackToTheAccount)
{
    startWithAccount();
    openAccount();
    postAs("guiMain", 1919, 0);
    answer(0);
    EXPECT_EQ(cloudState(), 16);
    EXPECT_EQ(storedSetting("bAccount"), "1");
}

TEST_F(CloudPlugin, ClearingTheCloudEmptiesItAndDetaches)
{
    startWithAccount();
    openAccount();
    clearTheCloud();
    EXPECT_EQ(entryEvents(), (std::vector<int32_t>{ENTRY_EV_CLOUD_DONE, ENTRY_EV_CLOUD_DONE}));
    EXPECT_EQ(storedSetting("bAccount"), "0");
    EXPECT_EQ(cloudCleared, 1);
    cloudCleared = 0;
}

// The order matters for the user's data: the account is dropped only after the service has
// confirmed the clear, so a failed one leaves name, password and flag in place for another try.
TEST_F(CloudPlugin, AFailedClearEndsTheAccessWithTheAccountKept)
{
    startWithAccount();
    openAccount();
    // The failure is narrowed to the clear by fail_path and switched on after the login, which
    // must still succeed.
    service.set("fail=500");
    service.set("fail_path=delWineCloud");
    clearTheCloud();
    EXPECT_EQ(entryEvents(), (std::vector<int32_t>{ENTRY_EV_CLOUD_DONE, ENTRY_EV_CLOUD_FAILED}));
    EXPECT_EQ(boxes().back().title, "Communication Error");
    EXPECT_EQ(boxes().back().text, "Cannot read from Tolvar Cloud");
    EXPECT_EQ(storedSetting("bAccount"), "1");
    EXPECT_EQ(accountPresent, 1);
    EXPECT_EQ(cloudCleared, 0);
}

TEST_F(CloudPlugin, VersionCheckShowsANewerVersionAndOnlyAnInteractiveUpToDate)
{
    const std::string link = service.base() + "download";
    // The running version counts as 221, so 222 is newer and 221 is not. 404 is the larger number
    // and still no newer version, and a title without a number is none either. An equal version is
    // reported only when the user asked.
    const struct {
        const char *title;
        int32_t interactive;
        const char *box; /* none: no box */
    } cases[] = {
        {"222", 0, "New Version Available"},
        {"222", 1, "New Version Available"},
        {"221", 0, nullptr},
        {"221", 1, "corkLedger is up to date."},
        {"404", 1, "corkLedger is up to date."},
        {"Version", 1, "corkLedger is up to date."},
    };
    start();
    // Two dots part the text from the link; the first dot stays with the text, which gives
    // "Version 2.22 is out." below.
    service.set("version_msg=Version 2.22 is out.." + link);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.title) + (c.interactive ? " asked" : " weekly"));
        // boxes() reads the whole log, so the log is emptied for each case or earlier boxes would
        // be counted again.
        seenLog().clear();
        service.set(std::string("version=") + c.title);
        postAs(GROUP, 1906, c.interactive);
        EXPECT_EQ(cloudState(), 0);
        auto shown = boxes();
        if (!c.box) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, c.box);
        // The link box shows the text and address taken from the page; the other box has a fixed
        // text of its own.
        if (shown[0].kind == GUI_LINK_BOX) {
            EXPECT_EQ(shown[0].text, "Version 2.22 is out.");
            EXPECT_EQ(shown[0].text2, link);
        } else {
            EXPECT_EQ(shown[0].text, "You are running the latest version");
        }
    }
    /* A reply that cannot be read: told only when asked; the machine is idle again either way. */
    service.set("fail=500");
    for (int32_t interactive : {0, 1}) {
        seenLog().clear();
        postAs(GROUP, 1906, interactive);
        EXPECT_EQ(cloudState(), 0);
        EXPECT_EQ(boxTitles(),
                  interactive ? std::vector<std::string>{"Communication Error"} : std::vector<std::string>{});
    }
}

// While the account is open, neither a version check nor a second account request is queued or
// answered: the request count and the state stay as they were.
TEST_F(CloudPlugin, RequestsDuringAnAccessAreDropped)
{
    startWithAccount();
    openAccount();
    size_t sent = service.requests().size();
    postAs(GROUP, 1906, 1);
    openAccount();
    EXPECT_EQ(service.requests().size(), sent);
    EXPECT_EQ(cloudState(), 16);
}

TEST_F(CloudPlugin, WithoutAServiceTheRequesterIsToldAtOnce)
{
    // SetUp() has set the address, so it is removed before the cellar starts. The stored account
    // then has nowhere to log in, and FAILED is the single event.
    unsetenv("CORKLEDGER_CLOUD_URL");
    startWithAccount();
    openAccount();
    EXPECT_EQ(boxTitles(), (std::vector<std::string>{"Communication Error"}));
    EXPECT_EQ(boxes()[0].text, "Cannot connect to Tolvar Cloud.");
    EXPECT_EQ(entryEvents(), (std::vector<int32_t>{ENTRY_EV_CLOUD_FAILED}));
    EXPECT_EQ(cloudState(), 0);
}

/* Steps that left the machine waiting for an event that never comes now end the access. */
TEST_F(CloudPlugin, AnAddServiceReplyThatCannotBeReadEndsTheAccess)
{
    createAccountMeeting({"fail=500", "fail_path=newservice"});
    /* The login of the new account had answered the requester already: the failure follows it. */
    EXPECT_EQ(entryEvents(), (std::vector<int32_t>{ENTRY_EV_CLOUD_DONE, ENTRY_EV_CLOUD_FAILED}));
    EXPECT_EQ(boxes().back().text, "Cannot read from Tolvar Cloud");
}

TEST_F(CloudPlugin, ARefusedLoginOfTheNewAccountEndsTheAccessWithoutADialog)
{
    // A refused login with a stored account brings up the login dialog; here the same refusal ends
    // the access with FAILED.
    createAccountMeeting({"login_title=Somewhere Else"});
    EXPECT_EQ(entryEvents(), (std::vector<int32_t>{ENTRY_EV_CLOUD_FAILED}));
    EXPECT_EQ(boxes().back().title, "Somewhere Else");
}

TEST_F(CloudPlugin, ADialogIdThatArrivesAfterTheAccessIsTakenDown)
{
    start();
    dialogRequest late;
    memset(&late, 0, sizeof late);
    late.dialogId = 42;
    // Addressed to the cloud plug-in by its number, while the machine is idle. It has to take the
    // dialog down, as no later state would handle its buttons.
    postAs("guiMain", 1901, 0, &late, (int32_t)sizeof late, cloud()->plugId);
    auto down = seenEvent(GUI_DIALOG_DOWN);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].value, 42);
}

TEST_F(CloudPlugin, NoPasswordReachesStandardErrorAtAnyMask)
{
    const char *modules[] = {"cloud",      "sync", "http",    "db",       "ipc",     "ipcmgr",
                             "event",      "FSM",  "plug",    "entry",    "group",   "appControl",
                             "corkLedger", "file", "liteSQL", "fsmTools", "keyvalue"};
    // Raised before the start, so the reading of the stored password and the start-up are traced
    // too.
    for (const char *m : modules)
        log_setMask(m, LOG_ERR | LOG_WARN | LOG_INFO | LOG_TRACE);
    testing::internal::CaptureStderr();
    start({{"Username", "bob"}, {"Password", "Sw0rdf1sh"}, {"bAccount", "1"}});
    openAccount();                                              /* refused: the login dialog again */
    submit(1, {{"Username:", "bob"}, {"Password:", "secret"}}); /* then the account */
    postAs("guiMain", 1918, 0);
    submit(1, {{"Password:", "Tr0ub4dor"}, {"Retype Password:", "Tr0ub4dor"}});
    postAs("guiMain", 1907, 0);
    openAccount();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Posting: mobile/login.php"), std::string::npos) << "the trace was on";
    for (const char *secret : {"Sw0rdf1sh", "secret", "Tr0ub4dor"})
        EXPECT_EQ(err.find(secret), std::string::npos) << secret;
    auto sent = service.requests();
    ASSERT_GE(sent.size(), 2u);
    // The last access sent a login and then the account information, so the login is the last but
    // one.
    EXPECT_EQ(sent[sent.size() - 2].body, "name=bob&password=Tr0ub4dor&Submit=Log+In")
        << "the new one is stored";
}

} // namespace
