// The catalogue host a front end uses: --server, korvane.ini in the program folder, or the
// built-in one, and what a damaged korvane.ini says.
#include "catalogue/host_setting.h"

#include "catalogue/catalogue_update.h"
#include "scratch_dir.h"
#include "support/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace korvane::catalogue {
namespace {

// hostProblem returns no value for a usable HOST[:PORT] and otherwise the reason text. The cases
// below show which inputs pass and which reason each failure gets.
TEST(HostProblem, TakesHostAndPortAndSaysWhatIsWrongElse) {
    struct Case {
        const char* text;
        const char* problem; // nullptr: a host
    };
    // Leading zeros in a port pass ("00080"), and an IPv6 address passes only inside brackets. A
    // port outside 1 to 65535 or with non-digits gets the port reason. Any scheme, path, user
    // part, blank, line break or bracketed plain name is "not HOST[:PORT]".
    const Case cases[] = {
        {"updates.example.net", nullptr},
        {"127.0.0.1:8080", nullptr},
        {"my_box-2:00080", nullptr},
        {"[::1]:65535", nullptr},
        {"[fe80::1]", nullptr},
        {"", "is empty"},
        {"host:", "has no valid port (1 to 65535)"},
        {"host:0", "has no valid port (1 to 65535)"},
        {"host:65536", "has no valid port (1 to 65535)"},
        {"host:80a", "has no valid port (1 to 65535)"},
        {"[::1]:99999", "has no valid port (1 to 65535)"},
        {"http://host/", "is not HOST[:PORT]"},
        {"host/uploads", "is not HOST[:PORT]"},
        {"host:80/x", "is not HOST[:PORT]"},
        {"::1", "is not HOST[:PORT]"},
        {"[::1", "is not HOST[:PORT]"},
        {"[::1]x", "is not HOST[:PORT]"},
        {"[host]", "is not HOST[:PORT]"},
        {"user@host", "is not HOST[:PORT]"},
        {"two words", "is not HOST[:PORT]"},
        {"host\r\nX-Evil: 1", "is not HOST[:PORT]"},
        {"h\xc3\xb3st", "is not HOST[:PORT]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto problem = hostProblem(c.text);
        // The streamed *problem is evaluated only when the expectation fails, that is, when
        // problem holds a value, so it never dereferences an empty optional.
        if (c.problem == nullptr)
            EXPECT_FALSE(problem) << *problem;
        else
            EXPECT_EQ(problem.value_or("(none)"), c.problem);
    }
}

class HostSettingTest : public ::testing::Test {
protected:
    // The folder is passed with its trailing separator, and iniPath appends kSettingsFileName to
    // it. This is the path the messages below quote.
    std::string folder() const { return withTrailingSeparator(scratch.path()); }
    std::string iniPath() const { return folder() + kSettingsFileName; }
    void writeIni(const std::string& text) const { test::writeFile(iniPath(), text); }

    test::ScratchDir scratch;
};

TEST_F(HostSettingTest, ServerOverFileOverBuiltIn) {
    // With no file in the folder and no server given, the built-in host is used and no problem is
    // reported.
    EXPECT_EQ(hostSetting(std::nullopt, folder()).host, builtInCatalogueHost()) << "no file";
    EXPECT_EQ(hostSetting(std::nullopt, folder()).problem, "");

    // Names ignoring case, blanks and quotes dropped, and a UTF-8 mark as Notepad writes it.
    writeIni("\xef\xbb\xbf; where the catalogue comes from\r\n[catalogue]\r\n  host = "
             "\"127.0.0.1:8080\" \r\n");
    const HostSetting fromFile = hostSetting(std::nullopt, folder());
    EXPECT_EQ(fromFile.host, "127.0.0.1:8080") << "read by the private-profile rules";
    EXPECT_EQ(fromFile.problem, "");
    // problemGoingOn gives an empty text when the setting has no problem.
    EXPECT_EQ(problemGoingOn(fromFile), "");

    const HostSetting given = hostSetting(std::string("other:81"), folder());
    EXPECT_EQ(given.host, "other:81");
    EXPECT_EQ(given.problem, "");
    // Given a server, the file is not even looked at.
    writeIni("[Catalogue]\nHost=bad:port\n");
    EXPECT_EQ(hostSetting(std::string("other:81"), folder()).problem, "");
}

// What the portable folder ships works once it is copied to korvane.ini.
TEST_F(HostSettingTest, TheShippedExampleCopiedNamesItsHost) {
    // KORVANE_SETTINGS_EXAMPLE is the path of the shipped example, copied over korvane.ini in the
    // scratch folder.
    std::filesystem::copy_file(KORVANE_SETTINGS_EXAMPLE, iniPath());
    const HostSetting setting = hostSetting(std::nullopt, folder());
    EXPECT_EQ(setting.problem, "");
    EXPECT_EQ(setting.host, "updates.example.net");
}

// For every damaged file the host falls back to the built-in one. The problem is "Cannot use file"
// with the quoted path plus the case's reason, and problemGoingOn appends the sentence naming the
// host that is used instead.
TEST_F(HostSettingTest, ADamagedFileIsNamedWithItsProblemAndTheBuiltInHostStands) {
    struct Case {
        const char* name;
        std::string content;
        std::string problem;
    };
    // The two byte strings are built with an explicit length of 8 so their NUL bytes stay in the
    // file. A commented-out key or unreadable content reports the missing Host, not a parse error.
    const Case cases[] = {
        {"no section", "Host=a.example\n", "It has no Host in its [Catalogue] section"},
        {"the key commented out", "[Catalogue]\n;Host=a.example\n",
         "It has no Host in its [Catalogue] section"},
        {"binary garbage", std::string("\x00\xff\x7f[\x01=\x02\n", 8),
         "It has no Host in its [Catalogue] section"},
        {"an empty host", "[Catalogue]\nHost=\n", "Its Host is empty"},
        {"saved as UTF-16", std::string("\xff\xfe[\0C\0]\0", 8),
         "It is saved as UTF-16 (Notepad's \"Unicode\"); save it as ANSI or UTF-8"},
        {"a bad port", "[Catalogue]\nHost=a.example:70000\n",
         "Its Host \"a.example:70000\" has no valid port (1 to 65535)"},
        {"an address", "[Catalogue]\nHost=http://a.example/\n",
         "Its Host \"http://a.example/\" is not HOST[:PORT]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeIni(c.content);
        const HostSetting setting = hostSetting(std::nullopt, folder());
        EXPECT_EQ(setting.host, builtInCatalogueHost());
        EXPECT_EQ(setting.problem, "Cannot use file \"" + iniPath() + "\". " + c.problem);
        EXPECT_EQ(problemGoingOn(setting), setting.problem + ". The built-in catalogue host " +
                                               builtInCatalogueHost() + " is used.");
    }
}

TEST_F(HostSettingTest, AFileThatCannotBeReadIsNamed) {
    // A folder in the file's place gives "Cannot read file", a different message from the "Cannot
    // use file" of a file whose content is bad.
    std::filesystem::create_directory(iniPath());
    const HostSetting setting = hostSetting(std::nullopt, folder());
    EXPECT_EQ(setting.host, builtInCatalogueHost());
    EXPECT_EQ(setting.problem,
              "Cannot read file \"" + iniPath() + "\". It is a folder, not a file");
}

TEST(WindowArguments, ServerHelpOrWhatIsWrong) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> server;
        bool help;
        std::string error;
    };
    // The last --server wins, and -h, --help and /? all set help without dropping a server. A
    // --server with no value or an empty one needs HOST[:PORT]. A bad host is quoted with
    // hostProblem's reason, and any other argument is unexpected.
    const Case cases[] = {
        {"none", {}, std::nullopt, false, ""},
        {"a server", {"--server", "127.0.0.1:8080"}, "127.0.0.1:8080", false, ""},
        {"the last server", {"--server", "a", "--server", "b"}, "b", false, ""},
        {"--help", {"--help"}, std::nullopt, true, ""},
        {"-h", {"--server", "a", "-h"}, "a", true, ""},
        {"/?", {"/?"}, std::nullopt, true, ""},
        {"no host", {"--server"}, std::nullopt, false, "--server needs HOST[:PORT]"},
        {"an empty host", {"--server", ""}, std::nullopt, false, "--server needs HOST[:PORT]"},
        {"a bad host",
         {"--server", "a:0"},
         std::nullopt,
         false,
         "--server \"a:0\" has no valid port (1 to 65535)"},
        {"something else", {"--folder", "x"}, std::nullopt, false, "unexpected argument: --folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowArguments parsed = parseWindowArguments(c.args);
        EXPECT_EQ(parsed.error, c.error);
        // server and help are compared only for cases without an error, because with an error
        // their values are not part of what is checked.
        if (c.error.empty()) {
            EXPECT_EQ(parsed.server, c.server);
            EXPECT_EQ(parsed.help, c.help);
        }
    }
}

} // namespace
} // namespace korvane::catalogue
