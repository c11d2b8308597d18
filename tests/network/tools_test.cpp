// The project's peers as users run them: tervox-serve and tervox-send as subprocesses.

#include "base/build_info.h"
#include "connection/create_rconnection.h"
#include "connection/dovy_rconnection.h"
#include "network_helpers.h"
#include "wire/network_defaults.h"
#include "support/temp_dir.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

using tervox_test::tool_process;

namespace {

// The length is given because the text holds zero bytes: without it the string would end at the
// first zero, after one byte instead of 16.
const std::string preamble("\x10\x00\x00\x00\x00\x00\x00\x0BQuorvant", 16);

// The "address:port" that a tervox-serve prints when it listens.
std::string listening_address(tool_process& server)
{
    // This read also makes the test wait until the server listens, so a client can connect as soon
    // as the address is returned.
    const std::string line = server.read_line();
    const std::string prefix = "tervox-serve: listening on ";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    // substr() throws when its start lies past the end. For an empty line the start is min(27, 0)
    // = 0, so the test goes on with an empty address and the failed expectation above tells what
    // was read.
    return line.substr(std::min(prefix.size(), line.size()));
}

} // namespace

TEST(Tools, ServeDeliversAFileToAKelmClient)
{
    tervox_test::temp_dir dir;
    const std::string stream = preamble + tervox_test::packet_stream(50000);
    tervox_test::write_file(dir.file("scan.kxt"), stream);
    // Port 0 leaves the choice to the system, so that parallel runs do not collide; the real port
    // comes from the line that the server prints.
    tool_process server("tervox-serve", {"--port", "0", "--clients", "1", "--time-limit", "10", "--chunk-size", "5000",
                                         "--token-every", "3", "--ack-every", "2", dir.file("scan.kxt")});
    const std::string where = listening_address(server);
    {
        // The client lives in a scope of its own, so it is gone before the server's closing line
        // and exit status are checked. The name expected below comes from the served file,
        // scan.kxt, and not from the "current" of the address.
        const auto kelm = tessel::create_rconnection("kelm://" + where + "/current", "");
        kelm->open();
        EXPECT_EQ(kelm->name, "scan");
        // The comparison sits inside EXPECT_TRUE so that a mismatch does not print both streams in
        // full.
        EXPECT_TRUE(tervox_test::read_to_end(*kelm) == stream);
    }
    EXPECT_EQ(server.read_line(), "tervox-serve: served 1 client(s)");
    EXPECT_EQ(server.wait(), 0);
}

TEST(Tools, ServeRefusesWithTheGivenErrorText)
{
    tervox_test::temp_dir dir;
    tervox_test::write_file(dir.file("scan.kxt"), preamble);
    tool_process server("tervox-serve", {"--port", "0", "--clients", "1", "--time-limit", "10", "--error",
                                         "Scanner busy", dir.file("scan.kxt")});
    const auto kelm = tessel::create_rconnection("kelm://" + listening_address(server) + "/current", "");
    EXPECT_EQ(tervox_test::failure_of([&] { kelm->open(); }), "Scanner busy");
    // Here the client object outlives the wait for the server, so its connection is closed by hand
    // first.
    kelm->close();
    EXPECT_EQ(server.wait(), 0);
}

TEST(Tools, SendDeliversAFileToADovyReceiver)
{
    tervox_test::temp_dir dir;
    const std::string stream = preamble + tervox_test::packet_stream(20000);
    tervox_test::write_file(dir.file("scan.kxt"), stream);
    tessel::dovy_rconnection dovy("dovy://127.0.0.1:0");
    // The receiver opens before the sender starts, for two reasons: its port is known only then,
    // and datagrams sent to a port that nobody has bound are lost.
    dovy.open();
    tool_process sender("tervox-send", {"--to", "127.0.0.1:" + std::to_string(dovy.local_port()), "--size", "1000",
                                        "--rate", "20M", dir.file("scan.kxt")});
    {
        // UDP does not promise delivery, and a lost datagram could leave the read waiting for
        // more. The guard is given five seconds for it, and its scope ends before the sender's
        // output is checked.
        const tervox_test::abort_unless_done guard(dovy, std::chrono::seconds(5));
        EXPECT_TRUE(tervox_test::read_to_end(dovy) == stream);
    }
    // The whole line is compared, so both totals count: 80000 bytes at 1000 each would fill 80
    // datagrams, and the sender is expected to report 81.
    EXPECT_EQ(sender.read_line(),
              "tervox-send: sent 80000 bytes in 81 datagrams to 127.0.0.1:" + std::to_string(dovy.local_port()));
    EXPECT_EQ(sender.wait(), 0);
}

