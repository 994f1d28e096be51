// Converting a realistic notice (5 roles of 3 contacts, 3 accessories, texts of about 100
// characters) to the server form and back: the "mixed" notice is part Chinese, the "ascii" one
// has the same shape in ASCII alone, as a host in the "C" locale holds it. Bytes are the narrow
// texts the conversion produces or reads. The codeset is the locale's, read at load: run under
// the locale to measure (bench/run.sh runs C, C.UTF-8 and zh_CN.GB18030).
//
// BM_NoticeIconvAlone_* convert the same texts with nothing but iconv calls into buffers kept
// from call to call: what the conversion would cost if building the records were free.
#include <benchmark/benchmark.h>
#include <zandrel/zandrel.h>

#include <string>
#include <vector>

#include "core/narrow_text.h"
#include "iconv_alone.h"

namespace {

enum class Kind { ascii, mixed };

std::u16string text(Kind kind, int n) {
    std::u16string t = u"Quarterly planning review, room " + std::u16string(1, static_cast<char16_t>(u'A' + n % 26));
    t += kind == Kind::mixed ? u" \u4f1a\u8bae\u7eaa\u8981\uff1a\u9879\u76ee\u8fdb\u5ea6\u4e0e\u9884\u7b97\u8bc4\u5ba1 "
                             : u" minutes: progress, budget ";
    t += u"agenda: budget, staffing, risks and the next release date.";
    return t;  // about 100 characters
}

stNotice realisticNotice(Kind kind) {
    stNotice n;
    int k = 0;
    for (std::u16string* t :
         {&n.extraText1, &n.sendMark, &n.text8, &n.text16, &n.text9, &n.extraText2, &n.pairedText1.firstText})
        *t = text(kind, k++);
    n.startTime = u"2024-06-11 09:30:00";
    n.endTime = u"2024-06-11 11:00:00";
    const std::u16string name = kind == Kind::mixed ? u"\u5f20\u4e09 zhang.san" : u"Zhang San zhang.san";
    const std::u16string file =
        kind == Kind::mixed ? u"/files/minutes/\u8bae\u7a0b.docx" : u"/files/minutes/agenda.docx";
    for (auto& contacts : n.roleContacts)
        for (int i = 0; i < 3; ++i) contacts.push_back({1, 2, 3, 4, 5, 6, name + text(kind, k++).substr(0, 12), u""});
    for (int i = 0; i < 3; ++i) n.accessories.push_back({text(kind, k++), file, 4096, 7});
    return n;
}

// Calls f on each text of a server notice (narrow) or of a local one (wide) that the exchange
// converts.
template <typename Notice, typename F>
void forEachText(const Notice& s, F f) {
    for (const auto* t : {&s.extraText1, &s.sendMark, &s.text8, &s.startTime, &s.endTime, &s.text16, &s.text9,
                          &s.extraText2, &s.pairedText1.firstText})
        f(*t);
    for (const auto& contacts : s.roleContacts)
        for (const auto& c : contacts) f(c.userName), f(c.text7);
    for (const auto& a : s.accessories) f(a.text5), f(a.text7);
}

template <typename Notice>
auto textsOf(const Notice& s) {
    std::vector<const decltype(s.text8)*> texts;
    forEachText(s, [&texts](const auto& t) { texts.push_back(&t); });
    return texts;
}

size_t narrowBytes(const stServerNotice& s) {
    size_t bytes = 0;
    forEachText(s, [&bytes](const std::string& t) { bytes += t.size(); });
    return bytes;
}

void BM_NoticeLocalToServer(benchmark::State& state, Kind kind) {
    const stNotice local = realisticNotice(kind);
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
BENCHMARK_CAPTURE(BM_NoticeLocalToServer, ascii, Kind::ascii);
BENCHMARK_CAPTURE(BM_NoticeLocalToServer, mixed, Kind::mixed);

// The realistic notice in the server form, as the locale's codeset has it.
stServerNotice realisticServerNotice(Kind kind) {
    const stNotice source = realisticNotice(kind);
    stServerNotice server;
    InterFaceTranNoticeLocalToServer(&source, &server);
    return server;
}

void BM_NoticeServerToLocal(benchmark::State& state, Kind kind) {
    const stServerNotice server = realisticServerNotice(kind);
    const size_t bytes = narrowBytes(server);
    for (auto _ : state) {
        stNotice local;
        InterFaceTranNoticeServerToLocal(&local, &server);
        benchmark::DoNotOptimize(local);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.SetLabel(zandrel::narrowCodeset());
}
BENCHMARK_CAPTURE(BM_NoticeServerToLocal, ascii, Kind::ascii);
BENCHMARK_CAPTURE(BM_NoticeServerToLocal, mixed, Kind::mixed);

using zbench::IconvAlone;

void BM_NoticeIconvAlone_LocalToServer(benchmark::State& state, Kind kind) {
    const stNotice local = realisticNotice(kind);
    const auto texts = textsOf(local);
    IconvAlone c(zandrel::narrowCodeset() + "//TRANSLIT", "UTF-16LE");
    if (!c.valid()) return state.SkipWithError("no converter");
    std::string out(4096, '\0');
    size_t bytes = 0;
    for (auto _ : state) {
        for (const std::u16string* t : texts) bytes += c.run(t->data(), t->size() * 2, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetLabel(zandrel::narrowCodeset());
}
BENCHMARK_CAPTURE(BM_NoticeIconvAlone_LocalToServer, ascii, Kind::ascii);
BENCHMARK_CAPTURE(BM_NoticeIconvAlone_LocalToServer, mixed, Kind::mixed);

void BM_NoticeIconvAlone_ServerToLocal(benchmark::State& state, Kind kind) {
    const stServerNotice server = realisticServerNotice(kind);
    const auto texts = textsOf(server);
    IconvAlone c("UTF-16LE", zandrel::narrowCodeset());
    if (!c.valid()) return state.SkipWithError("no converter");
    std::string out(8192, '\0');
    for (auto _ : state) {
        for (const std::string* t : texts)
            benchmark::DoNotOptimize(c.run(t->data(), t->size(), out.data(), out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(narrowBytes(server) * state.iterations()));
    state.SetLabel(zandrel::narrowCodeset());
}
BENCHMARK_CAPTURE(BM_NoticeIconvAlone_ServerToLocal, ascii, Kind::ascii);
BENCHMARK_CAPTURE(BM_NoticeIconvAlone_ServerToLocal, mixed, Kind::mixed);

}  // namespace
