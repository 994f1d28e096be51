/*
 * Checks how contact and accessory lists are stored, read back and erased, each list addressed by
 * three numbers: notice, owner and a role or code. Rows go in through the add functions or
 * straight into the tables, and come out through the readers or as dumped rows, so either side can
 * be checked without the other. The storage functions answer 1 for success and 0 for failure,
 * while OpenDB, CloseDB, begin and commit answer 0 for success. The last two tests read the same
 * lists outside and then inside a transaction and demand equal results.
 */
#include "records/contact_storage.h"

#include <tessik/testing/test_support.h>

#include <functional>

#include "support/row_tests.h"

namespace {

using namespace ztest::row_tests;
namespace db = VORLAN_PC_DATABASE;

// The tests rely on the fixture for an open data bank: they store rows at once, and the one that
// needs a closed bank closes it itself.
class ContactStorageTest : public ztest::DatabaseTest {};

// Gives value1|userName|text7 for each contact in list order. An empty text still leaves its bar,
// so contact 1 without texts is "1||".
std::vector<std::string> names(const std::list<stContact>& contacts) {
    std::vector<std::string> out;
    for (const stContact& c : contacts)
        out.push_back(std::to_string(c.value1) + "|" + utf8(c.userName) + "|" + utf8(c.text7));
    return out;
}

// The generated id comes first, so an expected string can only be built after the id has been read
// from the table.
std::vector<std::string> names(const std::list<stAccessory>& accessories) {
    std::vector<std::string> out;
    for (const stAccessory& a : accessories)
        out.push_back(std::to_string(a.accessoryId) + "|" + utf8(a.text5) + "|" + utf8(a.text7) + "|" +
                      std::to_string(a.value6));
    return out;
}

// The contact lists of the notice, each (owner, role) in the order asked.
std::vector<std::vector<std::string>> readLists(uint32_t notice,
                                                const std::vector<std::pair<uint32_t, uint32_t>>& asked) {
    // Each pair reads into a list of its own, because the reader appends and would otherwise mix
    // the answers. The check is an EXPECT since an ASSERT cannot be used in a function that
    // returns a value.
    std::vector<std::vector<std::string>> lists;
    for (const auto& [owner, role] : asked) {
        std::list<stContact> read;
        EXPECT_EQ(GetContact(read, notice, owner, role), 1);
        lists.push_back(names(read));
    }
    return lists;
}

TEST_F(ContactStorageTest, ContactsRoundTripInListOrderWithTheirColumns) {
    // Three different numbers, so that a swap of notice, owner and role would show in the dumped
    // row "5|40|8|...".
    const uint32_t notice = 5, owner = 40, role = kTaskRole8;
    // The value1 order 3, 1, 2 is neither rising nor falling, so a reader that sorted by it would
    // fail.
    std::list<stContact> written{ztest::contact(3, u"wang.li"), ztest::contact(1, u""), ztest::contact(2, u"张伟")};
    written.front().text7 = u"never stored";

    ASSERT_EQ(AddContactEx(written, notice, owner, role), 1);
    EXPECT_THAT(ztest::contactRows(), ElementsAre("5|40|8|3|wang.li|", "5|40|8|1||", "5|40|8|2|张伟|"));

    std::list<stContact> read;
    ASSERT_EQ(GetContact(read, notice, owner, role), 1);
    EXPECT_THAT(names(read), ElementsAre("3|wang.li|", "1||", "2|张伟|"));
}

TEST_F(ContactStorageTest, ContactReaderLoadsColumn7AsTheDatabaseHoldsIt) {
    // The row is put in directly because AddContactEx leaves this text column empty; only so can
    // the reader be seen to load it.
    ztest::addContactRow(5, 5, 2, 11, u"li.na", u"Li Na, planning");
    std::list<stContact> read;
    ASSERT_EQ(GetContact(read, 5, 5, 2), 1);
    EXPECT_THAT(names(read), ElementsAre("11|li.na|Li Na, planning"));
}

TEST_F(ContactStorageTest, AccessoriesKeepValue6InBothColumnsAndLoadTheirGeneratedId) {
    std::list<stAccessory> written{ztest::accessory(u"agenda.pdf", u"/files/agenda.pdf", 7),
                                   ztest::accessory(u"纪要.docx", u"", 0)};
    ASSERT_EQ(AddAccessoryEx(written, 5, 5, kSummaryAccessory), 1);
    // A dumped row is notice|owner|code|text5|value6|text7|value6, hence the 7 on both sides of
    // the path.
    EXPECT_THAT(ztest::accessoryRows(), ElementsAre("5|5|1|agenda.pdf|7|/files/agenda.pdf|7", "5|5|1|纪要.docx|0||0"));
    EXPECT_EQ(written.size(), 2u);

    // The test cannot know the generated ids beforehand. They are dumped in row order, so ids[0]
    // belongs to agenda.pdf.
    std::vector<std::string> ids = ztest::dumpTable({ztest::AccessoryColumn::accessoryId});
    std::list<stAccessory> read;
    ASSERT_EQ(GetAccessory(read, 5, 5, kSummaryAccessory), 1);
    EXPECT_THAT(names(read), ElementsAre(ids[0] + "|agenda.pdf|/files/agenda.pdf|7", ids[1] + "|纪要.docx||0"));
}

TEST_F(ContactStorageTest, EmptyListsAddNoRow) {
    EXPECT_EQ(AddContactEx({}, 5, 5, 0), 1);
    EXPECT_EQ(AddAccessoryEx({}, 5, 5, 0), 1);
    // A result of 1 alone would not show that nothing was attempted; the counter proves that no
    // add call was made.
    EXPECT_EQ(fault::count(Call::add, -1), 0);
}

// Rows that differ from the addressed one in exactly one of the three numbers.
TEST_F(ContactStorageTest, ReadersAndErasersTouchOnlyTheAddressedRows) {
    for (uint32_t v = 1; v <= 4; ++v) {
        // Gives (5,5,0), (6,5,0), (5,9,0) and (5,5,1) for v = 1 to 4. As v is also stored as the
        // value, each row found later tells which one it is.
        uint32_t notice = v == 2 ? 6 : 5, owner = v == 3 ? 9 : 5, code = v == 4 ? 1 : 0;
        ztest::addContactRow(notice, owner, code, v, u"person");
        ztest::addAccessoryRow(notice, owner, code, u"file", v);
    }
    std::list<stContact> contacts;
    std::list<stAccessory> accessories;
    ASSERT_EQ(GetContact(contacts, 5, 5, 0), 1);
    ASSERT_EQ(GetAccessory(accessories, 5, 5, 0), 1);
    // The sizes are asserted first because front() on an empty list is undefined.
    ASSERT_EQ(contacts.size(), 1u);
    ASSERT_EQ(accessories.size(), 1u);
    EXPECT_EQ(contacts.front().value1, 1u);
    // The directly added row holds 1 in its first value6 column and 0 in its last, so a 1 here
    // means the reader uses the first.
    EXPECT_EQ(accessories.front().value6, 1u);

    ASSERT_EQ(DeleteContactEx(5, 5, 0), 1);
    ASSERT_EQ(DeleteAccessoryEx(5, 5, 0), 1);
    EXPECT_THAT(ztest::contactRows(), ElementsAre("6|5|0|2|person|", "5|9|0|3|person|", "5|5|1|4|person|"));
    EXPECT_THAT(ztest::accessoryRows(), ElementsAre("6|5|0|file|2||0", "5|9|0|file|3||0", "5|5|1|file|4||0"));
}

TEST_F(ContactStorageTest, ReadersAppendAndLeaveOutAloneForOwnersWithoutRows) {
    ztest::addContactRow(5, 5, 3, 1, u"a");
    ztest::addAccessoryRow(5, 5, 0, u"f", 1);
    std::list<stContact> contacts{ztest::contact(99, u"kept")};
    std::list<stAccessory> accessories{ztest::accessory(u"kept", u"", 99)};

    // Owner 7 has no rows. That counts as success, and what the caller's list already held must
    // stay.
    EXPECT_EQ(GetContact(contacts, 5, 7, 3), 1);
    EXPECT_EQ(GetAccessory(accessories, 5, 7, 0), 1);
    EXPECT_THAT(names(contacts), ElementsAre("99|kept|"));
    EXPECT_EQ(accessories.size(), 1u);

    // Reading twice must append twice: one kept element plus one row per pass makes three.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(GetContact(contacts, 5, 5, 3), 1);
        EXPECT_EQ(GetAccessory(accessories, 5, 5, 0), 1);
    }
    EXPECT_THAT(names(contacts), ElementsAre("99|kept|", "1|a|", "1|a|"));
    EXPECT_EQ(accessories.size(), 3u);
}

