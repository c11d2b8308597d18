/*
 * Checks how connection URI parameters are declared, read and documented. A small made-up set of
 * rows drives the readers of each kind, the refusal of unknown keys and the table writer, so that
 * these rules are tested apart from real connections. The dovy and kelm declarations are then
 * checked for what they do with an unknown key, and their tables are searched for in the README.
 * Changing a declared row therefore means changing the README with it.
 */
#include "connection/dovy_rconnection.h"
#include "connection/kelm_client_options.h"
#include "connection/kelm_target.h"
#include "connection/uri_parameters.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace tessel;

namespace {

// One row for each kind read below. The numbers 1 and 50 are the range that the messages for tries
// quote, and the '|' in the last text is there for the escaping check at the end.
constexpr uri_parameter probe_rows[] = {
    {"wait", parameter_kind::seconds, "", "a wait"},
    {"tries", parameter_kind::count, "3", "tries", 1, 50},
    {"quick", parameter_kind::boolean, "false", "quick | or not"},
};
const uri_parameter_set probes{"probe_rconnection", probe_rows};

std::string failure_of(const auto& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

// A file that cannot be opened gives an empty string, which the caller must check for.
std::string readme_text()
{
    std::ifstream in(TERVOX_README);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(UriParameters, EachKindIsReadByOneRuleWithOneMessage)
{
    // These indexes follow the order of probe_rows.
    const uri_parameter& wait = probe_rows[0];
    const uri_parameter& tries = probe_rows[1];
    const uri_parameter& quick = probe_rows[2];
    EXPECT_EQ(read_seconds("c", wait, "0.25"), std::chrono::milliseconds(250));
    EXPECT_EQ(read_seconds("c", wait, "5."), std::chrono::seconds(5));
    EXPECT_EQ(read_count("c", tries, "1"), 1u);
    // A leading zero does not mean octal, which would give 40, a value also within the range.
    EXPECT_EQ(read_count("c", tries, "050"), 50u);
    EXPECT_TRUE(read_boolean("c", quick, "true"));
    EXPECT_TRUE(read_boolean("c", quick, "1"));
    EXPECT_FALSE(read_boolean("c", quick, "false"));
    EXPECT_FALSE(read_boolean("c", quick, "0"));

    // 18446744073709551617 is 2^64 + 1, which would wrap to 1 in 64 bits and pass as in range, so
    // overflow has to be noticed while reading. Signs and exponents are refused even where the
    // number meant would fit.
    const struct {
        const uri_parameter& p;
        std::string value, message;
    } refused[] = {
        {wait, "0", "c: the URI parameter wait=0 is not a number of seconds from 0.001 to 31536000"},
        {wait, "1e3", "c: the URI parameter wait=1e3 is not a number of seconds from 0.001 to 31536000"},
        {wait, "", "c: the URI parameter wait= is not a number of seconds from 0.001 to 31536000"},
        {tries, "0", "c: the URI parameter tries=0 is not a number from 1 to 50"},
        {tries, "51", "c: the URI parameter tries=51 is not a number from 1 to 50"},
        {tries, "-1", "c: the URI parameter tries=-1 is not a number from 1 to 50"},
        {tries, "+5", "c: the URI parameter tries=+5 is not a number from 1 to 50"},
        {tries, "18446744073709551617", "c: the URI parameter tries=18446744073709551617 is not a number from 1 to 50"},
        {quick, "yes", "c: the URI parameter quick=yes is not true or false"},
        {quick, "\x01", "c: the URI parameter quick=\\x01 is not true or false"},
    };
    for (const auto& c : refused) {
        // A row has one kind, so one reader runs for it; the value is dropped because only the
        // message counts.
        const std::string message = failure_of([&] {
            if (c.p.kind == parameter_kind::seconds) read_seconds("c", c.p, c.value);
            if (c.p.kind == parameter_kind::count) read_count("c", c.p, c.value);
            if (c.p.kind == parameter_kind::boolean) read_boolean("c", c.p, c.value);
        });
        EXPECT_EQ(message, c.message) << c.value;
    }
}

// The refusal lists the known keys in the order they are declared. A dovy connection refuses when
// it is constructed, whereas parsing a kelm URI keeps the stray key and adds encoding=chunked,
// which the URI did not give.
TEST(UriParameters, AnUnknownKeyIsRefusedByNameWithTheKnownOnes)
{
    EXPECT_EQ(failure_of([] {
                  refuse_unknown_parameters(probes, {{"wait", "1"}, {"wiat", "1"}});
              }),
              "probe_rconnection: unknown URI parameter \"wiat\" (known: wait, tries, quick)");
    EXPECT_EQ(failure_of([] { refuse_unknown_parameters(probes, {{"tries", "2"}}); }), "(no failure)");

    // A misspelt dovy timeout would otherwise be an unbounded wait.
    EXPECT_EQ(failure_of([] { dovy_rconnection{"dovy://0.0.0.0:20001?timout=5"}; }),
              "dovy_rconnection: unknown URI parameter \"timout\" (known: sender, timeout)");
    EXPECT_EQ(failure_of([] { dovy_rconnection{"dovy://0.0.0.0:20001?sender=127.0.0.1;timeout=5"}; }), "(no failure)");
    // kelm hands the keys it does not know to the server.
    EXPECT_EQ(parse_kelm_uri("kelm://h/current?timout=5;format=qvs").parameters,
              (parameter_map{{"encoding", "chunked"}, {"format", "qvs"}, {"timout", "5"}}));
}

TEST(UriParameters, TheReadmeTablesAreTheDeclarations)
{
    const std::string readme = readme_text();
    // Stops here with the path, since an empty text would otherwise be reported as missing tables.
    ASSERT_FALSE(readme.empty()) << TERVOX_README;
    for (const uri_parameter_set* set : {&kelm_uri_parameters(), &dovy_uri_parameters()}) {
        // The generated table must appear in the README character for character; on failure the
        // message prints it in full, ready to be copied in.
        const std::string table = parameter_table(*set);
        EXPECT_NE(readme.find(table), std::string::npos)
            << "README.md lacks the table of " << set->component << "'s parameters, which reads:\n"
            << table;
    }
    // A cell's '|' is escaped, so that the row keeps its columns.
    EXPECT_NE(parameter_table(probes).find("| quick \\| or not |"), std::string::npos);
}
