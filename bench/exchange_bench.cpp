// Converting a realistic notice (5 roles of 3 contacts, 3 accessories, texts of about 100
// characters, part Chinese) to the server form and back. Bytes are the narrow texts the
// conversion produces or reads. Run under the locale to measure, e.g. LC_ALL=C.UTF-8.
#include <benchmark/benchmark.h>
#include <zandrel/zandrel.h>

#include <string>

#include "core/narrow_text.h"

namespace {

std::u16string text(int n) {
    std::u16string t = u"Quarterly planning review, room " + std::u16string(1, static_cast<char16_t>(u'A' + n % 26));
    t += u" \u4f1a\u8bae\u7eaa\u8981\uff1a\u9879\u76ee\u8fdb\u5ea6\u4e0e\u9884\u7b97\u8bc4\u5ba1 ";
    t += u"agenda: budget, staffing, risks and the next release date.";
    return t;  // about 100 characters
}

stNotice realisticNotice() {
    stNotice n;
    int k = 0;
    for (std::u16string* t :
         {&n.extraText1, &n.sendMark, &n.text8, &n.text16, &n.text9, &n.extraText2, &n.pairedText1.firstText})
        *t = text(k++);
    n.startTime = u"2024-06-11 09:30:00";
    n.endTime = u"2024-06-11 11:00:00";
    for (auto& contacts : n.roleContacts)
        for (int i = 0; i < 3; ++i)
            contacts.push_back({1, 2, 3, 4, 5, 6, u"\u5f20\u4e09 zhang.san" + text(k++).substr(0, 12), u""});
    for (int i = 0; i < 3; ++i) n.accessories.push_back({text(k++), u"/files/minutes/\u8bae\u7a0b.docx", 4096, 7});
    return n;
}

size_t narrowBytes(const stServerNotice& s) {
    size_t bytes = s.extraText1.size() + s.sendMark.size() + s.text8.size() + s.startTime.size() + s.endTime.size() +
                   s.text16.size() + s.pairedText1.firstText.size() + s.text9.size() + s.extraText2.size();
    for (const auto& contacts : s.roleContacts)
        for (const auto& c : contacts) bytes += c.userName.size() + c.text7.size();
    for (const auto& a : s.accessories) bytes += a.text5.size() + a.text7.size();
    return bytes;
}

void BM_NoticeLocalToServer(benchmark::State& state) {
    const stNotice local = realisticNotice();
    size_t bytes = 0;
    for (auto _ : state) {
        stServerNotice server;
        InterFaceTranNoticeLocalToServer(&local, &server);
        bytes += narrowBytes(server);
        benchmark::DoNotOptimize(server);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(zandrel::narrowCodeset());
}
BENCHMARK(BM_NoticeLocalToServer);

void BM_NoticeServerToLocal(benchmark::State& state) {
    const stNotice source = realisticNotice();
    stServerNotice server;
    InterFaceTranNoticeLocalToServer(&source, &server);
    const size_t bytes = narrowBytes(server);
    for (auto _ : state) {
        stNotice local;
        InterFaceTranNoticeServerToLocal(&local, &server);
        benchmark::DoNotOptimize(local);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.SetLabel(zandrel::narrowCodeset());
}
BENCHMARK(BM_NoticeServerToLocal);

}  // namespace
