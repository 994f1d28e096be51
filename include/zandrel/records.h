// Local records: the in-memory form of notices, contacts, accessories, minutes and tasks.
//
// These records cross the library boundary by pointer. Host and library must be built against
// this header and the same standard library, since one side allocates what the other frees.
// Every text is UTF-16; every number is zero after construction; copies are deep.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

// One person attached to a notice, a summary or a task. The list that holds it gives its role.
struct stContact {
    uint16_t extraWord1 = 0;
    uint16_t extraWord2 = 0;
    uint32_t extraValue1 = 0;
    uint16_t extraWord3 = 0;
    uint16_t extraWord4 = 0;
    uint32_t value1 = 0;
    std::u16string userName;
    std::u16string text7;
};

// One attached file. The list that holds it gives its kind.
struct stAccessory {
    std::u16string text5;
    std::u16string text7;
    uint32_t value6 = 0;
    uint32_t accessoryId = 0;
};

struct stPairedText {
    std::u16string firstText;
    uint16_t word = 0;
    std::u16string secondText;
};

struct stTextBlock {
    std::u16string firstText;
    std::u16string secondText;
    uint16_t firstWord = 0;
    uint16_t secondWord = 0;
    uint32_t value = 0;
};

// The content of a notice; the leading part of stNotice.
struct stNoticeInfo {
    std::u16string extraText1;
    uint8_t extraByte1 = 0;
    uint8_t extraByte2 = 0;
    std::u16string sendMark;
    uint8_t extraByte3 = 0;
    std::list<stContact> roleContacts[5];
    std::u16string text8;
    std::u16string startTime;
    std::u16string endTime;
    std::list<stAccessory> accessories;
    std::u16string text16;
    uint16_t word22 = 0;
    stPairedText pairedText1;
    uint16_t extraWord1 = 0;
    std::list<stContact> role5Contacts;
    std::u16string text9;
    stTextBlock textBlock1;
    uint16_t extraWord2 = 0;
    uint16_t word30 = 0;
    uint16_t extraWord3 = 0;
    uint32_t extraValue1 = 0;
    std::u16string extraText2;
    stPairedText pairedText2;
    stTextBlock textBlock2;
    uint16_t extraWord4 = 0;
};

// The minutes of a notice; stored in the notice's own row.
struct stSummary {
    std::u16string extraText1;
    std::u16string extraText2;
    std::u16string content;
    std::list<stAccessory> accessories;
    std::list<stContact> contacts;
    uint32_t state = 0;
    uint32_t value11 = 0;
    uint32_t extraValue1 = 0;
    uint32_t noticeId = 0;
};

// One follow-up task of a notice.
struct stTask {
    std::u16string extraText1;
    uint16_t extraWord1 = 0;
    uint16_t extraWord2 = 0;
    uint16_t extraWord3 = 0;
    std::u16string extraText2;
    std::u16string text1;
    std::list<stContact> role7Contacts;
    std::list<stContact> role8Contacts;
    std::u16string texts[5];
    uint8_t byte10 = 0;
    std::list<stAccessory> accessories;
    stPairedText pairedText;
    stTextBlock textBlock;
    uint16_t extraWord4 = 0;
    uint8_t extraByte1 = 0;
    uint32_t state = 0;
    uint32_t value4 = 0;
    uint32_t extraValue1 = 0;
    uint32_t noticeId = 0;
    uint32_t taskId = 0;
};

// A whole notice: its content, its numbers, and the collections the readers fill.
struct stNotice : stNoticeInfo {
    uint32_t state = 0;
    uint32_t value4 = 0;
    uint32_t value5 = 0;
    uint32_t noticeId = 0;
    uint32_t category = 0;
    std::vector<stNoticeInfo> vNotice;
    std::vector<stSummary> vSummary;
    std::vector<stTask> vTask;
};