// Three contact rows and three accessory rows of summary 5 are stored; each case makes one call
// of the operation fail.
struct FailureCase {
    const char* name;
    Call call;
    // 2 is the contact table and 3 the accessory table; the choice of the expected rows below
    // depends on it.
    int table;
    // Counted from 1, starting when the fault is set, so the adds that prepare the tables do not
    // count.
    int nth;
    std::function<int(std::list<stContact>&, std::list<stAccessory>&)> run;
    // Compared as a whole, so blanks and the function name in it must match the logged text
    // exactly.
    const char* message;
    size_t appended;      // elements the reader left in its list
    const char* keptRow;  // the row a failed add keeps beside the stored ones, if any
};

TEST_F(ContactStorageTest, FailingComponentCallsAreLoggedAndReported) {
    const std::list<stContact> threeContacts{ztest::contact(1, u"a"), ztest::contact(2, u"b"), ztest::contact(3, u"c")};
    const std::list<stAccessory> threeAccessories{ztest::accessory(u"x", u"", 1), ztest::accessory(u"y", u"", 2),
                                                  ztest::accessory(u"z", u"", 3)};
    // A contact loads three values and an accessory four, so value reads 4 and 5 are the first of
    // the second row, with one element already appended. The failing adds write under notice 8,
    // apart from the stored rows, and leave their first row in place: nothing is rolled back.
    const FailureCase cases[] = {
        {"contact add, second of three", Call::add, 2, 2,
         [&](auto&, auto&) { return AddContactEx(threeContacts, 8, 8, 6); }, "AddContactEx add Abend", 0, "8|8|6|1|a|"},
        {"contact erase", Call::erase, 2, 1, [](auto&, auto&) { return DeleteContactEx(5, 5, 6); },
         "AddContactEx erase Abend", 0, nullptr},
        {"contact get", Call::get, 2, 1, [](auto& c, auto&) { return GetContact(c, 5, 5, 6); }, "GetContact get Abend",
         0, nullptr},
        {"contact value read, second row", Call::readValue, 2, 4, [](auto& c, auto&) { return GetContact(c, 5, 5, 6); },
         "GetContact Abend", 1, nullptr},
        {"accessory add, second of three", Call::add, 3, 2,
         [&](auto&, auto&) { return AddAccessoryEx(threeAccessories, 8, 8, 1); }, "AddAccessoryEx add Abend", 0,
         "8|8|1|x|1||1"},
        {"accessory erase", Call::erase, 3, 1, [](auto&, auto&) { return DeleteAccessoryEx(5, 5, 1); },
         " DeleteAccessoryExerase Abend", 0, nullptr},
        {"accessory get", Call::get, 3, 1, [](auto&, auto& a) { return GetAccessory(a, 5, 5, 1); },
         "GetAccessory get Abend", 0, nullptr},
        {"accessory value read, second row", Call::readValue, 3, 5,
         [](auto&, auto& a) { return GetAccessory(a, 5, 5, 1); }, "GetAccessory Abend", 1, nullptr},
    };
    ASSERT_EQ(AddContactEx(threeContacts, 5, 5, 6), 1);
    ASSERT_EQ(AddAccessoryEx(threeAccessories, 5, 5, 1), 1);
    const auto contactsBefore = ztest::contactRows();
    const auto accessoriesBefore = ztest::accessoryRows();

    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault strikes once, so the clean-up deletes at the end of the case run normally.
        ztest::failOnce(c.call, c.table, c.nth);
        ztest::LogWatch log;
        std::list<stContact> contacts;
        std::list<stAccessory> accessories;

        EXPECT_EQ(c.run(contacts, accessories), 0);

        EXPECT_THAT(log.messages(), ElementsAre(c.message));
        // A case fills at most one of the two lists, so the sum is enough.
        EXPECT_EQ(contacts.size() + accessories.size(), c.appended);
        auto contactsExpected = contactsBefore;
        auto accessoriesExpected = accessoriesBefore;
        // The kept row was added last and therefore stands at the end of the dump. In the other
        // cases both tables must be unchanged, also after a failed erase.
        if (c.keptRow) (c.table == 2 ? contactsExpected : accessoriesExpected).push_back(c.keptRow);
        EXPECT_EQ(ztest::contactRows(), contactsExpected);
        EXPECT_EQ(ztest::accessoryRows(), accessoriesExpected);
        // Removes the row a failed add kept, so the next case starts from the same tables. Where
        // there is none, deleting still answers 1.
        ASSERT_EQ(DeleteContactEx(8, 8, 6), 1);
        ASSERT_EQ(DeleteAccessoryEx(8, 8, 1), 1);
    }
}

