// How each record of the library is laid out as a document: one description per record, walked
// by the writer, by the tree reader and by the line reader alike, so that no direction can drift
// from the others.
#pragma once

#include <zandrel/zandrel.h>

#include <concepts>
#include <type_traits>

namespace zcli::fields {

template <class T, class R>
concept Is = std::same_as<std::remove_const_t<T>, R>;

// Fields the library neither stores nor loads are marked, so that a document that sets one is
// refused instead of losing the value without a word.
enum Storage { kStored, kUnstored };

// The server's contacts and accessories are the local ones less value1 and accessoryId.
template <class V, class C>
requires Is<C, stContact> || Is<C, stServerContact>
void describe(V& v, C& c) {
    v("extraWord1", c.extraWord1, kUnstored);
    v("extraWord2", c.extraWord2, kUnstored);
    v("extraValue1", c.extraValue1, kUnstored);
    v("extraWord3", c.extraWord3, kUnstored);
    v("extraWord4", c.extraWord4, kUnstored);
    if constexpr (Is<C, stContact>) v("value1", c.value1);
    v("userName", c.userName);
    v("text7", c.text7);
}

template <class V, class A>
requires Is<A, stAccessory> || Is<A, stServerAccessory>
void describe(V& v, A& a) {
    v("text5", a.text5);
    v("text7", a.text7);
    v("value6", a.value6);
    if constexpr (Is<A, stAccessory>) v("accessoryId", a.accessoryId);
}

template <class V, class P>
requires Is<P, stPairedText> || Is<P, stServerPairedText>
void describe(V& v, P& p) {
    v("firstText", p.firstText);
    v("word", p.word);
    v("secondText", p.secondText, kUnstored);
}

template <class V, class B>
requires Is<B, stTextBlock> || Is<B, stServerTextBlock>
void describe(V& v, B& b) {
    v("firstText", b.firstText);
    v("secondText", b.secondText);
    v("firstWord", b.firstWord);
    v("secondWord", b.secondWord);
    v("value", b.value);
}

// stNoticeInfo and stServerNotice share their 25 fields and their names.
template <class V, class N>
requires Is<N, stNoticeInfo> || Is<N, stServerNotice>
void describe(V& v, N& n) {
    v("extraText1", n.extraText1, kUnstored);
    v("extraByte1", n.extraByte1, kUnstored);
    v("extraByte2", n.extraByte2, kUnstored);
    v("sendMark", n.sendMark);
    v("extraByte3", n.extraByte3, kUnstored);
    v("roleContacts", n.roleContacts);
    v("text8", n.text8);
    v("startTime", n.startTime);
    v("endTime", n.endTime);
    v("accessories", n.accessories);
    v("text16", n.text16);
    v("word22", n.word22);
    v("pairedText1", n.pairedText1);
    v("extraWord1", n.extraWord1, kUnstored);
    v("role5Contacts", n.role5Contacts);
    v("text9", n.text9);
    v("textBlock1", n.textBlock1, kUnstored);
    v("extraWord2", n.extraWord2, kUnstored);
    v("word30", n.word30);
    v("extraWord3", n.extraWord3, kUnstored);
    v("extraValue1", n.extraValue1, kUnstored);
    v("extraText2", n.extraText2, kUnstored);
    v("pairedText2", n.pairedText2, kUnstored);
    v("textBlock2", n.textBlock2, kUnstored);
    v("extraWord4", n.extraWord4, kUnstored);
}

template <class V, Is<stNotice> N>
void describe(V& v, N& n) {
    v("noticeId", n.noticeId);
    v("category", n.category);
    v("state", n.state);
    v("value4", n.value4);
    v("value5", n.value5);
    using Info = std::conditional_t<std::is_const_v<N>, const stNoticeInfo, stNoticeInfo>;
    describe(v, static_cast<Info&>(n));
}

template <class V, Is<stSummary> S>
void describe(V& v, S& s) {
    v("extraText1", s.extraText1, kUnstored);
    v("extraText2", s.extraText2, kUnstored);
    v("content", s.content);
    v("accessories", s.accessories);
    v("contacts", s.contacts);
    v("state", s.state);
    v("value11", s.value11);
    v("extraValue1", s.extraValue1, kUnstored);
    v("noticeId", s.noticeId);
}

template <class V, Is<stTask> T>
void describe(V& v, T& t) {
    v("taskId", t.taskId);
    v("noticeId", t.noticeId);
    v("extraText1", t.extraText1, kUnstored);
    v("extraWord1", t.extraWord1, kUnstored);
    v("extraWord2", t.extraWord2, kUnstored);
    v("extraWord3", t.extraWord3, kUnstored);
    v("extraText2", t.extraText2, kUnstored);
    v("text1", t.text1);
    v("role7Contacts", t.role7Contacts);
    v("role8Contacts", t.role8Contacts);
    v("texts", t.texts);
    v("byte10", t.byte10);
    v("accessories", t.accessories);
    v("pairedText", t.pairedText, kUnstored);
    v("textBlock", t.textBlock, kUnstored);
    v("extraWord4", t.extraWord4, kUnstored);
    v("extraByte1", t.extraByte1, kUnstored);
    v("state", t.state);
    v("value4", t.value4);
    v("extraValue1", t.extraValue1, kUnstored);
}

}  // namespace zcli::fields
