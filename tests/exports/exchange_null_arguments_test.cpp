// The server exchange exports given a null argument: nothing is converted, nothing crashes.
#include <gtest/gtest.h>
#include <zandrel/zandrel.h>

#include <functional>
#include <memory>

namespace {

// Each case nulls one argument and keeps the others real, so a missing check on that argument
// cannot hide behind another check that returns early. A crash would end the whole test program,
// so reaching the last case is part of the result.
TEST(ExchangeExports, ANullArgumentDoesNothing) {
    auto notice = std::make_unique<stNoticeInfo>();
    auto summary = std::make_unique<stSummary>();
    auto task = std::make_unique<stTask>();
    auto serverNotice = std::make_unique<stServerNotice>();
    auto serverSummary = std::make_unique<stServerSummary>();
    auto serverTask = std::make_unique<stServerTask>();
    auto serverNoticeEx = std::make_unique<stServerNoticeEx>();
    auto serverTaskEx = std::make_unique<stServerTaskEx>();
    // These start null and no line here assigns them, so a non-null value later can only have been
    // written by an export.
    stNotice* noticeOut = nullptr;
    stSummary* summaryOut = nullptr;
    stTask* taskOut = nullptr;
    struct Case {
        const char* name;
        // The lambdas capture by reference and run only in the loop below, while the records and
        // out pointers they use are still alive.
        std::function<void()> call;
    };
    // The first twelve cases pass each plain export one null record at a time. The last five do
    // the same for the extended exports, which deliver through a pointer to a pointer, so there
    // the null is the address of the out itself or the server record.
    const Case cases[] = {
        {"notice to server, no notice", [&] { InterFaceTranNoticeLocalToServer(nullptr, serverNotice.get()); }},
        {"notice to server, no server record", [&] { InterFaceTranNoticeLocalToServer(notice.get(), nullptr); }},
        {"summary to server, no summary", [&] { InterFaceTranSummaryLocalToServer(nullptr, serverSummary.get()); }},
        {"summary to server, no server record", [&] { InterFaceTranSummaryLocalToServer(summary.get(), nullptr); }},
        {"task to server, no task", [&] { InterFaceTranTaskLocalToServer(nullptr, serverTask.get()); }},
        {"task to server, no server record", [&] { InterFaceTranTaskLocalToServer(task.get(), nullptr); }},
        {"notice from server, no notice", [&] { InterFaceTranNoticeServerToLocal(nullptr, serverNotice.get()); }},
        {"notice from server, no server record", [&] { InterFaceTranNoticeServerToLocal(notice.get(), nullptr); }},
        {"summary from server, no summary", [&] { InterFaceTranSummaryServerToLocal(nullptr, serverSummary.get()); }},
        {"summary from server, no server record", [&] { InterFaceTranSummaryServerToLocal(summary.get(), nullptr); }},
        {"task from server, no task", [&] { InterFaceTranTaskServerToLocal(nullptr, serverTask.get()); }},
        {"task from server, no server record", [&] { InterFaceTranTaskServerToLocal(task.get(), nullptr); }},
        {"extended notice, no notice out",
         [&] { InterFaceTranNoticeServerToLocalEx(nullptr, &summaryOut, serverNoticeEx.get()); }},
        {"extended notice, no summary out",
         [&] { InterFaceTranNoticeServerToLocalEx(&noticeOut, nullptr, serverNoticeEx.get()); }},
        {"extended notice, no server record",
         [&] { InterFaceTranNoticeServerToLocalEx(&noticeOut, &summaryOut, nullptr); }},
        {"extended task, no task out", [&] { InterFaceTranTaskServerToLocalEx(nullptr, serverTaskEx.get()); }},
        {"extended task, no server record", [&] { InterFaceTranTaskServerToLocalEx(&taskOut, nullptr); }},
    };
    for (const Case& c : cases) {
        // Adds the case name to a failure, since the expectations below are the same lines for
        // every case.
        SCOPED_TRACE(c.name);
        c.call();
        // All three outs are checked after every case, including those the call never received.
        // With no notice out, for example, the summary out must stay null too, so half a result is
        // not delivered. The outs are not reset between cases, so one wrong write also fails the
        // later cases, and the first trace reported names the cause.
        EXPECT_EQ(noticeOut, nullptr) << "an out is set only by a conversion that ran";
        EXPECT_EQ(summaryOut, nullptr);
        EXPECT_EQ(taskOut, nullptr);
    }
}

}  // namespace
