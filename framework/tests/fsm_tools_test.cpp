/*
 * The support-FSM registry: owners, their supporters' events, broadcasts to
 * them, and the refusals of a full table.
 */
#include "framework/fsm_tools.h"
#include "tests/support/framework_fixture.h"
#include "tests/support/log_capture.h"

namespace
{

constexpr int32_t OWNER = 4000, SUPPORTER = 4100, CONTROL = 1300;

class SupportFsm : public FrameworkFixture
{
  protected:
    FSMInfo *owner = nullptr, *supporter = nullptr, *control = nullptr;
    void SetUp() override
    {
        // The registry is not part of the fixture, so owners left by an earlier test would take up
        // places in this one.
        fsmToolReset();
        Machine &o = add("Wine Cellar", OWNER, 58);
        // The owner's actions 29 and 30 are the library's own, so a registration can arrive as an
        // event (4029) as well as by a direct call. They leave no entry in the log.
        o.set(-1, 29, actionRegSupportFsm, -1);
        o.set(-1, 30, actionUnRegSupportFsm, -1);
        add("entry", SUPPORTER, 69);
        add("appControl", CONTROL, 18);
        boot();
        owner = infos[0];
        supporter = infos[1];
        control = infos[2];
        seenLog().clear();
    }
    /* FSMInfo values stand in for owners in the table tests. */
    static FSMInfo *fake(int i)
    {
        // Distinct values that are never null, such as 0x1000 for 0 and 0xa000 for 9. They serve
        // only as keys and must not be dereferenced.
        return (FSMInfo *)(uintptr_t)(0x1000 * (i + 1));
    }
};

TEST_F(SupportFsm, RegistrationRequestIsAnsweredWithTheOwner)
{
    int filters = 0;
    // The owner field is left 0 for the owner to fill in; the answer carries the same structure
    // back.
    supportFsmRequest req = {0, 77, (intptr_t)&filters};
    // The value is the event to register (4108) and the last argument the event for the answer
    // (4109). The destination is -1, so the event number alone leads to the owner.
    psEvent ev =
        makeTestEvent(EVDIR_REQUEST, -1, OWNER + 29, SUPPORTER + 8, &req, (int32_t)sizeof req, SUPPORTER + 9);
    ASSERT_GT(tolvarPostEvent(supporter, &ev), 0);
    run();
    std::vector<Seen> seen = seenLog().all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, SUPPORTER + 9);
    EXPECT_EQ(seen[0].value, 0);
    supportFsmRequest answer;
    ASSERT_EQ(seen[0].payload.size(), sizeof answer);
    // Copied out because the payload is a plain byte buffer, which need not be aligned for the
    // structure.
    memcpy(&answer, seen[0].payload.data(), sizeof answer);
    EXPECT_EQ((FSMInfo *)answer.owner, owner);
    EXPECT_EQ(fsmToolGetRegData(owner, 0), 77);
    EXPECT_EQ(fsmToolGetFilters(owner, 1), &filters) << "both values belong to the entry";

    /* The owner's broadcast reaches the supporter's registered event. */
    seenLog().clear();
    const char payload[8] = "8 bytes";
    ASSERT_EQ(fsmToolBroadcastSupportFsm(owner, owner, 0, 42, payload, 8), 0);
    run();
    seen = seenLog().all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].event, SUPPORTER + 8);
    EXPECT_EQ(seen[0].value, 42);
    EXPECT_EQ(seen[0].payloadLen, 8);
}

TEST_F(SupportFsm, ShortRegistrationPayloadIsRefused)
{
    LogCapture tools("fsmTools", LOG_WARN);
    // Three bytes cannot hold a supportFsmRequest. The supporter still gets its answer, with -1 as
    // the value, and no entry is made.
    psEvent ev = makeTestEvent(EVDIR_REQUEST, -1, OWNER + 29, SUPPORTER + 8, "abc", 3, SUPPORTER + 9);
    ASSERT_GT(tolvarPostEvent(supporter, &ev), 0);
    run();
    std::vector<Seen> seen = seenLog().all();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].value, -1);
    EXPECT_EQ(fsmToolGetRegData(owner, 0), 0);
}

