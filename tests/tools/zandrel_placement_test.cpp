// Users placed over two databases on two clusters by a placement file: each user's bank lies
// where the file places that user, a user moved with migrate is found where the file then puts
// them, and migrate --all goes over every database the file names, each user once.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/own_server.h"
#include "support/psql.h"
#include "zandrel_run.h"

namespace {

using namespace ztool;

class PlacementTest : public ToolTest {
protected:
    void SetUp() override {
        if (!ztest::onServer() || !other_.available()) GTEST_SKIP() << "two clusters: " << other_.whyNot();
        ASSERT_TRUE(other_.start()) << other_.log();
        a_ = std::getenv("TESSIK_DATABASE_URL");
        b_ = other_.url();
    }
    // The placement file with these lines, as an administrator keeps it (mode 0644).
    std::string place(const std::string& lines) {
        std::string path = file("placement", "# users and their databases\n" + lines);
        ::chmod(path.c_str(), 0644);
        return "placement:" + path;
    }
    Outcome as(uint32_t user, const std::string& placement, const std::vector<std::string>& arguments) const {
        std::vector<std::string> all{"--database", placement};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runAs(user, userName, all);
    }
    // The user's notices in that database, as the server holds them; "none" without a bank.
    static std::string noticesIn(const std::string& url, uint32_t user) {
        const std::string schema = "tessik_user_" + std::to_string(user);
        auto answer = [&](const std::string& sql) {
            std::string out = ztest::psqlOn(url, sql).out;
            while (!out.empty() && out.back() == '\n') out.pop_back();
            return out;
        };
        if (answer("SELECT to_regnamespace('" + schema + "') IS NULL") == "t") return "none";
        return answer("SELECT string_agg(title,',' ORDER BY notice_id) FROM " + schema + ".notices");
    }

    ztest::OwnServer other_;
    std::string a_, b_;
};

TEST_F(PlacementTest, EachUserLiesWhereTheFilePlacesThemAlsoAfterAMove) {
    const std::string rule = place("1-99 " + a_ + "\n100-199 " + b_ + "\n");
    ASSERT_EQ(as(7, rule, {"new", "tomorrow", "10:00", "11:00", "Planning"}).exitCode, 0);
    ASSERT_EQ(as(150, rule, {"new", "tomorrow", "10:00", "11:00", "Budget"}).exitCode, 0);
    EXPECT_EQ(noticesIn(a_, 7), "Planning");
    EXPECT_EQ(noticesIn(b_, 7), "none");
    EXPECT_EQ(noticesIn(b_, 150), "Budget");
    EXPECT_EQ(noticesIn(a_, 150), "none");

    // User 7 moved to the other cluster, and placed there by a line before the range.
    Outcome moved = as(7, rule, {"migrate", "--to", b_});
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    const std::string after = place("7 " + b_ + "\n1-99 " + a_ + "\n100-199 " + b_ + "\n");
    ASSERT_EQ(as(7, after, {"new", "tomorrow", "12:00", "13:00", "Review"}).exitCode, 0);
    EXPECT_EQ(noticesIn(b_, 7), "Planning,Review");
    EXPECT_EQ(noticesIn(a_, 7), "Planning") << "the copy left behind is not written";
    Outcome listed = as(7, after, {"list", "--week"});
    EXPECT_NE(listed.out.find("Review"), std::string::npos) << listed.out << listed.err;

    // Every database of the rule listed, each user where the rule places them, once.
    Outcome all = as(7, after, {"--all", "migrate", "--to-data", scratchDir() + "/files"});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_NE(all.out.find("user 7: copied, 2 notices"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("user 150: copied, 1 notices"), std::string::npos) << all.out;
    EXPECT_EQ(all.out.find("user 7:"), all.out.rfind("user 7:")) << all.out;
}

TEST_F(PlacementTest, APlacementThatCannotBeTakenIsRefusedInWords) {
    struct Case {
        const char* name;
        std::string lines;
        mode_t mode;
        uint32_t user;
        std::string said;
    };
    const Case cases[] = {
        {"a user placed nowhere", "1-99 " + a_ + "\n", 0644, 500, "places user 500 in no database"},
        {"a file others may write", "1-99 " + a_ + "\n", 0666, 7, "may be written by group or others"},
        {"a line without a url", "1-99\n", 0644, 7, "line 2 of the placement file"},
        {"a range backwards", "99-1 " + a_ + "\n", 0644, 7, "line 2 of the placement file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string rule = place(c.lines);
        ::chmod(rule.substr(std::string("placement:").size()).c_str(), c.mode);
        Outcome o = as(c.user, rule, {"new", "tomorrow", "10:00", "11:00", "Planning"});
        EXPECT_NE(o.exitCode, 0);
        EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
        EXPECT_EQ(noticesIn(a_, c.user), "none") << "nothing written anywhere";
    }
}

}  // namespace
