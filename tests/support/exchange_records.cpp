/*
 * Compares exchange records field by field and builds records with their fields filled in. The
 * differences overloads collect names in a Diff through templates shared by local and server
 * types, relying on the element operators for lists. The full... functions pass a record through
 * one Filler, whose single counter supplies both texts and numbers. A field added to a record has
 * to be added on both sides, to the comparison and to the fill, or tests built on them will not
 * notice it.
 */
#include "support/exchange_records.h"

#include <tuple>
#include <type_traits>

namespace {

// A tuple of references, so == compares member by member without copying texts or lists; a member
// left out here is ignored by list comparisons as well.
auto tied(const stContact& c) {
    return std::tie(c.extraWord1, c.extraWord2, c.extraValue1, c.extraWord3, c.extraWord4, c.value1, c.userName,
                    c.text7);
}
auto tied(const stServerContact& c) {
    return std::tie(c.extraWord1, c.extraWord2, c.extraValue1, c.extraWord3, c.extraWord4, c.userName, c.text7);
}
auto tied(const stAccessory& a) { return std::tie(a.text5, a.text7, a.value6, a.accessoryId); }
auto tied(const stServerAccessory& a) { return std::tie(a.text5, a.text7, a.value6); }
template <typename Paired>
auto tiedPaired(const Paired& p) {
    return std::tie(p.firstText, p.word, p.secondText);
}
template <typename Block>
auto tiedBlock(const Block& b) {
    return std::tie(b.firstText, b.secondText, b.firstWord, b.secondWord, b.value);
}

}  // namespace

// Found by argument-dependent lookup on the records' global namespace.
bool operator==(const stContact& a, const stContact& b) { return tied(a) == tied(b); }
bool operator==(const stServerContact& a, const stServerContact& b) { return tied(a) == tied(b); }
bool operator==(const stAccessory& a, const stAccessory& b) { return tied(a) == tied(b); }
bool operator==(const stServerAccessory& a, const stServerAccessory& b) { return tied(a) == tied(b); }
// The paired text and text block operators are not declared in the header; Diff::field uses them
// here.
bool operator==(const stPairedText& a, const stPairedText& b) { return tiedPaired(a) == tiedPaired(b); }
bool operator==(const stServerPairedText& a, const stServerPairedText& b) { return tiedPaired(a) == tiedPaired(b); }
bool operator==(const stTextBlock& a, const stTextBlock& b) { return tiedBlock(a) == tiedBlock(b); }
bool operator==(const stServerTextBlock& a, const stServerTextBlock& b) { return tiedBlock(a) == tiedBlock(b); }