TEST_F(ContactStorageTest, WithoutAnOpenDataBankEveryOperationFails) {
    ASSERT_EQ(CloseDB(), 0);
    ztest::LogWatch log;
    std::list<stContact> contacts;
    std::list<stAccessory> accessories;
    EXPECT_EQ(AddContactEx({ztest::contact(1, u"a")}, 5, 5, 0), 0);
    EXPECT_EQ(DeleteContactEx(5, 5, 0), 0);
    EXPECT_EQ(GetContact(contacts, 5, 5, 0), 0);
    EXPECT_EQ(AddAccessoryEx({ztest::accessory(u"x", u"", 1)}, 5, 5, 0), 0);
    EXPECT_EQ(DeleteAccessoryEx(5, 5, 0), 0);
    EXPECT_EQ(GetAccessory(accessories, 5, 5, 0), 0);
    // One message per operation, in call order.
    EXPECT_THAT(log.messages(),
                ElementsAre("AddContactEx add Abend", "AddContactEx erase Abend", "GetContact get Abend",
                            "AddAccessoryEx add Abend", " DeleteAccessoryExerase Abend", "GetAccessory get Abend"));
    EXPECT_THAT(contacts, IsEmpty());
    EXPECT_THAT(accessories, IsEmpty());
    // The tables can only be dumped with the bank open again; this shows that the refused add left
    // nothing behind.
    ASSERT_EQ(OpenDB(), 0);
    EXPECT_THAT(ztest::contactRows(), IsEmpty());
}

}  // namespace