TEST_F(SupportFsm, FirstRegistrationKeepsDataAndListsFillUp)
{
    LogCapture tools("fsmTools", LOG_WARN);
    ASSERT_EQ(fsmToolRegSupportFsm(SUPPORTER + 8, owner, 0, (void *)0x10, 1), 0);
    ASSERT_EQ(fsmToolRegSupportFsm(CONTROL + 1, owner, 0, (void *)0x20, 2), 0);
    EXPECT_EQ(fsmToolGetRegData(owner, 0), 1);
    EXPECT_EQ(fsmToolGetFilters(owner, 0), (void *)0x10);
    // These three and the two above fill the five places of list 0, so the sixth registration
    // fails.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(fsmToolRegSupportFsm(SUPPORTER + 10 + i, owner, 0, nullptr, 0), 0);
    // A full list blocks only itself: the same event is accepted in list 1 of the same owner.
    EXPECT_EQ(fsmToolRegSupportFsm(SUPPORTER + 20, owner, 0, nullptr, 0), -1);
    EXPECT_TRUE(tools.contains("No free slots for FSM 0x"));
    EXPECT_EQ(fsmToolRegSupportFsm(SUPPORTER + 20, owner, 1, nullptr, 0), 0) << "list 1 has its own places";

    EXPECT_EQ(fsmToolUnRegSupportFsm(CONTROL + 1, owner, 0), 0);
    EXPECT_EQ(fsmToolUnRegSupportFsm(CONTROL + 1, owner, 0), -1);
    EXPECT_TRUE(tools.contains("Could not find event in list"));
    EXPECT_EQ(fsmToolRegSupportFsm(SUPPORTER + 21, owner, 0, nullptr, 0), 0) << "a freed place is reused";
}

TEST_F(SupportFsm, AtMostFiveOwners)
{
    LogCapture tools("fsmTools", LOG_WARN);
    for (int i = 0; i < SUPPORT_FSM_OWNERS; i++)
        ASSERT_EQ(fsmToolRegSupportFsm(100 + i, fake(i), 0, nullptr, 0), 0);
    // The five owners in the loop took every entry, and fake(9) is none of them. Being refused it
    // is not known either, so taking it out fails with a different message.
    EXPECT_EQ(fsmToolRegSupportFsm(200, fake(9), 0, nullptr, 0), -1);
    EXPECT_TRUE(tools.contains("Out of entries"));
    EXPECT_EQ(fsmToolUnRegSupportFsm(200, fake(9), 0), -1);
    EXPECT_TRUE(tools.contains("FSM not in our system"));
}

TEST_F(SupportFsm, BadParametersAreRefused)
{
    LogCapture tools("fsmTools", LOG_WARN);
    struct Case {
        int32_t event;
        int list;
    };
    // An event of 0 is refused with a valid list, and lists 2 and -1 lie just outside the valid 0
    // and 1.
    for (Case c : {Case{0, 0}, Case{5, 2}, Case{5, -1}}) {
        tools.clear();
        EXPECT_EQ(fsmToolRegSupportFsm(c.event, owner, c.list, nullptr, 0), -1);
        EXPECT_TRUE(tools.contains("Bad parameters, listNum = " + std::to_string(c.list) +
                                   ", eventNum = " + std::to_string(c.event)));
    }
    // One byte over the limit; the 229 in the message means that 228 bytes still pass.
    std::vector<char> big(SUPPORT_FSM_MAX_PAYLOAD + 1, 'x');
    EXPECT_EQ(fsmToolBroadcastSupportFsm(owner, owner, 0, 0, big.data(), (int32_t)big.size()), -1);
    EXPECT_TRUE(tools.contains("payloadSize = 229"));
    EXPECT_EQ(fsmToolGetFilters(owner, 2), nullptr);
    EXPECT_EQ(fsmToolBroadcastSupportFsm(control, owner, 0, 0, nullptr, 0), 0) << "an owner without entry";
    // Delivers whatever was queued, so that the empty log proves neither broadcast sent anything.
    run();
    EXPECT_EQ(seenLog().size(), 0u);
}

} // namespace
