// The field mappings both directions of the exchange share. The server records name their
// fields after the local ones, so one template serves either way round; convertText and
// convertElement pick the direction by their argument types.
#pragma once

#include <zandrel/records.h>
#include <zandrel/server_records.h>

#include <list>
#include <string>

#include "core/narrow_text.h"

namespace zandrel {

// A server text takes what a zero-filled buffer of 1024 bytes holds with 1023 offered.
inline constexpr size_t kServerTextLimit = 1023;

inline void convertText(const std::u16string& from, std::string* to) { toNarrow(from, kServerTextLimit, to); }
inline void convertText(const std::string& from, std::u16string* to) { toWide(from, to); }

void convertElement(const stContact& from, stServerContact* to);
void convertElement(const stServerContact& from, stContact* to);
void convertElement(const stAccessory& from, stServerAccessory* to);
void convertElement(const stServerAccessory& from, stAccessory* to);

// Appends one converted element per source element, in order; what the list held stays in front.
// Each element is converted in its place at the end of the list, and taken out again if that throws.
template <typename From, typename To>
void appendConverted(const std::list<From>& from, std::list<To>* to) {
    for (const From& element : from) {
        To& converted = to->emplace_back();
        try {
            convertElement(element, &converted);
        } catch (...) {
            to->pop_back();
            throw;
        }
    }
}

// extraText1 to extraByte3 of a notice. extraByte1 stands for both bytes; extraByte2 of the
// source is never read.
template <typename From, typename To>
void convertNoticeHead(const From& from, To* to) {
    convertText(from.extraText1, &to->extraText1);
    to->extraByte1 = from.extraByte1;
    to->extraByte2 = from.extraByte1;
    convertText(from.sendMark, &to->sendMark);
    to->extraByte3 = from.extraByte3;
}

enum class PairedText { leave, convert };

// roleContacts to extraWord4 of a notice, also of the extended server notice.
template <typename From, typename To>
void convertNoticeBody(const From& from, To* to, PairedText pairedText) {
    for (int role = 0; role < 5; ++role) appendConverted(from.roleContacts[role], &to->roleContacts[role]);
    convertText(from.text8, &to->text8);
    convertText(from.startTime, &to->startTime);
    convertText(from.endTime, &to->endTime);
    appendConverted(from.accessories, &to->accessories);
    convertText(from.text16, &to->text16);
    to->word22 = from.word22;
    if (pairedText == PairedText::convert) {
        convertText(from.pairedText1.firstText, &to->pairedText1.firstText);
        to->pairedText1.word = from.pairedText1.word;
    }
    to->extraWord1 = from.extraWord1;
    appendConverted(from.role5Contacts, &to->role5Contacts);
    convertText(from.text9, &to->text9);
    to->extraWord2 = from.extraWord2;
    to->word30 = from.word30;
    to->extraWord3 = from.extraWord3;
    to->extraValue1 = from.extraValue1;
    convertText(from.extraText2, &to->extraText2);
    to->extraWord4 = from.extraWord4;
}

template <typename From, typename To>
void convertSummary(const From& from, To* to) {
    convertText(from.extraText1, &to->extraText1);
    convertText(from.extraText2, &to->extraText2);
    convertText(from.content, &to->content);
    appendConverted(from.accessories, &to->accessories);
    appendConverted(from.contacts, &to->contacts);
}

// extraText1 to text1 of a task.
template <typename From, typename To>
void convertTaskHead(const From& from, To* to) {
    convertText(from.extraText1, &to->extraText1);
    to->extraWord1 = from.extraWord1;
    to->extraWord2 = from.extraWord2;
    to->extraWord3 = from.extraWord3;
    convertText(from.extraText2, &to->extraText2);
    convertText(from.text1, &to->text1);
}

// role7Contacts to accessories of a task, also of the extended server task.
template <typename From, typename To>
void convertTaskBody(const From& from, To* to) {
    appendConverted(from.role7Contacts, &to->role7Contacts);
    appendConverted(from.role8Contacts, &to->role8Contacts);
    for (int i = 0; i < 5; ++i) convertText(from.texts[i], &to->texts[i]);
    to->byte10 = from.byte10;
    appendConverted(from.accessories, &to->accessories);
}

template <typename From, typename To>
void convertTaskTail(const From& from, To* to) {
    to->extraWord4 = from.extraWord4;
    to->extraByte1 = from.extraByte1;
}

}  // namespace zandrel