// A whole notice's readers ask for its lists in order, and the decoded notice answers the next
// from where the last ended; lists asked in any other order, again, or empty must still be the
// rows the get gives, counted as its calls count.
TEST_F(ContactStorageTest, ListsReadInATransactionInAnyOrderAreThoseTheGetGives) {
    // Also used as an owner number, for the notice's own lists. Each of the three owners gets two
    // rows in each of the roles 0 to 3.
    const uint32_t notice = 5;
    // Interleaved, so that no list's rows lie together in the table.
    for (int i = 0; i < 12; ++i)
        for (uint32_t owner : {notice, 40u, 41u})
            if ((i + owner) % 3 != 0)
                ztest::addContactRow(notice, owner, static_cast<uint32_t>(i % 4),
                                     static_cast<uint32_t>(100 * owner + static_cast<uint32_t>(i)), u"c");
    // (owner, role) in the order asked: descending, a list asked twice, lists with no row.
    const std::vector<std::pair<uint32_t, uint32_t>> asked{{41, 3},     {41, 1}, {40, 2}, {40, 2},     {notice, 3},
                                                           {notice, 0}, {42, 0}, {41, 0}, {notice, 9}, {40, 3},
                                                           {notice, 1}, {40, 0}, {40, 1}, {notice, 2}};
    auto readAll = [&] { return readLists(notice, asked); };
    auto counts = [] {
        std::vector<int> out;
        for (Call call : {Call::get, Call::moveNext, Call::readValue}) out.push_back(db::fault::count(call, 2));
        return out;
    };
    // Drops the calls counted while the rows were added; the second reset below does the same for
    // the first reading, so both counts cover one readAll each.
    db::fault::reset();
    const auto byGets = readAll();  // no transaction: every list by its get
    const auto getCounts = counts();
    // Index 2 asks for owner 40, role 2, which i = 2, 6 and 10 could fill; 2 + 40 is divisible by
    // 3 and was skipped, leaving 4006 and 4010.
    EXPECT_EQ(byGets[2], (std::vector<std::string>{"4006|c|", "4010|c|"}));

    ASSERT_EQ(bank()->begin(), 0);
    db::fault::reset();
    // The engine's counter is not reset, so the queries of this reading are taken as a difference.
    const long long before = tessik_detail::test::engineQueries(bank());
    const auto served = readAll();
    const long long queries = tessik_detail::test::engineQueries(bank()) - before;
    const auto servedCounts = counts();
    ASSERT_EQ(bank()->commit(), 0);
    EXPECT_EQ(served, byGets);
    // The component calls must count the same although fewer engine queries run, at most 4 for the
    // 14 lists asked.
    EXPECT_EQ(servedCounts, getCounts);
    EXPECT_LE(queries, 4) << "the lists were not answered from the decoded notice";
}