namespace ztest {
namespace {

// Gathers the names of unequal fields in the order they are compared, for example "text8 endTime";
// names stays empty while everything matches.
struct Diff {
    std::string names;
    // Lists go through this overload as a whole: a differing element or length reports the list's
    // name once, not the element's position.
    template <typename T>
    void field(const char* name, const T& a, const T& b) {
        if (!(a == b)) names += names.empty() ? name : std::string(" ") + name;
    }
    // More specialized than the overload above, so arrays come here and each element is named by
    // itself, as in "roleContacts[1]".
    template <typename T, size_t N>
    void field(const char* name, const T (&a)[N], const T (&b)[N]) {
        for (size_t i = 0; i < N; ++i) field((std::string(name) + "[" + std::to_string(i) + "]").c_str(), a[i], b[i]);
    }
};

// Expects locals called d, a and b where it is used; the member's name doubles as the reported
// text.
#define FIELD(name) d.field(#name, a.name, b.name)

// roleContacts to extraText2: the stretch the notice and both server notices share.
template <typename Notice>
void noticeBody(Diff& d, const Notice& a, const Notice& b) {
    FIELD(roleContacts), FIELD(text8), FIELD(startTime), FIELD(endTime), FIELD(accessories), FIELD(text16);
    FIELD(word22), FIELD(pairedText1), FIELD(extraWord1), FIELD(role5Contacts), FIELD(text9), FIELD(textBlock1);
    FIELD(extraWord2), FIELD(word30), FIELD(extraWord3), FIELD(extraValue1), FIELD(extraText2);
}

// pairedText2, textBlock2 and extraWord4 stay out of noticeBody because the stServerNoticeEx
// overload reports its summary fields ahead of them.
template <typename Notice>
std::string notice(const Notice& a, const Notice& b) {
    Diff d;
    FIELD(extraText1), FIELD(extraByte1), FIELD(extraByte2), FIELD(sendMark), FIELD(extraByte3);
    noticeBody(d, a, b);
    FIELD(pairedText2), FIELD(textBlock2), FIELD(extraWord4);
    return d.names;
}

// Holds what local and server summaries have in common; the stSummary overload adds its remaining
// fields itself.
template <typename Summary>
void summaryContent(Diff& d, const Summary& a, const Summary& b) {
    FIELD(extraText1), FIELD(extraText2), FIELD(content), FIELD(accessories), FIELD(contacts);
}

// role7Contacts to extraByte1 but the server's own stretch.
template <typename Task>
void taskBody(Diff& d, const Task& a, const Task& b) {
    FIELD(role7Contacts), FIELD(role8Contacts), FIELD(texts), FIELD(byte10), FIELD(accessories);
    FIELD(pairedText), FIELD(textBlock), FIELD(extraWord4), FIELD(extraByte1);
}

// Separate from taskBody because stServerTaskEx is compared by the body but has its own list of
// leading fields.
template <typename Task>
void taskHead(Diff& d, const Task& a, const Task& b) {
    FIELD(extraText1), FIELD(extraWord1), FIELD(extraWord2), FIELD(extraWord3), FIELD(extraText2), FIELD(text1);
}

}  // namespace

// Leaves out state, value4, value5, noticeId and category, which fullNotice sets beyond the shared
// fields; a test that cares about them must check them itself.
std::string differences(const stNoticeInfo& a, const stNoticeInfo& b) { return notice(a, b); }
std::string differences(const stServerNotice& a, const stServerNotice& b) { return notice(a, b); }

std::string differences(const stSummary& a, const stSummary& b) {
    Diff d;
    summaryContent(d, a, b);
    FIELD(state), FIELD(value11), FIELD(extraValue1), FIELD(noticeId);
    return d.names;
}

std::string differences(const stServerSummary& a, const stServerSummary& b) {
    Diff d;
    summaryContent(d, a, b);
    return d.names;
}

std::string differences(const stTask& a, const stTask& b) {
    Diff d;
    taskHead(d, a, b);
    taskBody(d, a, b);
    FIELD(state), FIELD(value4), FIELD(extraValue1), FIELD(noticeId), FIELD(taskId);
    return d.names;
}

std::string differences(const stServerTask& a, const stServerTask& b) {
    Diff d;
    taskHead(d, a, b);
    taskBody(d, a, b);
    FIELD(serverOnly);
    return d.names;
}

std::string differences(const stServerNoticeEx& a, const stServerNoticeEx& b) {
    Diff d;
    FIELD(unreadHead1), FIELD(extraText1), FIELD(unreadHead2);
    noticeBody(d, a, b);
    FIELD(summaryContent), FIELD(summaryAccessories), FIELD(pairedText2), FIELD(textBlock2), FIELD(extraWord4);
    FIELD(unreadTail), FIELD(summaryContacts);
    return d.names;
}

std::string differences(const stServerTaskEx& a, const stServerTaskEx& b) {
    Diff d;
    FIELD(unreadHead1), FIELD(extraText1), FIELD(unreadHead2), FIELD(extraWord1);
    taskBody(d, a, b);
    FIELD(serverOnly);
    return d.names;
}

#undef FIELD

namespace {

// Server records count from here, so that no value of theirs equals a local record's.
constexpr int kServerStart = 100;

// Gives every field it is handed a value of its own.
class Filler {
public:
    // count_ is raised before each use, so the first value comes from start + 1: "t1" for a local
    // record, "t101" for a server one.
    Filler(std::u16string wideExtra, std::string narrowExtra, int start)
        : wideExtra_(std::move(wideExtra)), narrowExtra_(std::move(narrowExtra)), count_(start) {}

