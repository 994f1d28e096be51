// Import reads each line straight into the records; the tree reader (parseStrictJson, then
// fromJson) stays the judge of what a document may be. Both are given the same texts: every
// case below, every cut of a whole document and every byte of one changed. They must take and
// refuse the same texts and, where they take one, give the same document.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "formats/notice_line.h"
#include "formats/records_json.h"
#include "formats/strict_json.h"

namespace {

using zcli::NoticeDocument;

struct Outcome {
    bool taken = false;
    std::string document;     // the JSON form of what was read, with what the form leaves out
    bool rowColumns = false;  // a contact or file row carries "otherColumns"
};

std::string spelled(const NoticeDocument& d) {
    std::string uids;
    for (const std::string& uid : d.calendar.taskUids) uids += "[" + uid + "]";
    return zcli::toJson(d).dump() + " calendar " + std::to_string(d.calendarCarried) + " taskUids " + uids +
           " otherColumns " + std::to_string(d.otherColumnsCarried) + " summaries " +
           std::to_string(d.notice.vSummary.size());
}

Outcome byTree(const std::string& text, bool force) {
    try {
        NoticeDocument d;
        const zcli::Json tree = zcli::parseStrictJson(text, "the test");
        zcli::fromJson(tree, d, force);
        // The key once in the document's own members, or more often: in its rows.
        std::size_t keys = 0;
        const std::string dumped = tree.dump();
        for (std::size_t at = dumped.find("\"otherColumns\":"); at != std::string::npos;
             at = dumped.find("\"otherColumns\":", at + 1))
            ++keys;
        return {true, spelled(d), keys > (tree.contains("otherColumns") ? 1u : 0u)};
    } catch (const zcli::Failure&) {
        return {};
    }
}

Outcome byLine(const std::string& text, bool force) {
    NoticeDocument d;
    if (!zcli::readNoticeLine(text, d, force)) return {};
    return {true, spelled(d)};
}

void expectSame(const std::string& text, bool force = false) {
    const Outcome tree = byTree(text, force), line = byLine(text, force);
    if (tree.rowColumns && !line.taken) return;  // left to the tree reader
    ASSERT_EQ(line.taken, tree.taken) << (tree.taken ? "the tree reader takes " : "the tree reader refuses ") << text;
    EXPECT_EQ(line.document, tree.document) << text;
}

// A document with one of each part: contacts in roles, files, a summary, tasks with and without
// UIDs, a calendar and a host's own columns, as export writes it (every field, unstored ones
// given their empty values).
std::string wholeDocument() {
    NoticeDocument d;
    d.uid = "uid-\xE4\xBC\x9A";
    stNotice& n = d.notice;
    n.noticeId = 12;
    n.state = 3;
    n.text8 = u"Budget \"review\"\n\U0001F600";
    n.startTime = u"2027-01-04 09:00:00";
    n.endTime = u"2027-01-04 10:00";
    stContact contact;
    contact.userName = u"alice";
    contact.text7 = u"caf\u00E9";
    contact.value1 = 4294967295u;
    n.roleContacts[0].push_back(contact);
    n.roleContacts[3].push_back(contact);
    n.role5Contacts.push_back(contact);
    n.accessories.push_back({u"agenda.pdf", u"a7", 6, 7});
    n.pairedText1 = {u"first", 9, u""};
    stSummary s;
    s.content = u"minutes";
    s.contacts.push_back(contact);
    n.vSummary.push_back(s);
    for (int t = 0; t < 2; ++t) {
        stTask task;
        task.text1 = u"send it";
        task.texts[4] = u"fifth";
        task.byte10 = 255;
        task.role8Contacts.push_back(contact);
        n.vTask.push_back(task);
    }
    d.calendar.sequence = 4;
    d.calendar.properties = "LOCATION:room 1\r\n";
    d.calendar.taskUids = {"", "task-2"};
    d.otherColumns[13] = "thirteen";
    d.otherColumns[27] = 27u;
    std::string line;
    zcli::appendJsonLine(d, line);
    line.pop_back();  // its line end
    return line;
}

// The whole document with the first "from" replaced by "to".
std::string changed(const std::string& from, const std::string& to) {
    std::string text = wholeDocument();
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(NoticeLine, TakesAndRefusesWhatTheTreeReaderDoes) {
    const std::string whole = wholeDocument();
    const std::string notice = R"({"text8":"x","startTime":"2027-01-04 09:00:00","endTime":"2027-01-04 10:00:00")";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"a whole document", whole},
        {"blanks between every part", R"( { "text8" : "x" ,	"tasks" :
 [ { "text1" : "y" , "uid" : "u" } ] , "summary" : null }  )"},
        {"nothing but an object", "{}"},
        {"not an object", "[]"},
        {"null", "null"},
        {"empty", ""},
        {"bytes after the document", whole + " x"},
        {"a second document", whole + "{}"},
        {"a key spelled with escapes", R"({"\u0074ext8":"x","t\u0065xt9":"y"})"},
        {"a key beyond ASCII", "{\"text\xC3\xA9\":\"x\"}"},
        {"a key with a zero character", R"({"text8\u0000":"x"})"},
        {"a key twice", R"({"text8":"x","text8":"x"})"},
        {"a key twice, apart", R"({"text8":"x","state":1,"text8":"y"})"},
        {"uid twice", R"({"uid":"a","uid":"a"})"},
        {"summary twice", R"({"summary":null,"summary":null})"},
        {"tasks twice", R"({"tasks":[],"tasks":[]})"},
        {"calendar twice", R"({"calendar":null,"calendar":null})"},
        {"a task's uid twice", R"({"tasks":[{"uid":"a","uid":"b"}]})"},
        {"a contact's key twice", changed("\"userName\":\"alice\"", "\"userName\":\"alice\",\"userName\":\"bob\"")},
        {"an unknown key", R"({"text8":"x","colour":"red"})"},
        {"an unknown key in a contact", changed("\"userName\"", "\"colour\":1,\"userName\"")},
        {"an unknown key in a summary", changed("\"content\"", "\"colour\":1,\"content\"")},
        {"a uid in a summary", changed("\"content\"", "\"uid\":\"u\",\"content\"")},
        {"a uid in a contact", changed("\"userName\"", "\"uid\":\"u\",\"userName\"")},
        {"summary as an array", R"({"summary":[]})"},
        {"tasks as null", R"({"tasks":null})"},
        {"tasks as an object", R"({"tasks":{}})"},
        {"a task as null", R"({"tasks":[null]})"},
        {"uid as a number", R"({"uid":1})"},
        {"uid with a zero character", R"({"uid":"a\u0000"})"},
        {"the widest 32-bit number", R"({"state":4294967295})"},
        {"one beyond 32 bits", R"({"state":4294967296})"},
        {"the widest byte", R"({"tasks":[{"byte10":255}]})"},
        {"one beyond a byte", R"({"tasks":[{"byte10":256}]})"},
        {"beyond 64 bits", R"({"state":18446744073709551616})"},
        {"64 bits into 32", R"({"state":18446744073709551615})"},
        {"a long zero", R"({"state":00})"},
        {"a leading zero", R"({"state":01})"},
        {"minus zero", R"({"state":-0})"},
        {"a negative number", R"({"state":-1})"},
        {"a fraction", R"({"state":1.0})"},
        {"an exponent", R"({"state":1e2})"},
        {"a capital exponent", R"({"state":1E2})"},
        {"a bare minus", R"({"state":-})"},
        {"a huge fraction", R"({"state":1e400})"},
        {"a number as a text", R"({"state":"1"})"},
        {"true for a number", R"({"state":true})"},
        {"a text as a number", R"({"text8":8})"},
        {"a text as null", R"({"text8":null})"},
        {"an unstored number empty", R"({"extraByte1":0})"},
        {"an unstored number set", R"({"extraByte1":1})"},
        {"an unstored text empty", R"({"extraText1":""})"},
        {"an unstored text set", R"({"extraText1":"x"})"},
        {"an unstored record, partly", R"({"textBlock1":{"value":0}})"},
        {"an unstored record, empty", R"({"textBlock1":{}})"},
        {"an unstored record set", R"({"textBlock1":{"value":1}})"},
        {"an unstored record with an unknown key", R"({"textBlock1":{"colour":0}})"},
        {"an unstored text of a paired text", R"({"pairedText1":{"secondText":"x"}})"},
        {"four role lists", R"({"roleContacts":[[],[],[],[]]})"},
        {"six role lists", R"({"roleContacts":[[],[],[],[],[],[]]})"},
        {"five role lists", R"({"roleContacts":[[],[],[],[],[{"userName":"a"}]]})"},
        {"six task texts", R"({"tasks":[{"texts":["","","","","",""]}]})"},
        {"two task texts", R"({"tasks":[{"texts":["a","b"]}]})"},
        {"a trailing comma in an array", R"({"tasks":[{},]})"},
        {"a trailing comma in an object", R"({"text8":"x",})"},
        {"a missing colon", R"({"text8" "x"})"},
        {"a missing comma", R"({"text8":"x" "text9":"y"})"},
        {"an open text", R"({"text8":"x)"},
        {"an open object", R"({"text8":"x")"},
        {"a zero character", R"({"text8":"a\u0000b"})"},
        {"a raw control character", "{\"text8\":\"a\x01\"}"},
        {"a raw line end in a text", "{\"text8\":\"a\nb\"}"},
        {"a raw delete", "{\"text8\":\"a\x7F\"}"},
        {"every two-character escape", R"({"text8":"\"\\\/\b\f\n\r\t"})"},
        {"an unknown escape", R"({"text8":"\x41"})"},
        {"a short \\u", R"({"text8":"\u12"})"},
        {"a \\u with a letter", R"({"text8":"\u12G4"})"},
        {"a backslash at the end", "{\"text8\":\"\\"},
        {"a surrogate pair", R"({"text8":"\ud83d\ude00"})"},
        {"a capital surrogate pair", R"({"text8":"\uD83D\uDE00"})"},
        {"a lone high surrogate", R"({"text8":"\ud83d"})"},
        {"a lone high surrogate before text", R"({"text8":"\ud83dxxxxxx"})"},
        {"a high surrogate then another escape", R"({"text8":"\ud83d\u0041"})"},
        {"a high surrogate then two", R"({"text8":"\ud83d\ud83d"})"},
        {"a lone low surrogate", R"({"text8":"\ude00"})"},
        {"two, three and four bytes", "{\"text8\":\"\xC3\xA9\xE4\xBC\x9A\xF0\x9F\x98\x80\"}"},
        {"an overlong zero", "{\"text8\":\"\xC0\x80\"}"},
        {"an overlong two bytes", "{\"text8\":\"\xC1\xBF\"}"},
        {"an overlong three bytes", "{\"text8\":\"\xE0\x80\x80\"}"},
        {"an encoded surrogate", "{\"text8\":\"\xED\xA0\x80\"}"},
        {"beyond U+10FFFF", "{\"text8\":\"\xF4\x90\x80\x80\"}"},
        {"U+10FFFF", "{\"text8\":\"\xF4\x8F\xBF\xBF\"}"},
        {"a lone continuation byte", "{\"text8\":\"\x80\"}"},
        {"a cut sequence", "{\"text8\":\"\xE4\xBC\"}"},
        {"a cut sequence at the end", "{\"text8\":\"\xE4"},
        {"a byte no UTF-8 has", "{\"text8\":\"\xFF\"}"},
        {"invalid UTF-8 in a key", "{\"\xFF\":1}"},
        {"a calendar as null", R"({"calendar":null})"},
        {"a calendar with task UIDs and none of its tasks'", R"({"tasks":[{}],"calendar":{"taskUids":["a"]}})"},
        {"a calendar after tasks with UIDs", R"({"tasks":[{"uid":"t"}],"calendar":{"taskUids":["a","b"]}})"},
        {"a calendar's unknown key", R"({"calendar":{"colour":1}})"},
        {"a calendar's key twice", R"({"calendar":{"sequence":1,"sequence":1}})"},
        {"a calendar nested deep", R"({"calendar":{"series":)" + std::string(300, '[') + std::string(300, ']') + "}}"},
        {"a calendar's number beyond 64 bits", R"({"calendar":{"sequence":18446744073709551616}})"},
        {"a calendar's bad UTF-8", "{\"calendar\":{\"series\":\"\xFF\"}}"},
        {"a calendar left open", R"({"calendar":{"sequence":1)"},
        {"other columns", R"({"otherColumns":{"13":"x","29":7}})"},
        {"other columns of the wrong kind", R"({"otherColumns":{"13":7}})"},
        {"another column twice", R"({"otherColumns":{"13":"x","13":"y"}})"},
        {"no such other column", R"({"otherColumns":{"30":7}})"},
        {"an unknown field nested deep", R"({"colour":)" + std::string(300, '[') + std::string(300, ']') + "}"},
        {"times in order", notice + "}"},
        {"the end before the start", R"({"startTime":"2027-01-04 10:00:00","endTime":"2027-01-04 09:00:00"})"},
        {"no such day", R"({"startTime":"2027-02-29"})"},
        {"a leap day", R"({"startTime":"2028-02-29"})"},
        {"a time cut in a number", R"({"startTime":"2027-01-0"})"},
        {"a noticeId beyond 32 bits in a task", R"({"tasks":[{"noticeId":4294967296}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool force : {false, true}) expectSame(c.text, force);
    }
    // The cases that must be taken are, so that the comparison above is not one of refusals only.
    for (const char* name :
         {"a whole document", "blanks between every part", "a key spelled with escapes", "a surrogate pair",
          "five role lists", "an unstored record, partly", "other columns", "a calendar after tasks with UIDs"}) {
        SCOPED_TRACE(name);
        for (const Case& c : cases)
            if (std::string(c.name) == name) {
                EXPECT_TRUE(byLine(c.text, false).taken);
            }
    }
}