TEST(Tools, BadArgumentsFailWithAnExitStatus)
{
    tervox_test::temp_dir dir;
    tervox_test::write_file(dir.file("plain.bin"), "not a stream");
    // Status 2 stands for a command line that is refused, 1 for a run that fails later, as with a
    // missing file or one that is no stream, and 0 for help. The word "x" names no file that this
    // test makes, so a 2 in those rows also shows that the options are judged before the file is
    // opened.
    const struct {
        std::string tool;
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {"tervox-serve", {}, 2},
        {"tervox-serve", {"--port", "70000", "x"}, 2},
        {"tervox-serve", {"--encoding", "zip", "x"}, 2},
        {"tervox-serve", {"--bogus", "x"}, 2},
        {"tervox-serve", {"--port", "0", dir.file("missing.kxt")}, 1},
        {"tervox-serve", {"--help"}, 0},
        {"tervox-send", {"--to", "127.0.0.1", "x"}, 2},
        {"tervox-send", {"--size", "0", "x"}, 2},
        {"tervox-send", {"--rate", "fast", "x"}, 2},
        {"tervox-send", {"--to", "127.0.0.1:9", dir.file("plain.bin")}, 1},
        {"tervox-send", {"--drop", "0", "x"}, 2},
        {"tervox-send", {"--lose-from", "soon", "x"}, 2},
        {"tervox-send",
         {"--second-sender", "nowhere", "--to", "127.0.0.1:9", dir.file("plain.bin"), "--keep-preamble"},
         1},
        {"tervox-send", {"--help"}, 0},
    };
    for (const auto& c : cases) {
        tool_process tool(c.tool, c.arguments);
        // wait() kills a tool that is still running after its default ten seconds, so a wrongly
        // accepted argument fails its row instead of hanging the test. The message checks for an
        // empty list because front() on an empty vector is undefined.
        EXPECT_EQ(tool.wait(), c.status) << c.tool << " " << (c.arguments.empty() ? "" : c.arguments.front());
    }
}

TEST(Tools, HelpVersionAndOptionLikeWordsAreNeverFileNames)
{
    for (const std::string tool : {"tervox-serve", "tervox-send"}) {
        SCOPED_TRACE(tool);
        const auto help = tervox_test::run_tool(tool, {"-h"});
        EXPECT_EQ(help.exit_code, 0);
        // rfind() with position 0 can match only at the start, so this asks whether the help
        // begins with the usage line.
        EXPECT_EQ(help.out.rfind("usage: " + tool + " [options] STREAM_FILE\n", 0), 0u) << help.out;
        const auto version = tervox_test::run_tool(tool, {"--version"});
        EXPECT_EQ(version.exit_code, 0);
        namespace build_info = tessel::build_info;
        // The expected version is built from the library's own constants, so a new version number
        // needs no change here.
        const std::string version_text = std::to_string(build_info::major_version) + "." +
                                         std::to_string(build_info::minor_version) + "." +
                                         std::to_string(build_info::build_number);
        EXPECT_EQ(version.out, tool + " " + version_text + " (library build " + build_info::build_version + " " +
                                   build_info::build_tag + ")\n");
        // The defaults that the help texts state are the declared ones.
        EXPECT_NE(help.out.find("default " + std::string(tool == "tervox-send" ? "127.0.0.1:" : "") +
                                std::to_string(tessel::default_stream_port)),
                  std::string::npos)
            << help.out;
        if (tool == "tervox-send") {
            EXPECT_NE(help.out.find("1 to " + std::to_string(tessel::largest_udp_payload)), std::string::npos)
                << help.out;
        }
        // A word of an option's form is refused in one line and a hint, not served as a file.
        const auto refused = tervox_test::run_tool(tool, {"-x"});
        EXPECT_EQ(refused.exit_code, 2);
        // The complete error output is compared, so an extra line, such as the full help text,
        // would fail too.
        EXPECT_EQ(refused.err, tool + ": unknown option \"-x\"\nTry '" + tool + " --help' for the options.\n");
    }
}