    void operator()(std::u16string& text) {
        std::string ascii = next();
        // next() yields only a 't' and digits, so each char widens to exactly one UTF-16 unit.
        text.assign(ascii.begin(), ascii.end());
        text += wideExtra_;
    }
    void operator()(std::string& text) { text = next() + narrowExtra_; }
    // Keeps numbers within 1 to 250, so they are non-zero and fit a single byte. Count 7 gives 8,
    // count 249 gives 250 and count 250 gives 1 again; two numbers taken a multiple of 250 steps
    // apart are therefore equal.
    template <typename Number>
    requires std::is_unsigned_v<Number>
    void operator()(Number& number) { number = static_cast<Number>(++count_ % 250 + 1); }
    // Sends each element to the overload for its type. Lists inside an array get the default count
    // this way, since no count can be passed along.
    template <typename T, size_t N>
    void operator()(T (&values)[N]) {
        for (T& value : values) (*this)(value);
    }
    // Chosen by the presence of a member called word, so the local and server types share one
    // overload. The constraints on the templates below work alike; a new record type with such a
    // member would be taken for that shape.
    template <typename Paired>
    requires requires(Paired p) { p.word; }
    void operator()(Paired& p) { (*this)(p.firstText), (*this)(p.word), (*this)(p.secondText); }
    template <typename Block>
    requires requires(Block b) { b.firstWord; }
    void operator()(Block& b) {
        (*this)(b.firstText), (*this)(b.secondText), (*this)(b.firstWord), (*this)(b.secondWord), (*this)(b.value);
    }
    template <typename Contact>
    requires requires(Contact c) { c.userName; }
    void operator()(Contact& c) {
        (*this)(c.extraWord1), (*this)(c.extraWord2), (*this)(c.extraValue1), (*this)(c.extraWord3);
        (*this)(c.extraWord4), (*this)(c.userName), (*this)(c.text7);
        // Compiled only for contact types that have value1; the others skip it and use one step of
        // the counter less.
        if constexpr (requires { c.value1; }) (*this)(c.value1);
    }
    template <typename Accessory>
    requires requires(Accessory a) { a.value6; }
    void operator()(Accessory& a) {
        (*this)(a.text5), (*this)(a.text7), (*this)(a.value6);
        if constexpr (requires { a.accessoryId; }) (*this)(a.accessoryId);
    }
    // Appends to whatever the list holds and fills each new element in place through the reference
    // emplace_back returns. A count of 0 leaves the list as it was.
    template <typename T>
    void operator()(std::list<T>& list, int count = 2) {
        for (int i = 0; i < count; ++i) (*this)(list.emplace_back());
    }

private:
    // Texts and numbers draw on the same counter: after the text "t1", a number gets 2 % 250 + 1 =
    // 3. Unlike numbers, the texts do not wrap around.
    std::string next() { return "t" + std::to_string(++count_); }

