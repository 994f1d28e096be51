// Server records: the narrow-text form in which the host exchanges notices, minutes and tasks
// with its server. Narrow texts are in the codeset of the process's locale environment.
// The host owns every server record; the library only appends elements to their lists.
#pragma once

#include <cstdint>
#include <list>
#include <string>

struct stServerContact {
    uint16_t extraWord1 = 0;
    uint16_t extraWord2 = 0;
    uint32_t extraValue1 = 0;
    uint16_t extraWord3 = 0;
    uint16_t extraWord4 = 0;
    std::string userName;
    std::string text7;
};

struct stServerAccessory {
    std::string text5;
    std::string text7;
    uint32_t value6 = 0;
};

struct stServerPairedText {
    std::string firstText;
    uint16_t word = 0;
    std::string secondText;
};

struct stServerTextBlock {
    std::string firstText;
    std::string secondText;
    uint16_t firstWord = 0;
    uint16_t secondWord = 0;
    uint32_t value = 0;
};

struct stServerSummary {
    std::string extraText1;
    std::string extraText2;
    std::string content;
    std::list<stServerAccessory> accessories;
    std::list<stServerContact> contacts;
};

struct stServerNotice {
    std::string extraText1;
    uint8_t extraByte1 = 0;
    uint8_t extraByte2 = 0;
    std::string sendMark;
    uint8_t extraByte3 = 0;
    std::list<stServerContact> roleContacts[5];
    std::string text8;
    std::string startTime;
    std::string endTime;
    std::list<stServerAccessory> accessories;
    std::string text16;
    uint16_t word22 = 0;
    stServerPairedText pairedText1;
    uint16_t extraWord1 = 0;
    std::list<stServerContact> role5Contacts;
    std::string text9;
    stServerTextBlock textBlock1;
    uint16_t extraWord2 = 0;
    uint16_t word30 = 0;
    uint16_t extraWord3 = 0;
    uint32_t extraValue1 = 0;
    std::string extraText2;
    stServerPairedText pairedText2;
    stServerTextBlock textBlock2;
    uint16_t extraWord4 = 0;
};

struct stServerTask {
    std::string extraText1;
    uint16_t extraWord1 = 0;
    uint16_t extraWord2 = 0;
    uint16_t extraWord3 = 0;
    std::string extraText2;
    std::string text1;
    std::list<stServerContact> role7Contacts;
    std::list<stServerContact> role8Contacts;
    std::string texts[5];
    uint8_t byte10 = 0;
    std::list<stServerAccessory> accessories;
    stServerPairedText pairedText;
    stServerTextBlock textBlock;
    uint16_t extraWord4 = 0;
    uint8_t serverOnly[42] = {};  // the server's own stretch; never read or written
    uint8_t extraByte1 = 0;
};

// A notice together with one set of minutes, as the server sends it. Only
// InterFaceTranNoticeServerToLocalEx reads it; the unread stretches are never touched.
struct stServerNoticeEx {
    uint8_t unreadHead1[32] = {};
    std::string extraText1;
    uint8_t unreadHead2[32] = {};
    std::list<stServerContact> roleContacts[5];
    std::string text8;
    std::string startTime;
    std::string endTime;
    std::list<stServerAccessory> accessories;
    std::string text16;
    uint16_t word22 = 0;
    stServerPairedText pairedText1;
    uint16_t extraWord1 = 0;
    std::list<stServerContact> role5Contacts;
    std::string text9;
    stServerTextBlock textBlock1;
    uint16_t extraWord2 = 0;
    uint16_t word30 = 0;
    uint16_t extraWord3 = 0;
    uint32_t extraValue1 = 0;
    std::string extraText2;
    std::string summaryContent;
    std::list<stServerAccessory> summaryAccessories;
    stServerPairedText pairedText2;
    stServerTextBlock textBlock2;
    uint16_t extraWord4 = 0;
    uint8_t unreadTail[42] = {};
    std::list<stServerContact> summaryContacts;
};

// A task as the server sends it. Only InterFaceTranTaskServerToLocalEx reads it.
struct stServerTaskEx {
    uint8_t unreadHead1[32] = {};
    std::string extraText1;
    uint8_t unreadHead2[28] = {};
    uint8_t extraWord1 = 0;  // 8 bits wide here, widened on the way in
    std::list<stServerContact> role7Contacts;
    std::list<stServerContact> role8Contacts;
    std::string texts[5];
    uint8_t byte10 = 0;
    std::list<stServerAccessory> accessories;
    stServerPairedText pairedText;
    stServerTextBlock textBlock;
    uint16_t extraWord4 = 0;
    uint8_t serverOnly[42] = {};
    uint8_t extraByte1 = 0;
};
