// Each direct loop of the narrow text conversions, portable and SSE2, against iconv alone on the
// same text: texts of about 100 characters as a notice holds them, ASCII, Chinese and mixed.
// Bytes are the narrow form. The loops and the converters here name their codesets themselves:
// the figures do not depend on the locale the benchmark runs in.
//
// iconv alone is the least iconv can cost: one descriptor reset and one call into a buffer kept
// from call to call. A loop earns its place when it beats that on the texts it serves.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/narrow_text_loops.h"
#include "iconv_alone.h"

namespace {

namespace loops = zandrel::narrow_loops;
using loops::Lanes;

struct Text {
    const char* name;
    std::u16string wide;
    std::string utf8;
};

// The ASCII and Chinese texts are of the kind a notice's subject and place hold; the mixed one
// is the notice text of the exchange benchmark.
const std::vector<Text>& texts() {
    static const std::vector<Text> all = [] {
        std::vector<Text> t = {
            {"ascii", u"Quarterly planning review, room B. Agenda: budget, staffing, risks and the next release date.",
             ""},
            {"chinese",
             u"\u5b63\u5ea6\u8ba1\u5212\u8bc4\u5ba1\u4f1a\u8bae\uff0c\u7b2c\u4e8c\u4f1a\u8bae\u5ba4\u3002"
             u"\u8bae\u7a0b\uff1a\u9884\u7b97\u3001\u4eba\u5458\u914d\u5907\u3001\u98ce\u9669\u4ee5\u53ca"
             u"\u4e0b\u4e00\u6b21\u53d1\u5e03\u7684\u65e5\u671f\u3002\u8bf7\u5404\u90e8\u95e8\u8d1f\u8d23"
             u"\u4eba\u63d0\u524d\u51c6\u5907\u597d\u672c\u90e8\u95e8\u7684\u8fdb\u5ea6\u62a5\u544a\u548c"
             u"\u4e0b\u5b63\u5ea6\u7684\u5de5\u4f5c\u8ba1\u5212\uff0c\u4f1a\u8bae\u7ea6\u4e00\u4e2a\u534a"
             u"\u5c0f\u65f6\u3002",
             ""},
            {"mixed",
             u"Quarterly planning review, room B \u4f1a\u8bae\u7eaa\u8981\uff1a\u9879\u76ee\u8fdb\u5ea6"
             u"\u4e0e\u9884\u7b97\u8bc4\u5ba1 agenda: budget, staffing, risks and the next release date.",
             ""},
        };
        for (Text& text : t) {
            std::string bytes(text.wide.size() * 3, '\0');
            bytes.resize(loops::utf8FromWide<Lanes::portable>(text.wide, bytes.data(), bytes.size()));
            text.utf8 = bytes;
        }
        return t;
    }();
    return all;
}

using zbench::IconvAlone;

void toNarrowByIconv(benchmark::State& state, const Text& text, const char* codeset) {
    IconvAlone c(std::string(codeset) + "//TRANSLIT", "UTF-16LE");
    if (!c.valid()) return state.SkipWithError("no converter");
    std::string out(text.wide.size() * 4, '\0');
    size_t bytes = 0;
    for (auto _ : state) {
        bytes += c.run(text.wide.data(), text.wide.size() * 2, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void toWideByIconv(benchmark::State& state, const std::string& narrow, const char* codeset) {
    IconvAlone c("UTF-16LE", codeset);
    if (!c.valid()) return state.SkipWithError("no converter");
    std::u16string out(narrow.size() + loops::kWideSlack, u'\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.run(narrow.data(), narrow.size(), out.data(), out.size() * 2));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(narrow.size() * state.iterations()));
}

template <typename Loop>
void toNarrowByLoop(benchmark::State& state, const Text& text, Loop loop) {
    std::string out(text.wide.size() * 3, '\0');
    size_t bytes = 0;
    for (auto _ : state) {
        bytes += loop(text.wide, out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

template <typename Loop>
void toWideByLoop(benchmark::State& state, const std::string& narrow, Loop loop) {
    std::u16string out(narrow.size() + loops::kWideSlack, u'\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(loop(narrow, out.data()));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(narrow.size() * state.iterations()));
}

// The loops of one kind; none of the SSE2 kind on a target without it.
template <Lanes lanes>
void registerLoops(const char* lanesName) {
    if constexpr (lanes == Lanes::portable || loops::kSse2Available) {
        const std::string suffix = std::string("/") + lanesName + "/";
        for (const Text& text : texts()) {
            benchmark::RegisterBenchmark(("BM_ToUtf8" + suffix + text.name).c_str(), [&text](benchmark::State& s) {
                toNarrowByLoop(s, text, loops::utf8FromWide<lanes>);
            });
            benchmark::RegisterBenchmark(("BM_FromUtf8" + suffix + text.name).c_str(), [&text](benchmark::State& s) {
                toWideByLoop(s, text.utf8, loops::wideFromUtf8<lanes>);
            });
        }
        const Text& ascii = texts().front();
        benchmark::RegisterBenchmark(("BM_ToAscii" + suffix + ascii.name).c_str(), [&ascii](benchmark::State& s) {
            toNarrowByLoop(s, ascii, loops::asciiFromWide<lanes>);
        });
        benchmark::RegisterBenchmark(("BM_FromAscii" + suffix + ascii.name).c_str(), [&ascii](benchmark::State& s) {
            toWideByLoop(s, ascii.utf8, loops::wideFromAscii<lanes>);
        });
    }
}

const bool kRegistered = [] {
    for (const Text& text : texts()) {
        const std::string name = std::string("/iconv/") + text.name;
        benchmark::RegisterBenchmark(("BM_ToUtf8" + name).c_str(),
                                     [&text](benchmark::State& s) { toNarrowByIconv(s, text, "UTF-8"); });
        benchmark::RegisterBenchmark(("BM_FromUtf8" + name).c_str(),
                                     [&text](benchmark::State& s) { toWideByIconv(s, text.utf8, "UTF-8"); });
    }
    const Text& ascii = texts().front();
    benchmark::RegisterBenchmark("BM_ToAscii/iconv/ascii",
                                 [&ascii](benchmark::State& s) { toNarrowByIconv(s, ascii, "ANSI_X3.4-1968"); });
    benchmark::RegisterBenchmark("BM_FromAscii/iconv/ascii",
                                 [&ascii](benchmark::State& s) { toWideByIconv(s, ascii.utf8, "ANSI_X3.4-1968"); });
    registerLoops<Lanes::portable>("portable");
    registerLoops<Lanes::sse2>("sse2");
    return true;
}();

}  // namespace