TEST(NoticeLine, EveryCutAndEveryChangedByteOfAWholeDocument) {
    const std::string whole = wholeDocument();
    for (std::size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE("cut to " + std::to_string(n) + " bytes");
        expectSame(whole.substr(0, n));
    }
    // What ends a text, a value or a number, starts an escape or a word, and bytes no JSON text
    // may hold as they are.
    static const char kBytes[] = {'"', '\\', ',', '}', '0', '-', ' ', '\0', '\x80', '\xFF'};
    std::size_t taken = 0;
    for (std::size_t at = 0; at < whole.size(); ++at)
        for (char byte : kBytes) {
            if (whole[at] == byte) continue;
            std::string text = whole;
            text[at] = byte;
            SCOPED_TRACE("byte " + std::to_string(at) + " as " + std::to_string(static_cast<unsigned char>(byte)));
            expectSame(text);
            taken += byLine(text, false).taken;
            if (HasFailure()) return;  // one report, not thousands
        }
    EXPECT_GT(taken, 0u);  // changes of a text's letters or a number's digits are taken by both
}

// A row with a host's own columns is read by the tree reader, whole.
TEST(NoticeLine, ARowWithAHostsColumnsIsLeftToTheTreeReader) {
    const std::string text = R"({"roleContacts":[[],[{"userName":"a","otherColumns":{"4":7}}],[],[],[]]})";
    NoticeDocument d;
    EXPECT_FALSE(zcli::readNoticeLine(text, d, false));
    const NoticeDocument read = zcli::noticeFromText(text, "the test");
    ASSERT_EQ(read.notice.roleContacts[1].size(), 1u);
    EXPECT_EQ(read.notice.roleContacts[1].front().userName, u"a");
    EXPECT_EQ(read.rowColumns.at("/roleContacts/1/0").at(4), 7u);
}

// A refused line is worded by the tree reader, with its place, however the line reader failed.
TEST(NoticeLine, ARefusalNamesItsPlace) {
    struct Case {
        std::string text;
        std::string sentence;
    };
    const Case cases[] = {
        {R"({"text8":"x","text8":"x"})",
         "the test is refused at line 3, column 14: the key \"text8\" appears twice in one object"},
        {R"({"state":4294967296})",
         "the document's field /state must be a whole number from 0 to 4294967295 (the test line 3, column 10)"},
        {"{\"text8\":\"\xFF\"}",
         "the test is not valid JSON at line 3, column 11: a text holds bytes that are not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            zcli::noticeFromText(c.text, "the test", 3);
            ADD_FAILURE() << "taken";
        } catch (const zcli::Failure& failure) {
            EXPECT_EQ(failure.what(), c.sentence);
        }
    }
}

}  // namespace
