// Export writes each line straight from the records; the line must be, byte for byte, the
// document's JSON tree dumped, whatever the texts hold: every control character, quotes and
// backslashes, characters of two, three and four bytes, lone surrogates, widest numbers.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "formats/records_json.h"

namespace {

using zcli::NoticeDocument;

std::string expected(const NoticeDocument& document) { return zcli::toJson(document).dump() + "\n"; }

std::string written(const NoticeDocument& document) {
    std::string line = "kept before ";
    zcli::appendJsonLine(document, line);
    return line;
}

// Texts of every kind a record may carry, one per case.
std::u16string allControls() {
    std::u16string text;
    for (char16_t c = 0; c < 0x20; ++c) text += c;
    return text + u"\x7F";
}

const std::u16string kTexts[] = {
    u"",
    u"plain words",
    allControls(),
    u"\"quoted\" \\back\\slash/ and a slash",
    u"caf\u00E9 \u4F1A\u8BAE \U0001F600 mixed",  // two, three and four bytes in UTF-8
    std::u16string(1, u'\xD800') + u"lone high",
    std::u16string(u"lone low ") + u'\xDC00',
    std::u16string(u"high at the end ") + u'\xDBFF',
    std::u16string(1, u'\xDFFF') + std::u16string(1, u'\xD800'),  // a pair in the wrong order
    std::u16string(300, u'x') + u"\u4F1A\n",
};

stContact contact(const std::u16string& text, uint32_t n) {
    stContact c;
    c.userName = text;
    c.text7 = text + u"7";
    c.value1 = n;
    c.extraWord1 = std::numeric_limits<uint16_t>::max();
    c.extraValue1 = std::numeric_limits<uint32_t>::max();
    return c;
}

NoticeDocument document(const std::u16string& text, bool summary, bool calendar) {
    NoticeDocument d;
    d.uid = "uid \"of\" \\ it\n\xE4\xBC\x9A";
    stNotice& n = d.notice;
    n.noticeId = std::numeric_limits<uint32_t>::max();
    n.state = 3;
    n.extraByte1 = std::numeric_limits<uint8_t>::max();
    n.sendMark = n.text8 = n.text16 = n.text9 = n.extraText2 = text;
    n.startTime = u"2027-01-04 09:00:00";
    for (uint32_t role = 0; role < 5; ++role)
        if (role % 2 == 0) n.roleContacts[role].push_back(contact(text, role));
    n.role5Contacts.push_back(contact(text, 5));
    n.accessories.push_back({text, u"a7", 6, 7});
    n.pairedText1 = {text, 9, u"second"};
    n.textBlock2 = {u"first", text, 1, 2, 3};
    if (summary) {
        stSummary s;
        s.content = text;
        s.contacts.push_back(contact(text, 6));
        n.vSummary.push_back(s);
    }
    for (int t = 0; t < 2; ++t) {
        stTask task;
        task.text1 = text;
        task.texts[4] = text;
        task.byte10 = static_cast<uint8_t>(t);
        task.role8Contacts.push_back(contact(text, 8));
        n.vTask.push_back(task);
    }
    if (calendar) {
        d.calendar.sequence = 4;
        d.calendar.properties = "LOCATION:room \"1\"\r\n";
        d.calendar.taskUids = {"", "task-2"};
    }
    return d;
}

TEST(ExportLine, IsTheTreeDumpedForEveryKindOfText) {
    for (const std::u16string& text : kTexts)
        for (bool summary : {false, true})
            for (bool calendar : {false, true}) {
                SCOPED_TRACE(zcli::toJson(document(text, false, false))["text8"].dump() + (summary ? " summary" : "") +
                             (calendar ? " calendar" : ""));
                const NoticeDocument d = document(text, summary, calendar);
                EXPECT_EQ(written(d), "kept before " + expected(d));
            }
}

TEST(ExportLine, AnEmptyDocumentToo) {
    const NoticeDocument empty;
    EXPECT_EQ(written(empty), "kept before " + expected(empty));
}

}  // namespace