    std::u16string wideExtra_;
    std::string narrowExtra_;
    int count_;
};

// Unlike noticeBody this also fills pairedText2, textBlock2 and extraWord4, so callers must not
// count on having to set them.
template <typename Notice>
void fillNoticeBody(Filler& f, Notice& n, int perList) {
    // Looped here instead of handing over the array, because the array overload could not pass
    // perList on.
    for (auto& contacts : n.roleContacts) f(contacts, perList);
    f(n.text8), f(n.startTime), f(n.endTime), f(n.accessories, perList), f(n.text16), f(n.word22);
    f(n.pairedText1), f(n.extraWord1), f(n.role5Contacts, perList), f(n.text9), f(n.textBlock1), f(n.extraWord2);
    f(n.word30), f(n.extraWord3), f(n.extraValue1), f(n.extraText2), f(n.pairedText2), f(n.textBlock2);
    f(n.extraWord4);
}

template <typename Notice>
void fillNotice(Filler& f, Notice& n, int perList) {
    f(n.extraText1), f(n.extraByte1), f(n.extraByte2), f(n.sendMark), f(n.extraByte3);
    fillNoticeBody(f, n, perList);
}

// Both lists get the default of two elements; only notices take a size from the caller.
template <typename Summary>
void fillSummary(Filler& f, Summary& s) {
    f(s.extraText1), f(s.extraText2), f(s.content), f(s.accessories), f(s.contacts);
}

template <typename Task>
void fillTaskBody(Filler& f, Task& t) {
    f(t.role7Contacts), f(t.role8Contacts), f(t.texts), f(t.byte10), f(t.accessories), f(t.pairedText);
    f(t.textBlock), f(t.extraWord4), f(t.extraByte1);
}

// Fills the leading fields and then the body; stServerTaskEx calls fillTaskBody directly because
// it sets a different head.
template <typename Task>
void fillTask(Filler& f, Task& t) {
    f(t.extraText1), f(t.extraWord1), f(t.extraWord2), f(t.extraWord3), f(t.extraText2), f(t.text1);
    fillTaskBody(f, t);
}

}  // namespace

// perList applies to each list separately, so every entry of roleContacts gets that many contacts;
// 0 gives a notice with empty lists.
stNotice fullNotice(const std::u16string& extra, int perList) {
    Filler f(extra, "", 0);
    stNotice n;
    fillNotice(f, n, perList);
    f(n.state), f(n.value4), f(n.value5), f(n.noticeId), f(n.category);
    return n;
}

stSummary fullSummary(const std::u16string& extra) {
    Filler f(extra, "", 0);
    stSummary s;
    fillSummary(f, s);
    f(s.state), f(s.value11), f(s.extraValue1), f(s.noticeId);
    return s;
}

stTask fullTask(const std::u16string& extra) {
    Filler f(extra, "", 0);
    stTask t;
    fillTask(f, t);
    f(t.state), f(t.value4), f(t.extraValue1), f(t.noticeId), f(t.taskId);
    return t;
}

// The starting point of 100 gives the first number 101 % 250 + 1 = 102, where a local record
// starting at 0 gets 2.
stServerNotice fullServerNotice(const std::string& extra) {
    Filler f(u"", extra, kServerStart);
    stServerNotice n;
    fillNotice(f, n, 2);
    return n;
}

stServerSummary fullServerSummary(const std::string& extra) {
    Filler f(u"", extra, kServerStart);
    stServerSummary s;
    fillSummary(f, s);
    return s;
}

stServerTask fullServerTask(const std::string& extra) {
    Filler f(u"", extra, kServerStart);
    stServerTask t;
    fillTask(f, t);
    f(t.serverOnly);
    return t;
}

// The order of the fills only decides which value a field gets. What matters is that one Filler
// serves the whole record, since a second one would start over and repeat values.
stServerNoticeEx fullServerNoticeEx(const std::string& extra) {
    Filler f(u"", extra, kServerStart);
    stServerNoticeEx n;
    f(n.unreadHead1), f(n.extraText1), f(n.unreadHead2);
    fillNoticeBody(f, n, 2);
    f(n.summaryContent), f(n.summaryAccessories), f(n.unreadTail), f(n.summaryContacts);
    return n;
}

// The head fields are set one by one because fillTask would also touch members that this function
// and its comparison do not use.
stServerTaskEx fullServerTaskEx(const std::string& extra) {
    Filler f(u"", extra, kServerStart);
    stServerTaskEx t;
    f(t.unreadHead1), f(t.extraText1), f(t.unreadHead2), f(t.extraWord1);
    fillTaskBody(f, t);
    f(t.serverOnly);
    return t;
}

}  // namespace ztest
