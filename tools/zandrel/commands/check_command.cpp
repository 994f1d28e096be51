// check: the seven state answers for the current user, and what the pruning checks kept.
#include <iomanip>
#include <iostream>

#include "commands/commands.h"
#include "host/errors.h"
#include "host/text.h"

namespace zcli {
namespace {

// What a pruning check left in the notice cache, read before the next check reloads it.
Json kept(const stNotice& notice) {
    // Only the ids are copied out, so the answer stays as it is when a later check changes the
    // cached notice.
    Json tasks = Json::array();
    for (const stTask& task : notice.vTask) tasks.push_back(task.taskId);
    return {{"notice", !notice.vNotice.empty()}, {"summary", !notice.vSummary.empty()}, {"tasks", tasks}};
}

// Joins the parts that are there with commas. With a notice, no summary and tasks 3 and 5, the
// text grows from "notice" to "notice, tasks" to "notice, tasks 3, 5"; with none of the three it
// is "nothing".
std::string describeKept(const Json& parts) {
    std::string text;
    if (parts["notice"].get<bool>()) text += "notice";
    if (parts["summary"].get<bool>()) text += std::string(text.empty() ? "" : ", ") + "summary";
    if (!parts["tasks"].empty()) {
        text += std::string(text.empty() ? "" : ", ") + "tasks";
        for (std::size_t i = 0; i < parts["tasks"].size(); ++i) text += (i ? ", " : " ") + parts["tasks"][i].dump();
    }
    return text.empty() ? "nothing" : text;
}

}  // namespace

// The answers are gathered as JSON first and the text is printed from that, so both output forms
// report the same results.
void printChecks(const GlobalOptions& options, uint32_t id) {
    loadNotice(id);
    using Pruning = int (*)(uint32_t, stNotice**);
    struct PruningCheck {
        const char* name;
        const char* question;
        Pruning call;
    };
    const PruningCheck pruning[] = {{"GetNoticeEdit", "may edit", GetNoticeEdit},
                                    {"GetNoticeSend", "may send", GetNoticeSend},
                                    {"GetNoticeUpDate", "may update", GetNoticeUpDate}};
    struct PlainCheck {
        const char* name;
        const char* question;
        int (*call)(uint32_t);
    };
    // The null call marks GetNoticeCancelClose: it takes a second argument and does not fit this
    // pointer type, so the loop calls it by name.
    const PlainCheck plain[] = {{"CheckClose", "may close", CheckClose},
                                {"GetNoticeCancelClose", "may cancel or close", nullptr},
                                {"MeetingIsSend", "was sent", MeetingIsSend},
                                {"CheckMeetingEnd", "meeting has ended", CheckMeetingEnd}};
    Json answers = Json::array();
    for (const PruningCheck& check : pruning) {
        // Null again for each check, so one that sets no notice is reported as keeping nothing
        // instead of what the check before it left.
        stNotice* notice = nullptr;
        int answer = check.call(id, &notice);
        answers.push_back({{"check", check.name},
                           {"question", check.question},
                           {"answer", answer},
                           {"kept", notice ? kept(*notice) : kept(stNotice{})}});
    }
    for (const PlainCheck& check : plain) {
        stNotice* notice = nullptr;
        int answer = check.call ? check.call(id) : GetNoticeCancelClose(id, &notice);
        answers.push_back({{"check", check.name}, {"question", check.question}, {"answer", answer}});
    }
    if (options.json) {
        printDocument(
            {{"noticeId", id}, {"userId", options.userId}, {"userName", options.userName}, {"answers", answers}}, true);
        return;
    }
    std::cout << "notice " << id << " for user " << options.userId << " \"" << options.userName << "\"\n";
    for (const Json& answer : answers) {
        // The widths are two more than the longest entries of the tables, "GetNoticeCancelClose"
        // (20) and "may cancel or close" (19); a longer entry needs them raised.
        std::cout << "  " << fitToWidth(answer["check"].get<std::string>(), 22)
                  << fitToWidth(answer["question"].get<std::string>(), 21) << answer["answer"].get<int>();
        // Only the pruning answers carry this key.
        if (answer.contains("kept")) std::cout << "  kept: " << describeKept(answer["kept"]);
        std::cout << "\n";
    }
}

void addCheckCommand(const Program& program) {
    // Shared because parsing fills it in and the action reads it, both after this function has
    // returned.
    auto id = std::make_shared<uint32_t>(0);
    CLI::App* check =
        program.command(program.app, "check", "Ask the seven state checks about a notice for the current user (--name)",
                        "zandrel --name alice check 12");
    check->add_option("ID", *id, "the notice id")->required();
    program.inSession(check, [id](const GlobalOptions& options) { printChecks(options, *id); });
}

}  // namespace zcli