// A display decodes only what it shows (the notice's own contacts of roles 0 to 4); a reader
// that asks for more in the same transaction, a task's contacts or another role, must get the
// rows the get gives, not the display's part.
TEST_F(ContactStorageTest, AfterADisplayInATransactionEveryListIsTheGetsList) {
    const uint32_t notice = ztest::addNoticeRow(u"shown");
    const uint32_t task = 70;
    for (uint32_t role : {0u, 2u, 6u}) ztest::addContactRow(notice, notice, role, role, u"own");
    // Role 2 exists under both owners, with value 2 for the notice and 12 for the task, so a list
    // served for the wrong owner shows.
    for (uint32_t role : {7u, 2u}) ztest::addContactRow(notice, task, role, 10 + role, u"task's");
    const std::vector<std::pair<uint32_t, uint32_t>> asked{{notice, 2}, {task, 7}, {notice, 6}, {task, 2}, {notice, 0}};
    auto readAll = [&] { return readLists(notice, asked); };
    // Read before the transaction begins, as the reference for the lists read after the display.
    const auto byGets = readAll();
    EXPECT_EQ(byGets[1], (std::vector<std::string>{"17|task's|"}));

    ASSERT_EQ(bank()->begin(), 0);
    stNotice* shown = nullptr;
    // Must come before the reads and in the same transaction, or they would not meet what the
    // display decoded.
    ASSERT_EQ(GetDisplayNotice(notice, &shown, 0), 1);
    const auto afterDisplay = readAll();
    ASSERT_EQ(bank()->commit(), 0);
    EXPECT_EQ(afterDisplay, byGets);
}
