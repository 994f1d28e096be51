/*
 * Checks the functions that carry notices, summaries and tasks between the host's UTF-16 records
 * and the server's narrow ones. Most tests fill a record, convert it and compare the outcome with
 * an expected one through differences, which names the fields that differ and gives an empty text
 * when none do. The plain forms write into the caller's record and append to its lists; the
 * extended forms hand out pointers to records that later calls reuse, and replace their lists.
 * Chinese texts need a codeset that has them, so their suite runs in child processes.
 */
#include <gtest/gtest.h>
#include <zandrel/zandrel.h>

#include <string>
#include <thread>
#include <vector>

#include "core/narrow_text.h"
#include "support/exchange_child.h"
#include "support/exchange_records.h"

namespace {

using ztest::differences;

// Gives the server's form of a text, with the bound of 1023 bytes that
// ServerTextHoldsAtMost1023Bytes checks.
std::string narrow(const std::u16string& text) { return zandrel::toNarrow(text, 1023); }

// What a local list looks like after a trip to the server and back: one name in both texts,
// and no value for the fields the server has no place for.
void asAfterRoundTrip(std::list<stContact>& contacts) {
    for (stContact& c : contacts) c.text7 = c.userName, c.value1 = 0;
}
void asAfterRoundTrip(std::list<stAccessory>& accessories) {
    for (stAccessory& a : accessories) a.accessoryId = 0;
}

// ---- round trips ----------------------------------------------------------------------------

TEST(RoundTrip, NoticeComesBackWithItsConvertedFields) {
    const stNotice local = ztest::fullNotice();
    stServerNotice server;
    InterFaceTranNoticeLocalToServer(&local, &server);
    // The local extraByte1 ends up in both the server's extraByte1 and extraByte2, so the local
    // extraByte2 does not travel; coming back, both local bytes hold what extraByte1 was.
    EXPECT_EQ(server.extraByte2, local.extraByte1);
    EXPECT_EQ(server.pairedText1.firstText, narrow(local.pairedText1.firstText));
    EXPECT_EQ(server.pairedText1.word, local.pairedText1.word);
    EXPECT_EQ(server.pairedText1.secondText, "");
    // userName is sent in both texts of a contact, in place of the text7 the local record holds.
    EXPECT_EQ(server.roleContacts[3].front().text7, narrow(local.roleContacts[3].front().userName));

    stNotice back;
    InterFaceTranNoticeServerToLocal(&back, &server);
    // Copying into the base type drops what stNotice adds, so the comparison covers the fields of
    // stNoticeInfo.
    stNoticeInfo expected = local;
    expected.extraByte2 = local.extraByte1;
    for (auto& contacts : expected.roleContacts) asAfterRoundTrip(contacts);
    asAfterRoundTrip(expected.role5Contacts);
    asAfterRoundTrip(expected.accessories);
    expected.pairedText1 = {};  // not read by the plain conversion back
    expected.textBlock1 = {}, expected.pairedText2 = {}, expected.textBlock2 = {};
    EXPECT_EQ(differences(back, expected), "");
}

TEST(RoundTrip, SummaryComesBackWithItsConvertedFields) {
    const stSummary local = ztest::fullSummary();
    stServerSummary server;
    InterFaceTranSummaryLocalToServer(&local, &server);
    stSummary back;
    InterFaceTranSummaryServerToLocal(&back, &server);
    stSummary expected = local;
    asAfterRoundTrip(expected.contacts);
    asAfterRoundTrip(expected.accessories);
    // These four have no way across: the plain conversions do not write them, and back was fresh,
    // so they are 0.
    expected.state = expected.value11 = expected.extraValue1 = expected.noticeId = 0;
    EXPECT_EQ(differences(back, expected), "");
}

TEST(RoundTrip, TaskComesBackWithItsConvertedFields) {
    const stTask local = ztest::fullTask();
    stServerTask server;
    InterFaceTranTaskLocalToServer(&local, &server);
    // Tasks differ from notices here: pairedText is not written on the way to the server but is
    // read on the way back, so a round trip empties it.
    EXPECT_EQ(server.pairedText.firstText, "");
    stTask back;
    InterFaceTranTaskServerToLocal(&back, &server);
    stTask expected = local;
    asAfterRoundTrip(expected.role7Contacts);
    asAfterRoundTrip(expected.role8Contacts);
    asAfterRoundTrip(expected.accessories);
    expected.pairedText = {}, expected.textBlock = {};
    expected.state = expected.value4 = expected.extraValue1 = expected.noticeId = expected.taskId = 0;
    EXPECT_EQ(differences(back, expected), "");
}

TEST(RoundTrip, FreshServerRecordsGiveEmptyTextsAndZerosAndAppendNothing) {
    const stServerNotice server;
    stNoticeInfo notice;
    // A value other than the default shows that the conversion leaves pairedText1 alone, and does
    // not merely write zeros into it.
    notice.pairedText1.word = 7;
    InterFaceTranNoticeServerToLocal(&notice, &server);
    stNoticeInfo expected;
    expected.pairedText1.word = 7;
    EXPECT_EQ(differences(notice, expected), "");
}

// ---- what is written and what keeps its value -----------------------------------------------

// Every field of the target starts different from what the conversion brings, so the fields
// that differ afterwards are exactly the ones converted.
TEST(Conversion, ChangesExactlyTheNamedFields) {
    const std::string roles = "roleContacts[0] roleContacts[1] roleContacts[2] roleContacts[3] roleContacts[4] ";
    {
        SCOPED_TRACE("notice to server");
        const stNotice local = ztest::fullNotice();
        const stServerNotice before = ztest::fullServerNotice();
        stServerNotice server = before;
        InterFaceTranNoticeLocalToServer(&local, &server);
        EXPECT_EQ(differences(before, server),
                  "extraText1 extraByte1 extraByte2 sendMark extraByte3 " + roles +
                      "text8 startTime endTime accessories text16 word22 pairedText1 extraWord1 role5Contacts "
                      "text9 extraWord2 word30 extraWord3 extraValue1 extraText2 extraWord4");
        // differences names pairedText1 as a whole, so the part that keeps its value needs its own
        // check.
        EXPECT_EQ(server.pairedText1.secondText, before.pairedText1.secondText);
    }
    {
        SCOPED_TRACE("notice from server");
        const stServerNotice server = ztest::fullServerNotice();
        const stNotice before = ztest::fullNotice();
        stNotice local = before;
        InterFaceTranNoticeServerToLocal(&local, &server);
        // pairedText1 is missing from this list, though the way to the server writes its first
        // text and word: for a plain notice that field goes one way.
        EXPECT_EQ(differences(static_cast<const stNoticeInfo&>(before), local),
                  "extraText1 extraByte1 extraByte2 sendMark extraByte3 " + roles +
                      "text8 startTime endTime accessories text16 word22 extraWord1 role5Contacts "
                      "text9 extraWord2 word30 extraWord3 extraValue1 extraText2 extraWord4");
        // The crossing of the two bytes seen from this side: the server's extraByte1 sets the
        // local extraByte2.
        EXPECT_EQ(local.extraByte2, server.extraByte1);
        EXPECT_EQ(local.noticeId, before.noticeId);
    }
    {
        SCOPED_TRACE("summary both ways");
        const stSummary local = ztest::fullSummary();
        const stServerSummary serverBefore = ztest::fullServerSummary();
        stServerSummary server = serverBefore;
        InterFaceTranSummaryLocalToServer(&local, &server);
        EXPECT_EQ(differences(serverBefore, server), "extraText1 extraText2 content accessories contacts");
        stSummary back = local;
        // Converted from serverBefore rather than server, which by now holds local's own values
        // and would change next to nothing in the copy.
        InterFaceTranSummaryServerToLocal(&back, &serverBefore);
        EXPECT_EQ(differences(local, back), "extraText1 extraText2 content accessories contacts");
    }
    {
        SCOPED_TRACE("task to server");
        const stTask local = ztest::fullTask();
        const stServerTask before = ztest::fullServerTask();
        stServerTask server = before;
        InterFaceTranTaskLocalToServer(&local, &server);
        EXPECT_EQ(differences(before, server),
                  "extraText1 extraWord1 extraWord2 extraWord3 extraText2 text1 role7Contacts role8Contacts "
                  "texts[0] texts[1] texts[2] texts[3] texts[4] byte10 accessories extraWord4 extraByte1");
    }
    {
        SCOPED_TRACE("task from server");
        const stServerTask server = ztest::fullServerTask();
        const stTask before = ztest::fullTask();
        stTask local = before;
        InterFaceTranTaskServerToLocal(&local, &server);
        EXPECT_EQ(differences(before, local),
                  "extraText1 extraWord1 extraWord2 extraWord3 extraText2 text1 role7Contacts role8Contacts "
                  "texts[0] texts[1] texts[2] texts[3] texts[4] byte10 accessories pairedText extraWord4 "
                  "extraByte1");
        EXPECT_EQ(local.pairedText.firstText, zandrel::toWide(server.pairedText.firstText));
        EXPECT_EQ(local.pairedText.word, server.pairedText.word);
        // The server's second text is left behind, in tasks from the server as in notices to it.
        EXPECT_EQ(local.pairedText.secondText, before.pairedText.secondText);
    }
}

TEST(Conversion, ServerToLocalLeavesTheServerRecordAsItWas) {
    const stServerNotice notice = ztest::fullServerNotice();
    const stServerSummary summary = ztest::fullServerSummary();
    const stServerTask task = ztest::fullServerTask();
    const stServerNoticeEx noticeEx = ztest::fullServerNoticeEx();
    const stServerTaskEx taskEx = ztest::fullServerTaskEx();
    // The conversions get the copies, so the originals stay as the measure of whether a record was
    // written to.
    stServerNotice noticeCopy = notice;
    stServerSummary summaryCopy = summary;
    stServerTask taskCopy = task;
    stServerNoticeEx noticeExCopy = noticeEx;
    stServerTaskEx taskExCopy = taskEx;

    stNotice localNotice;
    stSummary localSummary;
    stTask localTask;
    InterFaceTranNoticeServerToLocal(&localNotice, &noticeCopy);
    InterFaceTranSummaryServerToLocal(&localSummary, &summaryCopy);
    InterFaceTranTaskServerToLocal(&localTask, &taskCopy);
    // The extended forms take the address of a pointer and set it, so null is enough to start
    // with; the plain ones need records that exist.
    stNotice* exNotice = nullptr;
    stSummary* exSummary = nullptr;
    stTask* exTask = nullptr;
    InterFaceTranNoticeServerToLocalEx(&exNotice, &exSummary, &noticeExCopy);
    InterFaceTranTaskServerToLocalEx(&exTask, &taskExCopy);

    EXPECT_EQ(differences(notice, noticeCopy), "");
    EXPECT_EQ(differences(summary, summaryCopy), "");
    EXPECT_EQ(differences(task, taskCopy), "");
    EXPECT_EQ(differences(noticeEx, noticeExCopy), "");
    EXPECT_EQ(differences(taskEx, taskExCopy), "");
}

// ---- lists ----------------------------------------------------------------------------------

template <typename T>
std::list<T> joined(std::list<T> first, const std::list<T>& second, const std::list<T>& third) {
    first.insert(first.end(), second.begin(), second.end());
    first.insert(first.end(), third.begin(), third.end());
    return first;
}

// The notice converted twice into a copy of `before`: each list holds before's elements, then
// what one conversion into an empty record gives, twice.
template <class To, class From, class Convert>
void expectNoticeListsAppended(const From& from, const To& before, Convert convert) {
    // One conversion into a fresh record shows what a single call appends. With before's list B
    // and that result C, two calls must give B C C, in this order.
    To once;
    convert(&once, from);
    To twice = before;
    convert(&twice, from);
    convert(&twice, from);
    for (int role = 0; role < 5; ++role)
        EXPECT_EQ(twice.roleContacts[role],
                  joined(before.roleContacts[role], once.roleContacts[role], once.roleContacts[role]));
    EXPECT_EQ(twice.accessories, joined(before.accessories, once.accessories, once.accessories));
    EXPECT_EQ(twice.role5Contacts, joined(before.role5Contacts, once.role5Contacts, once.role5Contacts));
}

// Converting twice into a record whose lists hold elements: the host's stay in front, each
// conversion appends its own.
TEST(Lists, PlainConversionsAppendAndNeverEmpty) {
    {
        SCOPED_TRACE("notice to server");
        // The lambdas even out the order of arguments: the way to the server takes the source
        // first, the way back the target.
        expectNoticeListsAppended(
            ztest::fullNotice(), ztest::fullServerNotice(),
            [](stServerNotice* to, const stNotice& from) { InterFaceTranNoticeLocalToServer(&from, to); });
    }
    {
        SCOPED_TRACE("notice from server");
        expectNoticeListsAppended(
            ztest::fullServerNotice(), ztest::fullNotice(),
            [](stNotice* to, const stServerNotice& from) { InterFaceTranNoticeServerToLocal(to, &from); });
    }
    {
        SCOPED_TRACE("summary and task both ways");
        const stSummary summary = ztest::fullSummary();
        const stTask task = ztest::fullTask();
        stServerSummary serverSummary;
        stServerTask serverTask;
        InterFaceTranSummaryLocalToServer(&summary, &serverSummary);
        InterFaceTranTaskLocalToServer(&task, &serverTask);
        stSummary localSummary = summary;
        stTask localTask = task;
        InterFaceTranSummaryServerToLocal(&localSummary, &serverSummary);
        InterFaceTranTaskServerToLocal(&localTask, &serverTask);
        // Two contacts of its own and two from the server make 4. The front is still the host's
        // and, for the task, the back is the converted one.
        EXPECT_EQ(localSummary.contacts.size(), 4u);
        EXPECT_EQ(localSummary.contacts.front(), summary.contacts.front());
        EXPECT_EQ(localSummary.accessories.size(), 4u);
        EXPECT_EQ(localTask.role7Contacts.size(), 4u);
        EXPECT_EQ(localTask.role8Contacts.size(), 4u);
        EXPECT_EQ(localTask.accessories.size(), 4u);
        EXPECT_EQ(localTask.role8Contacts.front(), task.role8Contacts.front());
        EXPECT_EQ(localTask.role8Contacts.back().userName, task.role8Contacts.back().userName);
    }
}

TEST(Lists, ContactsCarryOneNameInBothTexts) {
    struct Case {
        const char* name;
        std::string userName;
        std::string text7;
        std::u16string expected;
    };
    // The choice between the names goes by the text up to the first zero, not by size(): in the
    // last case userName has two bytes but converts to nothing, so bob is used.
    static const Case cases[] = {
        {"both set: userName wins", "alice", "bob", u"alice"},
        {"only userName", "alice", "", u"alice"},
        {"only text7", "", "bob", u"bob"},
        {"neither", "", "", u""},
        {"userName empty before a zero byte", std::string("\0x", 2), "bob", u"bob"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stServerSummary server;
        // Distinct numbers show a mix-up of fields: the 3 has to come out in extraValue1 and the 5
        // in extraWord4, while value1 has no source in the server's contact and becomes 0.
        server.contacts.push_back({1, 2, 3, 4, 5, c.userName, c.text7});
        stSummary local;
        InterFaceTranSummaryServerToLocal(&local, &server);
        ASSERT_EQ(local.contacts.size(), 1u);
        const stContact& contact = local.contacts.front();
        EXPECT_EQ(contact.userName, c.expected);
        EXPECT_EQ(contact.text7, c.expected);
        EXPECT_EQ(contact.value1, 0u);
        EXPECT_EQ(contact.extraValue1, 3u);
        EXPECT_EQ(contact.extraWord4, 5);
    }
    stSummary local;
    local.contacts.push_back({1, 2, 3, 4, 5, 6, u"alice", u"bob"});
    stServerSummary server;
    InterFaceTranSummaryLocalToServer(&local, &server);
    EXPECT_EQ(server.contacts.front().userName, "alice");
    EXPECT_EQ(server.contacts.front().text7, "alice");
}

// ---- texts ----------------------------------------------------------------------------------

TEST(Texts, NarrowTextEndsAtItsFirstZeroByte) {
    stServerTask server;
    // The length 12 counts the zero and what follows it, so the string really holds more than the
    // three letters that may arrive.
    server.texts[2] = std::string("due\0 garbage", 12);
    server.accessories.push_back({std::string("a.doc\0.exe", 10), "", 9});
    stTask local;
    InterFaceTranTaskServerToLocal(&local, &server);
    EXPECT_EQ(local.texts[2], u"due");
    EXPECT_EQ(local.accessories.front().text5, u"a.doc");
    EXPECT_EQ(local.accessories.front().accessoryId, 0u);
}

TEST(Texts, ServerTextHoldsAtMost1023Bytes) {
    stSummary local;
    // One text fits exactly and one is far too long; both are ASCII, so a character is a byte in
    // any of the codesets used here. content starts with a text of its own further down, to show
    // that it is replaced, not appended to.
    local.extraText1 = std::u16string(1023, u'x');
    local.extraText2 = std::u16string(5000, u'y');
    local.content = std::u16string(u"ab\0cd", 5);
    stServerSummary server;
    server.content = "old";
    InterFaceTranSummaryLocalToServer(&local, &server);
    EXPECT_EQ(server.extraText1, std::string(1023, 'x'));
    EXPECT_EQ(server.extraText2, std::string(1023, 'y'));
    EXPECT_EQ(server.content, "ab");
    stSummary back;
    InterFaceTranSummaryServerToLocal(&back, &server);
    // The cut is final: 3977 of the 5000 characters are gone after the way back.
    EXPECT_EQ(back.extraText2, std::u16string(1023, u'y'));
}

// ---- the extended forms ---------------------------------------------------------------------

TEST(Extended, NoticeFillsTheExchangeRecordsAtTheSameAddresses) {
    const stServerNoticeEx server = ztest::fullServerNoticeEx();
    stNotice* notice = nullptr;
    stSummary* summary = nullptr;
    InterFaceTranNoticeServerToLocalEx(&notice, &summary, &server);
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(summary, nullptr);

    // The host may write into the records; what the conversion does not map keeps that.
    notice->state = 41, notice->extraByte1 = 42, notice->pairedText1.secondText = u"kept";
    notice->pairedText2.word = 43, notice->vTask.resize(1);
    summary->extraText1 = u"kept", summary->noticeId = 44;
    // The elements added here must be gone afterwards: the extended form replaces lists, and
    // calling it twice below would double them if it appended.
    notice->roleContacts[0].emplace_back();
    summary->contacts.emplace_back();

    stNotice* again = nullptr;
    stSummary* againSummary = nullptr;
    InterFaceTranNoticeServerToLocalEx(&again, &againSummary, &server);
    InterFaceTranNoticeServerToLocalEx(&again, &againSummary, &server);
    // The records are reused, so a pointer obtained earlier sees the next conversion's values. A
    // host that wants to keep a notice has to copy it before the next call.
    EXPECT_EQ(again, notice);
    EXPECT_EQ(againSummary, summary);

    // The extended record is copied field by field into a plain one, so that the plain conversion,
    // tested above, can supply the expected texts and lists. Where the two forms differ, the
    // expected values are set by hand afterwards.
    stServerNotice plain;
    plain.extraText1 = server.extraText1;
    for (int role = 0; role < 5; ++role) plain.roleContacts[role] = server.roleContacts[role];
    plain.text8 = server.text8, plain.startTime = server.startTime, plain.endTime = server.endTime;
    plain.accessories = server.accessories, plain.text16 = server.text16, plain.word22 = server.word22;
    plain.extraWord1 = server.extraWord1, plain.role5Contacts = server.role5Contacts, plain.text9 = server.text9;
    plain.extraWord2 = server.extraWord2, plain.word30 = server.word30, plain.extraWord3 = server.extraWord3;
    plain.extraValue1 = server.extraValue1, plain.extraText2 = server.extraText2;
    plain.extraWord4 = server.extraWord4;
    stNotice expected;
    InterFaceTranNoticeServerToLocal(&expected, &plain);
    // extraByte1 keeps the host's 42, since the extended form does not map it, whereas the plain
    // one would have written it.
    expected.extraByte1 = 42, expected.extraByte2 = 0;
    // Here the extended form does more than the plain one: it brings the first text and the word
    // of pairedText1 and leaves the second text to the host.
    expected.pairedText1 = {zandrel::toWide(server.pairedText1.firstText), server.pairedText1.word, u"kept"};
    expected.pairedText2.word = 43;
    EXPECT_EQ(differences(static_cast<const stNoticeInfo&>(*notice), expected), "");
    EXPECT_EQ(notice->state, 41u);
    EXPECT_EQ(notice->vTask.size(), 1u);

    // Of the summary, three things come with a notice: content, contacts and accessories. The
    // extraText1 and noticeId that the host wrote stay, though a plain conversion would have
    // overwritten extraText1.
    stServerSummary plainSummary;
    plainSummary.content = server.summaryContent;
    plainSummary.contacts = server.summaryContacts;
    plainSummary.accessories = server.summaryAccessories;
    stSummary expectedSummary;
    InterFaceTranSummaryServerToLocal(&expectedSummary, &plainSummary);
    expectedSummary.extraText1 = u"kept", expectedSummary.noticeId = 44;
    EXPECT_EQ(differences(*summary, expectedSummary), "");

    // An empty list replaces a full one as well: nothing from the notice before may remain.
    const stServerNoticeEx empty;
    InterFaceTranNoticeServerToLocalEx(&again, &againSummary, &empty);
    for (const auto& contacts : notice->roleContacts) EXPECT_TRUE(contacts.empty());
    EXPECT_TRUE(notice->accessories.empty());
    EXPECT_TRUE(notice->role5Contacts.empty());
    EXPECT_TRUE(summary->contacts.empty());
    EXPECT_TRUE(summary->accessories.empty());
}

TEST(Extended, TaskWidensExtraWord1AndReplacesItsLists) {
    stServerTaskEx server = ztest::fullServerTaskEx();
    // 200 fits an unsigned byte but not a signed one, where it would turn into -56 on widening.
    server.extraWord1 = 200;
    stTask* task = nullptr;
    InterFaceTranTaskServerToLocalEx(&task, &server);
    ASSERT_NE(task, nullptr);
    task->extraWord2 = 7, task->text1 = u"kept", task->pairedText.firstText = u"kept", task->taskId = 9;
    task->role7Contacts.emplace_back();

    stTask* again = nullptr;
    InterFaceTranTaskServerToLocalEx(&again, &server);
    EXPECT_EQ(again, task);
    EXPECT_EQ(task->extraWord1, 200);

    stServerTask plain;
    plain.extraText1 = server.extraText1, plain.extraWord1 = server.extraWord1;
    plain.role7Contacts = server.role7Contacts, plain.role8Contacts = server.role8Contacts;
    for (int i = 0; i < 5; ++i) plain.texts[i] = server.texts[i];
    plain.byte10 = server.byte10, plain.accessories = server.accessories;
    plain.extraWord4 = server.extraWord4, plain.extraByte1 = server.extraByte1;
    stTask expected;
    InterFaceTranTaskServerToLocal(&expected, &plain);
    // The plain conversion writes these fields, except taskId; the extended task does not map
    // them, so the host's values stand.
    expected.extraWord2 = 7, expected.text1 = u"kept", expected.pairedText = {u"kept", 0, u""}, expected.taskId = 9;
    EXPECT_EQ(differences(*task, expected), "");
}

// ---- threads --------------------------------------------------------------------------------

// Distinct records on several threads at once give what one thread alone gives.
TEST(Threads, PlainConversionsRunAtOnce) {
    const stNotice local = ztest::fullNotice(u" caf\u00e9 \u4e2d", 3);
    stServerNotice expectedServer;
    // Expected results come from the same process and codeset as the threads' results, so they
    // match even where a character has to be replaced.
    InterFaceTranNoticeLocalToServer(&local, &expectedServer);
    stNotice expectedLocal;
    InterFaceTranNoticeServerToLocal(&expectedLocal, &expectedServer);

    constexpr int kThreads = 8;
    // One text per thread, so no two write to the same one. The first failure ends a thread's
    // rounds and stays in place for the main thread to report after the joins.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50 && failures[t].empty(); ++round) {
                stServerNotice server;
                InterFaceTranNoticeLocalToServer(&local, &server);
                stNotice back;
                InterFaceTranNoticeServerToLocal(&back, &server);
                failures[t] = differences(server, expectedServer) + differences(back, expectedLocal);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// ---- character sets -------------------------------------------------------------------------

TEST(CharacterSets, ChineseTextsSurviveTheRoundTrip) {
    // The codeset follows the locale, so each one gets its own process. ASCII could not be in the
    // list: it has no Chinese characters and would bring back question marks.
    for (const char* locale : {"C.UTF-8", "zh_CN.GB18030", "zh_CN.GBK"}) {
        SCOPED_TRACE(locale);
        ASSERT_TRUE(ztest::localeInstalled(locale)) << locale << " is missing: install locales-all";
        EXPECT_EQ(ztest::runSuiteInChild("InChildChinese", locale), 0);
    }
}

TEST(InChildChinese, NoticeRoundTrip) {
    const stNotice local = ztest::fullNotice(u" \u4f1a\u8bae\u7eaa\u8981 Caf\u00e9");
    stServerNotice server;
    InterFaceTranNoticeLocalToServer(&local, &server);
    // Checks the bytes by converting them back, so one test serves codesets that write the same
    // text in different bytes.
    EXPECT_EQ(zandrel::toWide(server.text9), local.text9);
    EXPECT_NE(server.text9.size(), local.text9.size());  // multibyte, not one byte a character
    stNotice back;
    InterFaceTranNoticeServerToLocal(&back, &server);
    EXPECT_EQ(back.text9, local.text9);
    EXPECT_EQ(back.roleContacts[4].back().userName, local.roleContacts[4].back().userName);
    EXPECT_EQ(back.accessories.front().text7, local.accessories.front().text7);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Runs after InitGoogleTest, which reads the flags, and before the tests: InChildChinese
    // expects a codeset this process may not have.
    ztest::leaveChildSuitesOut();
    return RUN_ALL_TESTS();
}
