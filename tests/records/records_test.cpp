// What the records promise beyond the standard containers: copies own their nested lists,
// self-assignment keeps everything, and construction zeroes what the host relies on.
#include <zandrel/records.h>

#include <gtest/gtest.h>

namespace {

stContact contact(const char16_t* name, uint32_t value) {
    stContact c;
    c.userName = name;
    c.value1 = value;
    return c;
}

// Comparing the names in order checks the length, order and content of a list at once.
std::vector<std::u16string> names(const std::list<stContact>& list) {
    std::vector<std::u16string> out;
    for (const stContact& c : list) out.push_back(c.userName);
    return out;
}

// Checks independence in both directions of nesting: lists directly in a record, and lists inside
// the tasks and summaries of a notice.
TEST(Records, CopiesOwnTheirNestedLists) {
    stNoticeInfo info;
    for (const char16_t* n : {u"ann", u"ben", u"cy"}) info.roleContacts[2].push_back(contact(n, 1));
    stNoticeInfo copy = info;
    EXPECT_EQ(names(copy.roleContacts[2]), (std::vector<std::u16string>{u"ann", u"ben", u"cy"}));
    // Changes an element and the length, so that a shared element and a shared list would both
    // show in the source.
    copy.roleContacts[2].front().userName = u"changed";
    copy.roleContacts[2].pop_back();
    EXPECT_EQ(names(info.roleContacts[2]), (std::vector<std::u16string>{u"ann", u"ben", u"cy"}));

    stNotice notice;
    stTask task;
    task.role7Contacts = {contact(u"x", 1), contact(u"y", 2)};
    task.accessories.push_back(stAccessory{u"a.pdf", u"/a.pdf", 6, 9});
    task.taskId = 4;
    // The notice receives its own copy; task itself stays unchanged and serves as the source of
    // the assignment below.
    notice.vTask.push_back(task);
    notice.vSummary.push_back(stSummary{});
    notice.vSummary.back().contacts.push_back(contact(u"s", 3));
    // The copy has to reach two levels down, to the lists held by each task and summary.
    stNotice whole = notice;
    whole.vTask.front().role7Contacts.clear();
    whole.vTask.front().accessories.front().text5 = u"b.pdf";
    whole.vSummary.front().contacts.front().userName = u"t";
    EXPECT_EQ(names(notice.vTask.front().role7Contacts), (std::vector<std::u16string>{u"x", u"y"}));
    EXPECT_EQ(notice.vTask.front().accessories.front().text5, u"a.pdf");
    EXPECT_EQ(notice.vSummary.front().contacts.front().userName, u"s");

    // Assignment replaces the destination's lists, never appends to them.
    stTask target;
    // Longer than the source list, three against two, so overwriting in place without trimming
    // would leave "oldest" behind.
    target.role7Contacts = {contact(u"old", 0), contact(u"older", 0), contact(u"oldest", 0)};
    target = task;
    EXPECT_EQ(names(target.role7Contacts), (std::vector<std::u16string>{u"x", u"y"}));
    EXPECT_EQ(target.taskId, 4u);
}

// An assignment that cleared its own lists before copying from the source would lose p, q and the
// accessory here.
TEST(Records, SelfAssignmentKeepsEverything) {
    stTask task;
    task.text1 = u"title";
    task.texts[4] = u"fifth";
    task.role8Contacts = {contact(u"p", 1), contact(u"q", 2)};
    task.accessories.push_back(stAccessory{u"f", u"g", 1, 2});
    task.noticeId = 11;
    // The reference makes this a self-assignment without writing task = task, which compilers may
    // warn about.
    stTask& alias = task;
    task = alias;
    EXPECT_EQ(task.text1, u"title");
    EXPECT_EQ(task.texts[4], u"fifth");
    EXPECT_EQ(names(task.role8Contacts), (std::vector<std::u16string>{u"p", u"q"}));
    EXPECT_EQ(task.accessories.size(), 1u);
    EXPECT_EQ(task.noticeId, 11u);
}

TEST(Records, ConstructionGivesEmptyTextsListsAndZeros) {
    // No initializer is given, so the zeros have to come from the type's own constructor or member
    // initializers.
    const stNotice n;
    EXPECT_EQ(n.extraByte1, 0);
    EXPECT_EQ(n.extraByte2, 0);
    EXPECT_EQ(n.extraByte3, 0);
    EXPECT_TRUE(n.sendMark.empty());
    EXPECT_TRUE(n.endTime.empty());
    for (const auto& role : n.roleContacts) EXPECT_TRUE(role.empty());
    EXPECT_TRUE(n.role5Contacts.empty());
    EXPECT_TRUE(n.accessories.empty());
    EXPECT_TRUE(n.vNotice.empty());
    EXPECT_TRUE(n.vSummary.empty());
    EXPECT_TRUE(n.vTask.empty());
    // One sum covers seven numbers; a single member left nonzero makes it nonzero.
    EXPECT_EQ(n.noticeId + n.state + n.category + n.value4 + n.value5 + n.word22 + n.word30, 0u);
    EXPECT_EQ(n.pairedText1.word + n.textBlock2.value, 0u);
    const stTask t;
    EXPECT_EQ(t.extraWord1 + t.extraWord3 + t.extraByte1 + t.byte10 + t.taskId + t.noticeId, 0u);
    const stContact c;
    EXPECT_EQ(c.value1 + c.extraValue1, 0u);
    // stNotice extends stNoticeInfo, so a notice passes where its leading part is wanted.
    const stNoticeInfo* leading = &n;
    // The leading part has to sit at offset 0, so that both pointers hold the same address.
    // Putting another base class ahead of stNoticeInfo, for example, could shift it and break a
    // host that treats the address as either type.
    EXPECT_EQ(static_cast<const void*>(leading), static_cast<const void*>(&n));
}

}  // namespace
