// demo: a fresh sample database for a demo user, then a tour of what the library answers.
#include <ctime>
#include <filesystem>
#include <iostream>

#include "commands/commands.h"
#include "host/errors.h"
#include "host/text.h"

namespace zcli {
namespace {

// value4 of every notice the demo makes, so that a second run knows what it may remove.
constexpr uint32_t kDemoMark = 4711;

// Only the year follows the clock; month, day and time are used as given. In 2026, timeText(1, 3,
// 14, 9, 30) gives "2027-03-14 09:30:00". An offset of 1 therefore lies ahead and -1 lies in the
// past on whatever day the demo runs.
std::u16string timeText(int yearOffset, int month, int day, int hour, int minute) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", local.tm_year + 1900 + yearOffset, month, day, hour,
                  minute);
    return toUtf16(text);
}

stContact person(const std::u16string& name, uint32_t number) {
    stContact contact;
    contact.userName = name;
    contact.value1 = number;
    return contact;
}

stAccessory file(const std::u16string& name, const std::u16string& note, uint32_t size) {
    stAccessory accessory;
    accessory.text5 = name;
    accessory.text7 = note;
    accessory.value6 = size;
    return accessory;
}

// The title is stored twice, in text1 and texts[0]. The owner gets number 1 and the helper 2,
// whoever they are; an empty helper adds no contact at all.
stTask task(const std::u16string& title, uint32_t state, const std::u16string& owner, const std::u16string& helper,
            uint8_t byte10 = 0) {
    stTask t;
    t.text1 = title;
    t.state = state;
    t.texts[0] = title;
    t.byte10 = byte10;
    t.role7Contacts.push_back(person(owner, 1));
    if (!helper.empty()) t.role8Contacts.push_back(person(helper, 2));
    return t;
}

// Stamps the notice with kDemoMark. A sample made without it would count as foreign, and the next
// run would refuse the database.
stNotice meeting(uint32_t category, uint32_t state, const std::u16string& title, const std::u16string& place,
                 const std::u16string& topic, const std::u16string& start, const std::u16string& end) {
    stNotice notice;
    notice.category = category;
    notice.state = state;
    notice.value4 = kDemoMark;
    notice.text8 = title;
    notice.text16 = place;
    notice.text9 = topic;
    notice.startTime = start;
    notice.endTime = end;
    return notice;
}

// The order matters: the demo takes the third notice, the review, for its detailed tour. The user
// stands in a different role from meeting to meeting: roleContacts[0] in kickoff and review, [3]
// in weekly, [1] in supplier.
std::vector<stNotice> sampleNotices(const std::u16string& me) {
    // A draft the organiser may still edit.
    stNotice kickoff =
        meeting(1, 1, u"项目启动会 Project kickoff", u"会议室 A / Room A", u"讨论范围和预算 Scope and budget",
                timeText(1, 3, 14, 9, 30), timeText(1, 3, 14, 11, 0));
    kickoff.roleContacts[0].push_back(person(me, 1));
    kickoff.roleContacts[1].push_back(person(u"李明", 2));
    kickoff.roleContacts[2] = {person(u"alice", 3), person(u"bob", 4)};
    kickoff.accessories.push_back(file(u"议程.docx", u"agenda", 20480));
    kickoff.vTask.push_back(task(u"准备预算 Prepare the budget", 1, me, u"李明"));

    // Sent and still ahead.
    stNotice weekly = meeting(0, 3, u"Weekly sync 周会", u"Online", u"Status of every work stream",
                              timeText(1, 12, 31, 10, 0), timeText(1, 12, 31, 23, 59));
    weekly.sendMark = u"sent";
    weekly.roleContacts[0].push_back(person(u"王芳", 5));
    weekly.roleContacts[3].push_back(person(me, 1));
    weekly.vTask.push_back(task(u"Collect the reports", 3, me, u""));

    // Over, with minutes and follow-up tasks.
    stNotice review = meeting(3, 4, u"年度回顾 Annual review", u"总部 Head office", u"Looking back on the year",
                              timeText(-1, 1, 1, 0, 0), timeText(-1, 1, 1, 0, 0));
    review.sendMark = u"sent";
    review.roleContacts[0].push_back(person(me, 1));
    review.roleContacts[1].push_back(person(u"李明", 2));
    review.accessories.push_back(file(u"slides.pdf", u"slides", 512000));
    // A reference to the element just added, so the lines below fill in the stored summary itself.
    stSummary& minutes = review.vSummary.emplace_back();
    minutes.content = u"决定：预算通过。Decided: the budget is approved.";
    minutes.state = 1;
    minutes.contacts = {person(me, 1), person(u"李明", 2)};
    minutes.accessories.push_back(file(u"minutes.pdf", u"minutes", 30720));
    review.vTask.push_back(task(u"发布纪要 Publish the minutes", 2, me, u"alice"));
    review.vTask.push_back(task(u"Archive the slides", 2, u"bob", me, 10));

    // Another user's meeting, which the demo user attends.
    stNotice supplier = meeting(2, 2, u"Supplier call", u"Phone", u"Prices for next year", timeText(1, 6, 1, 15, 0),
                                timeText(1, 6, 1, 16, 0));
    supplier.roleContacts[0].push_back(person(u"carol", 6));
    supplier.roleContacts[1].push_back(person(me, 1));
    return {kickoff, weekly, review, supplier};
}

