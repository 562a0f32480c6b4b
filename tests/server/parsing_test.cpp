// The emulator's text parsers on their own: fault texts and the masking of
// secrets in logged queries.
#include <gtest/gtest.h>

#include "server/Faults.h"
#include "server/RequestLog.h"
#include "server/ServerError.h"

namespace kvserver {
namespace {

// Calls the parsers and the fault table directly, with no server process or network. A fault text
// becomes a Fault, which the table keeps per action and hands out through Take, counting its uses.
// Texts that break a rule end in a ServerError instead of a half-filled fault. Masking is a
// separate matter: it takes a raw query and returns it with the password values replaced.
TEST(FaultTextTest, ParsesKeysAndDecodesValues) {
    Fault f = ParseFault("upload:status=503&body=html&reject=Kom%20later%26terug&delay=250&times=3");
    EXPECT_EQ("upload", f.action);
    EXPECT_EQ(503, f.status);
    EXPECT_EQ("html", f.body);
    // The reject text is optional, so it has to be known to be there before it is read. %26 turns
    // into & only after the text was split at &, which keeps "Kom later&terug" in one piece.
    ASSERT_TRUE(f.reject);
    EXPECT_EQ("Kom later&terug", *f.reject);
    EXPECT_EQ(250, f.delayMs);
    EXPECT_EQ(3, f.times);
    EXPECT_TRUE(f.ReplacesAnswer());

    Fault delivery = ParseFault("version:size=4096&close-reply=100");
    EXPECT_FALSE(delivery.ReplacesAnswer()) << "size and close-reply shape the normal answer";
    EXPECT_EQ(4096, delivery.size);
    EXPECT_EQ(100, delivery.closeReplyAfter);

    Fault redirect = ParseFault("login:redirect=303&location=none&to=/api/redirected");
    EXPECT_EQ(303, redirect.redirect);
    EXPECT_EQ("none", redirect.location);
}

TEST(FaultTextTest, RefusesBadTexts) {
    const char* rows[] = {
        "upload",                          // no keys
        "upload:",                         // no keys
        "upload:status",                   // key without value
        "upload:status=5xx",               // not a number
        "upload:status=600",               // out of range
        "upload:redirect=302&status=500",  // redirect and status together
        "upload:location=header",          // unknown location kind
        "download:status=500",             // unknown action
        "upload:times=2",                  // nothing but a count
    };
    for (const char* text : rows) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ParseFault(text), ServerError);
    }
}

TEST(FaultTableTest, TakeCountsUsesAndPrefersTheActionsOwnFault) {
    FaultTable table;
    table.Set(ParseFault("*:reject=all"));
    table.Set(ParseFault("login:reject=first&times=1"));
    // The login fault may be used once, so the first Take uses it up and the second falls back to
    // the star fault.
    EXPECT_EQ("first", *table.Take("login")->reject);
    EXPECT_EQ("all", *table.Take("login")->reject) << "the used-up fault is gone";
    table.Set(ParseFault("version:status=500"));
    table.Set(ParseFault("version:status=502"));
    EXPECT_EQ(502, table.Take("version")->status) << "setting again replaces";
    table.Clear("");
    // The star fault would have matched version as well, so getting nothing shows that both are
    // gone.
    EXPECT_FALSE(table.Take("version"));
}

// A name counts as password when it matches as a whole, after decoding and without regard to case.
// "pass%77ord" is therefore masked, as %77 is "w", but "mypassword" is not. Everything except the
// value stays as written, even the empty piece in "a&&b".
TEST(MaskQueryTest, MasksEveryPasswordValue) {
    struct Row {
        const char* query;
        const char* masked;
    } rows[] = {
        {"method=login&username=a&password=secret", "method=login&username=a&password=***"},
        {"PASSWORD=x&password=y", "PASSWORD=***&password=***"},
        {"pass%77ord=x", "pass%77ord=***"},
        {"password=", "password=***"},
        {"passwords=x&mypassword=y", "passwords=x&mypassword=y"},
        {"method=version", "method=version"},
        {"", ""},
        {"a&&b", "a&&b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.query);
        EXPECT_EQ(row.masked, MaskQuery(row.query));
    }
}

}  // namespace
}  // namespace kvserver
