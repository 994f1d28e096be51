#include "exchange/exchange_fields.h"

namespace zandrel {
namespace {

template <typename From, typename To>
void convertContactNumbers(const From& from, To* to) {
    to->extraWord1 = from.extraWord1;
    to->extraWord2 = from.extraWord2;
    to->extraValue1 = from.extraValue1;
    to->extraWord3 = from.extraWord3;
    to->extraWord4 = from.extraWord4;
}

// The local accessoryId has no server counterpart: it is not sent and stays 0 in a new element.
template <typename From, typename To>
void convertAccessory(const From& from, To* to) {
    convertText(from.text5, &to->text5);
    convertText(from.text7, &to->text7);
    to->value6 = from.value6;
}

}  // namespace

// The server keeps one name per contact: the local userName goes into both texts.
void convertElement(const stContact& from, stServerContact* to) {
    convertContactNumbers(from, to);
    convertText(from.userName, &to->userName);
    to->text7 = to->userName;
}

// The server's userName wins; text7 stands in only when the name is empty. value1 has no
// server counterpart and stays 0 in a new element.
void convertElement(const stServerContact& from, stContact* to) {
    convertContactNumbers(from, to);
    // A narrow text ends at its first zero byte, so a name starting with one is empty too.
    const std::string& name = from.userName.c_str()[0] != '\0' ? from.userName : from.text7;
    convertText(name, &to->userName);
    to->text7 = to->userName;
}

void convertElement(const stAccessory& from, stServerAccessory* to) { convertAccessory(from, to); }
void convertElement(const stServerAccessory& from, stAccessory* to) { convertAccessory(from, to); }

}  // namespace zandrel
