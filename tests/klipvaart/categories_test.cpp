// The category list: fetched when the host asks for the community data
// block, copied into the block's table and kept as a map.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/LoopbackServer.h"
#include "tests/klipvaart/KlipvaartFixture.h"

namespace kxtest {
namespace {

// Pairs the ids and titles expected from the server that Start() runs; a refresh must bring back
// exactly these, in this order. GetCommunityData asks for the version, logs in, gets the list and
// logs out, and the list then lands in two places: the block's fixed table, read here through
// TableOf, and the map behind Categories(). The tests call Remember before refreshing, so that the
// login needs no dialog. HandWrittenListTest swaps the server for a handler inside the test, to
// send entries of its own.
const std::vector<std::pair<std::int32_t, std::string>> kDefaultList = {
    {1, "Animatie & film"},  {2, "Auto's en voertuigen"}, {3, "Muziek"},
    {4, "Huisdieren en dieren"}, {5, "Sport"},            {6, "Reizen & evenementen"},
    {7, "Games"},            {8, "Mensen en blogs"},      {9, "Komedie"},
    {10, "Amusement"},       {11, "Nieuws en politiek"},  {12, "Caf\xC3\xA9, cultuur en onderwijs"},
};

std::vector<std::pair<std::int32_t, std::string>> TableOf(const CommunityData& block) {
    std::vector<std::pair<std::int32_t, std::string>> table;
    for (const CategoryEntry& entry : block.categories) {
        // An entry counts as unused only when both title and id are empty. A category whose id
        // came out as 0 but has a title is kept, and a gap does not end the walk, so leftovers
        // behind it would show up too.
        if (entry.title[0] == 0 && entry.id == 0) continue;
        table.emplace_back(entry.id, port::FromFixed(entry.title, kCategoryTitleUnits));
    }
    return table;
}

class CategoriesTest : public KlipvaartFixture {
protected:
    // The host's call: the data block, refreshed.
    CommunityData Refresh(HRESULT expected = S_OK) {
        CommunityData block{};
        // The caller has to fill in the size; a block with size 0 is refused with E_INVALIDARG.
        block.size = sizeof block;
        // The call is expected to return S_OK even when fetching the list fails, so tests of
        // failures look at the table, the requests and the boxes instead.
        EXPECT_EQ(community->GetCommunityData(3, &block), expected);
        return block;
    }
};

TEST_F(CategoriesTest, TheServicesCategoriesGoIntoTheBlockAndTheMap) {
    Start();
    TestKlipvaart& c = Community();
    c.Remember(kUser, kPassword);
    CommunityData block = Refresh();
    EXPECT_EQ(TableOf(block), kDefaultList);
    EXPECT_EQ(c.Categories().size(), 12u);
    EXPECT_EQ(c.Categories().at(12), "Caf\xC3\xA9, cultuur en onderwijs");
    EXPECT_EQ(U8(block.displayName), "Klipvaart") << "the rest of the block as before";
    EXPECT_EQ(Actions(), (std::vector<std::string>{"version", "login", "categories.list", "logout"}));

    // The log is emptied so that the second refresh is judged alone. It logs in and out again,
    // since the session of the first one was closed, but the version is kept in the object.
    ClearRequestLog();
    Refresh();
    EXPECT_EQ(Actions(), (std::vector<std::string>{"login", "categories.list", "logout"}))
        << "the version is known by now";
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(CategoriesTest, OnlyAServiceVersionNotBelowTheOwnOneIsAskedForCategories) {
    const struct {
        const char* version;
        bool fetched;
    } rows[] = {{"0.2", false}, {"0.3", true}, {"1.0", true}, {"0.29", false}, {"1.0beta", true}, {"new", false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.version);
        // Each row gets a server with its own version, so the old one is stopped and its data
        // removed before the next Start. Community() is called again as well: a kept version from
        // the row before would skip the "version" request that the row expects.
        server.reset();
        std::filesystem::remove_all(home.Sub("data"));
        Start({"--api-version", r.version});
        host.answerDialog = true;
        host.dialogs.clear();
        TestKlipvaart& c = Community();
        c.Remember(kUser, kPassword);
        CommunityData block = Refresh();
        EXPECT_EQ(TableOf(block).size(), r.fetched ? 12u : 0u);
        const std::vector<std::string> fetched = {"version", "login", "categories.list", "logout"};
        EXPECT_EQ(Actions(), r.fetched ? fetched : std::vector<std::string>(1, "version"));
        EXPECT_TRUE(host.dialogs.empty());
    }
}

TEST_F(CategoriesTest, FlagTwoSendsNothingAtAll) {
    Start();
    TestKlipvaart& c = Community(KX_COMMUNITY_NO_CATEGORIES);
    c.Remember(kUser, kPassword);
    // A marker put into the object's own data. It must come out in the block, which shows that the
    // table is still copied when no list is fetched.
    c.MutableData().categories[0].id = 77;
    CommunityData block = Refresh();
    EXPECT_EQ(block.categories[0].id, 77) << "the table as it was";
    // Skipping the fetch because of the flag counts as success, not as failure.
    EXPECT_TRUE(c.FetchCategories(host.Unknown()));
    EXPECT_TRUE(Actions().empty());
}

TEST_F(CategoriesTest, AFailedRefreshKeepsTheEarlierList) {
    Start();
    host.answerDialog = true;
    TestKlipvaart& c = Community();
    c.Remember(kUser, kPassword);
    // Fills the table and the map and makes the version known. That is why no row below lists a
    // "version" request.
    Refresh();
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> actions;
        std::size_t boxesShown;
    } rows[] = {
        {"list refused", [&] { Fault("categories.list", "reject=busy&times=1"); },
         {"login", "categories.list", "logout"}, 1},
        {"list not XML", [&] { Fault("categories.list", "body=notxml&times=1"); },
         {"login", "categories.list", "logout"}, 0},
        {"list answered with a server error", [&] { Fault("categories.list", "status=500&times=1"); },
         {"login", "categories.list", "logout"}, 0},
        {"login declined", [&] { c.Remember("", ""); }, {}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ClearRequestLog();
        boxes.Clear();
        r.arrange();
        CommunityData block = Refresh();
        // Both copies must survive: the table and the map are replaced only after a list has
        // arrived.
        EXPECT_EQ(TableOf(block), kDefaultList);
        EXPECT_EQ(c.Categories().size(), 12u);
        EXPECT_EQ(Actions(), r.actions);
        EXPECT_EQ(boxes.Boxes().size(), r.boxesShown);
    }
    // Counted over the whole loop: the three rows before it log in with remembered credentials. In
    // the last one the host has no queued answer, which counts as a cancelled dialog.
    EXPECT_EQ(host.dialogs.size(), 1u) << "the declined login asked once";
}

TEST_F(CategoriesTest, RefusedCallsAndNoHostRefreshNothing) {
    Start();
    TestKlipvaart& c = Community();
    c.Remember(kUser, kPassword);
    CommunityData block{};
    block.size = sizeof block;
    // The block is valid here, so the refusal is due to the first argument alone; the other calls
    // in this file pass 3.
    EXPECT_EQ(c.GetCommunityData(4, &block), E_INVALIDARG);
    block.size = 0;
    EXPECT_EQ(c.GetCommunityData(3, &block), E_INVALIDARG);
    EXPECT_EQ(c.GetCommunityData(3, nullptr), E_INVALIDARG);
    EXPECT_FALSE(c.FetchCategories(nullptr));
    // The server runs and credentials are remembered, so a request would have been possible. An
    // empty log shows that the refusals come before anything is sent.
    EXPECT_TRUE(Actions().empty());
}

// A service whose list is written by the test: odd entries the real
// service never sends.
class HandWrittenListTest : public CategoriesTest {
protected:
    void Serve(const std::string& categories) {
        list_ = categories;
        // The handler reads list_ on each request, so a test can assign a new list between two
        // refreshes without calling Serve again.
        loopback_ = std::make_unique<LoopbackServer>([this](httplib::Server& s) {
            s.Get("/api/endpoint", [this](const httplib::Request& rq, httplib::Response& rs) {
                const std::string method = rq.get_param_value("method");
                // The version must be 0.3 or more, or the list would never be asked for. Each
                // answer repeats the requested method, because CheckReply turns down an answer to
                // another action.
                const std::string result = method == "version" ? "0.3" : method == "login" ? "S-1" : "bye";
                rs.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rsp stat=\"ok\"><method>" + method +
                                   "</method><result>" + result + "</result>" +
                                   (method == "categories.list" ? "<categories>" + list_ + "</categories>" : "") +
                                   "</rsp>",
                               "text/xml");
            });
        });
        // Trailing slashes are cut off so that a path added to the host does not start with two.
        // Both tests call Serve before Community().
        webHost = loopback_->Url("");
        while (!webHost.empty() && webHost.back() == '/') webHost.pop_back();
    }
    std::string list_;
    // Declared after list_ and therefore destroyed before it, so the string outlives the server
    // object whose handler reads it.
    std::unique_ptr<LoopbackServer> loopback_;
};

TEST_F(HandWrittenListTest, EntriesWithoutTitleOrIdAreSkippedAndTitlesTrimmed) {
    Serve("<category id=\"1\">One</category>"
          "<category id=\"2\"></category>"
          "<category>No id</category>"
          "<category id=\"\">Empty id</category>"
          "<category id=\"3\">\n   Spaced\t \r\n</category>"
          "<category id=\"12a\">Twelve</category>"
          "<category id=\"5\">First five</category>"
          "<category id=\"5\">Second five</category>"
          "<category id=\"-4\">Negative</category>"
          "<category id=\"x\">Not a number</category>");
    TestKlipvaart& c = Community();
    c.Remember(kUser, kPassword);
    CommunityData block = Refresh();
    // Ids are read like a leading number: "12a" gives 12, and "x" gives 0 but is kept for its
    // title. A missing or empty id drops the entry instead. Both entries with id 5 stay in the
    // table in the order sent.
    const std::vector<std::pair<std::int32_t, std::string>> expected = {
        {1, "One"}, {3, "Spaced"}, {12, "Twelve"}, {5, "First five"}, {5, "Second five"}, {-4, "Negative"},
        {0, "Not a number"}};
    EXPECT_EQ(TableOf(block), expected);
    EXPECT_EQ(c.Categories().at(5), "Second five");
    // The map's key is unsigned, so -4 is found under 4294967292.
    EXPECT_EQ(c.Categories().at(static_cast<std::uint32_t>(-4)), "Negative");
    // One fewer than the table's seven entries, because the second title for id 5 replaced the
    // first in the map.
    EXPECT_EQ(c.Categories().size(), 6u);
}

TEST_F(HandWrittenListTest, AtMostAHundredAreStoredAndAShorterListClearsTheRest) {
    std::string many;
    for (int i = 1; i <= 150; ++i) {
        if (i == 10) many += "<category id=\"999\"></category>";  // skipped, takes no entry
        many += "<category id=\"" + std::to_string(i) + "\">Cat " + std::to_string(i) + "</category>";
    }
    Serve(many);
    TestKlipvaart& c = Community();
    c.Remember(kUser, kPassword);
    CommunityData block = Refresh();
    auto table = TableOf(block);
    ASSERT_EQ(table.size(), 100u);
    EXPECT_EQ(table.front(), (std::pair<std::int32_t, std::string>{1, "Cat 1"}));
    // The entry without a title came before "Cat 10". Had it used up a place, the hundredth entry
    // would be "Cat 99". Categories 101 to 150 are dropped, from the map as well.
    EXPECT_EQ(table.back(), (std::pair<std::int32_t, std::string>{100, "Cat 100"}));
    EXPECT_EQ(c.Categories().size(), 100u);

    list_ = "<category id=\"7\">Only one</category>";
    block = Refresh();
    // The 99 other places must be cleared; otherwise TableOf would still find the old titles from
    // the second entry on.
    EXPECT_EQ(TableOf(block), (std::vector<std::pair<std::int32_t, std::string>>{{7, "Only one"}}));
    EXPECT_EQ(c.Categories().size(), 1u);

    std::string longTitle(300, 'x');
    list_ = "<category id=\"8\">" + longTitle + "</category>";
    block = Refresh();
    EXPECT_EQ(TableOf(block)[0].second, std::string(255, 'x')) << "cut to the field";
    // Only the fixed field shortens the title; the map keeps all 300 characters.
    EXPECT_EQ(c.Categories().at(8), longTitle);
}

}  // namespace
}  // namespace kxtest
