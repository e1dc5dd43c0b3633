#include "waf/injection.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

namespace talora::waf {
namespace {

struct Case {
    std::string text;
    std::string code;  // empty: no rule matches
};

std::string detect(std::string_view text, const PatternList& list) {
    const Status err = Detect{}.Injection(text, list);
    return err ? err->message : "";
}

std::string flagged(const std::string& code) {
    return code.empty() ? "" : "Inyeccion detectada bajo patron " + code;
}

TEST(InjectionTest, SqlValues) {
    const std::vector<Case> cases = {
        {"", ""},
        {"Maria Perez", ""},
        {"O'Brien", "SQLi004"},
        {"Border", "SQLi007"},
        {"ORDER", ""},  // case-sensitive
        {"mydatabase", "SQLi013"},  // "()" is an empty group
        {"database()", "SQLi013"},
        {"x -- y", "SQLi005"},
        {"1=1", "SQLi012"},
        {"informationXsquema", "SQLi014"},  // the dot is a wildcard
        {"information_squema", "SQLi014"},
        {"informationsquema", ""},
        {"sleep(5)", "SQLi002"},
        {"sleep'", "SQLi002"},  // first rule in list order wins
        {"@@CONNECTIONS>0", "SQLi019"},
        {"@@CPU_BUSY=@@CPU_BUSY", "SQLi021"},
        {"USER_ID1=USER_ID1", "SQLi022"},  // parentheses group, match nothing
        {"USER_ID(1)=USER_ID(1)", ""},
        {"5::int=5", "SQLi026"},
        {"5::integer=5", "SQLi027"},
        {"1337=1337", "SQLi038"},
        {"IIFATN2>0,1,0BETWEEN2AND0", "SQLi036"},
        {"group_concat", "SQLi040"},
        {"0x7c,data,0x7C", "SQLi042"},
        {"0x3a", "SQLi043"},
        {"CTXSYSXDRITHSX_SN", "SQLi043"},
        {"getstringval", "SQLi043"},
        {"informationésquema", "SQLi014"},  // one character, two bytes
        {"information\xffsquema", "SQLi014"},  // a raw byte counts as a character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect(c.text, SQLiPatterns()), flagged(c.code)) << c.text;
    }
}

TEST(InjectionTest, RequestUris) {
    const std::vector<Case> cases = {
        {"", ""},
        {"/v1/api/crud:K", ""},
        {"/v1/api/listar?x=../../", "LFIi301"},
        {"/v1/api/dws/ab/x.pdf", "LFIi301"},  // dots are wildcards
        {"/v1/api/dws/a/x.pdf", ""},
        {"/v1/api/\xff\xfe/ab/", "LFIi301"},
        {"/v1/api/fnx?f=%5C..%5C..", "LFIi302"},
        {"/v1/api/x?u=http://evil", "LFIi303"},
        {"/v1/api/x?u=php://filter/resource", "LFIi304"},  // before the shorter php://
        {"/v1/api/x?u=php://input", "LFIi308"},
        {"/v1/api/index.php", "LFIi316"},  // "<?php" makes "<" optional
        {"/v1/api/x?q=system(", ""},  // not a valid expression: never matches
        {"/v1/api/x?q=system(1)", ""},
        {"/v1/api/x?q=/etc/passwd", "LFIi318"},
        {"/v1/api/x?q=%c0%ae%c0%ae/", "LFIi320"},
        {"/v1/api/x?f=a%00.png", "LFIi321"},
        {"/v1/api/x?f=a%252f%252f", "LFIi323"},
        {"/v1/api/x?c=bash -i", "LFIi324"},
        {"/v1/api/x?c=xxd", "LFIi324"},
        {"/v1/api/x?c=XXD", ""},
        {"/V1/API/INDEX.PHP", ""},  // case-sensitive
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detect(c.text, LFIPatterns()), flagged(c.code)) << c.text;
    }
}

TEST(InjectionTest, ListsKeepRulesThatDoNotCompile) {
    // The rule stays in its place and simply never matches.
    const auto& rules = LFIPatterns().rules();
    ASSERT_GT(rules.size(), 13u);
    EXPECT_EQ(rules[13].Code, "LFIi314");
    EXPECT_EQ(rules[13].Expression, "system(");

    const PatternList list({{"A", "(", "x"}, {"B", "b", "x"}});
    EXPECT_EQ(detect("(b", list), flagged("B"));
    EXPECT_EQ(detect("(", list), "");
}

TEST(InjectionTest, EmptyListMatchesNothing) {
    const PatternList list({});
    EXPECT_EQ(detect("anything", list), "");
}

// The one-pass search must name the same rule as testing each expression in
// order would.
std::optional<std::size_t> reference(const std::string& text, const PatternList& list) {
    RE2::Options options;
    options.set_log_errors(false);
    for (std::size_t i = 0; i < list.rules().size(); ++i) {
        RE2 re(list.rules()[i].Expression, options);
        if (re.ok() && RE2::PartialMatch(text, re)) return i;
    }
    return std::nullopt;
}

TEST(InjectionTest, SameAnswerAsRulesInOrder) {
    // Texts glued from pieces of the expressions, so that several rules
    // often match the same text.
    const std::vector<std::string> pieces = {
        "../", "ab/", "%5C", "..", "=http://", "php", "://", "filter", "<?", "system(", "/etc/",
        "passwd", "%00", "%252f", "xxd", "bash -i", "'", "--", "order", "1=1", "database",
        "information", "_squema", "0x3a", "sleep", "@@CPU_BUSY=", "x", "/", "é", "5::int=5"};
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(0, 5);
    for (int n = 0; n < 1000; ++n) {
        std::string text;
        for (int k = count(rng); k > 0; --k) text += pieces[pick(rng)];
        for (const PatternList* list : {&SQLiPatterns(), &LFIPatterns()}) {
            // Only ASCII and well-formed UTF-8 here, so the reference sees the same text.
            EXPECT_EQ(list->first_match(text), reference(text, *list)) << text;
        }
    }
}

}  // namespace
}  // namespace talora::waf