// Removes what an earlier demo left; a database holding anything else is not the demo's to empty.
std::size_t clearEarlierDemo(const Session& session) {
    ConstructSelectCondition(u"", u"");
    std::vector<uint32_t> ids;
    GetAllID(&ids, 0);
    // All notices are looked at before the first is deleted. With ids 1, 2 and 3 where only 3
    // lacks the mark, this throws while 1 and 2 are still there.
    for (uint32_t id : ids)
        if (loadNotice(id)->value4 != kDemoMark)
            // A data folder chooses files only: a bank on a server is another only for another user.
            throw inputError("the database " + session.databasePath() + " holds notices the demo did not make; " +
                             (session.databasePath().rfind('/', 0) == 0
                                  ? "give the demo a fresh --data folder or another --user"
                                  : "give the demo another --user"));
    // Any answer but 1 ends the demo here, before new samples are added.
    for (uint32_t id : ids) {
        LogTail tail;
        if (DeleteNotice(id) != 1)
            libraryFailed(tail, "notice " + std::to_string(id) + " of an earlier demo could not be deleted");
    }
    return ids.size();
}

// Silent under --json, so that headings do not get between the JSON documents.
void heading(const GlobalOptions& options, const std::string& title) {
    if (!options.json) std::cout << "\n== " << title << " ==\n";
}

int demo(GlobalOptions options) {
    // Opened before the first library call and kept to the end of the function, as every step
    // below works on its database.
    Session session(options);
    std::size_t removed = clearEarlierDemo(session);
    std::u16string me = toUtf16(options.userName);
    std::vector<uint32_t> ids;
    // The ids come back in the order of sampleNotices, which the index below relies on. Each
    // notice is added in a transaction of its own, so a failure leaves the ones before it stored.
    for (stNotice& notice : sampleNotices(me)) ids.push_back(addWholeNotice(notice));
    if (!options.json) {
        std::cout << "demo user " << options.userId << " \"" << options.userName << "\": " << ids.size()
                  << " sample meetings added";
        if (removed) std::cout << " (the " << removed << " of an earlier demo removed)";
        std::cout << "\n";
    }
    heading(options, "meetings (zandrel list)");
    printList(options, ListOptions{});

    // The review: it has a summary, accessories and two tasks, so the views below have something
    // of each to show.
    uint32_t shown = ids[2];
    heading(options, "meeting " + std::to_string(shown) + " in full (zandrel show " + std::to_string(shown) + ")");
    // A copy, not the cached notice: printChecks loads the notice again and its pruning checks cut
    // down what is cached, while the server form further down is made from this whole one.
    stNotice notice = *loadNotice(shown);
    printDocument(toJson(notice), options.json);

    heading(options, "state checks for \"" + options.userName + "\" (zandrel check " + std::to_string(shown) + ")");
    printChecks(options, shown);

    heading(options, "its server form (InterFaceTranNoticeLocalToServer)");
    stServerNotice server;
    InterFaceTranNoticeLocalToServer(&notice, &server);
    printDocument(toJson(server), options.json);

    std::string log = logFilePath();
    // Looked up after all the steps above, so a log first written during this run is found too.
    bool logged = std::filesystem::exists(log);
    // Under --json this is one more document after those printed above; a reader has to take them
    // one by one, as the output is not a single JSON value.
    if (options.json) {
        printDocument({{"database", session.databasePath()}, {"log", log}, {"logExists", logged}}, true);
    } else {
        heading(options, "files");
        std::cout << "database file: " << session.databasePath() << "\n"
                  << "log file:      " << log << (logged ? "" : "  (not there yet: nothing has failed today)") << "\n";
    }
    return kOk;
}

}  // namespace

void addDemoCommand(const Program& program) {
    // Shared with the action, which reads it after parsing, when this function has long returned.
    auto data = std::make_shared<std::string>();
    CLI::App* demo = program.command(
        program.app, "demo",
        "Make a fresh sample database and show the list, one meeting, its checks and its server form",
        "zandrel demo --data /tmp/zandrel-demo   (user 7 \"demo\" unless --user or --name say otherwise)");
    demo->add_option("--data", *data, "the data directory (default: the global --data, else the component's)");
    // The action captures a copy of Program. Its members are references, so the copy still reaches
    // the caller's app and options and sees the values parsed later.
    const Program& p = program;
    // Registered with on, not inSession, because the user and data folder must be settled before a
    // session is opened; demo opens its own.
    p.on(demo, [p, data] {
        // A copy, so the demo's defaults do not change the global options.
        GlobalOptions options = p.options;
        // The demo's own --data wins over the global one; when it is empty, the global choice
        // stands.
        if (!data->empty()) options.dataDir = *data, options.dataGiven = true;
        // Asks whether the option was given, not what it holds, so an explicit --user is kept even
        // if it equals the default.
        if (p.app.count("--user") == 0) options.userId = 7;
        if (p.app.count("--name") == 0) options.userName = "demo";
        return zcli::demo(options);
    });
}

}  // namespace zcli
