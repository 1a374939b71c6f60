// The command line, read in the test and by the real program: a start that
// cannot work ends with a message and exit status 2 before any window.
#include "app/CommandLine.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/WithoutFileOverride.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

const std::string BuiltIn = "http://127.0.0.1:8765";

TCommandLine Parse(QStringList arguments) {
    arguments.prepend(QStringLiteral("/usr/bin/wallpapers"));
    return ParseCommandLine(arguments, BuiltIn);
}

std::string Refusal(const std::string& message) {
    return "wallpapers: " + message + "\n";
}

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // A folder in the test's directory; mode as for chmod.
    QString Folder(const QString& name, mode_t mode = 0755) const {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(CommandLine, WithoutOptionsTheProgramRunsAsBuilt) {
    const TCommandLine plain = Parse({});
    EXPECT_EQ(plain.Action, TCommandLine::TAction::Run);
    EXPECT_EQ(plain.ExitStatus(), 0);
    EXPECT_EQ(plain.SiteAddress, BuiltIn);
    EXPECT_EQ(plain.PictureDirectory, "") << "the default folder rule applies";
    EXPECT_EQ(plain.Text, "");
}

TEST_F(CommandLine, SiteTakesAnHttpBaseAddress) {
    const struct {
        QStringList arguments;
        std::string site;
    } accepted[] = {
        { { "--site", "http://wallpapers.example" }, "http://wallpapers.example" },
        { { "--site=http://127.0.0.1:8080/" }, "http://127.0.0.1:8080" },
        { { "--site", "http://my-host.example:81/a" }, "http://my-host.example:81/a" },
        { { "--site", "http://10.255.0.1:1" }, "http://10.255.0.1:1" },
        { { "--site", "http://host/mirror//" }, "http://host/mirror" },
        { { "--site", "HTTP://Host" }, "HTTP://Host" },
        { { "--site", "https://wallpapers.example:8443/" }, "https://wallpapers.example:8443" },
        { { "--site", "http://host:65535" }, "http://host:65535" },
    };
    for (const auto& row : accepted) {
        const TCommandLine line = Parse(row.arguments);
        EXPECT_EQ(line.Action, TCommandLine::TAction::Run) << line.Text;
        EXPECT_EQ(line.SiteAddress, row.site);
    }

    for (const char* bad :
         { "", "wallpapers.example", "ftp://host", "https:/host", "http://", "http:///path",
           "http://a b", "http://host/?page=1", "http://host/#top", "http://hôst" }) {
        const TCommandLine line = Parse({ "--site", bad });
        EXPECT_EQ(line.Action, TCommandLine::TAction::Refuse) << bad;
        EXPECT_EQ(line.ExitStatus(), 2);
        EXPECT_EQ(line.Text, Refusal("--site \"" + std::string(bad) +
                                     "\" is not a site address; give http(s)://host or "
                                     "http(s)://host:port"));
    }
}

TEST_F(CommandLine, SiteRefusesWhatThePageComponentCannotReach) {
    const std::string port = "\": the port must be a number from 1 to 65535";
    const std::string host = "\": the host must be a host name or an IPv4 address (four numbers "
                             "from 0 to 255)";
    const std::string user = "\": a user name or password cannot be given; give http(s)://host "
                             "or http(s)://host:port";
    const struct {
        const char* address;
        const std::string& why;
    } refused[] = {
        { "http://127.0.0.1:0", port },   { "http://127.0.0.1:", port },
        { "http://host:65536", port },    { "http://host:99999", port },
        { "http://host:8o", port },       { "http://[::1]:8080", host },
        { "http://[::1]", host },         { "http://256.0.0.1", host },
        { "http://1.2.3", host },         { "http://01.2.3.4", host },
        { "http://-host.example", host }, { "http://host-.example", host },
        { "http://a..b", host },          { "http://under_score", host },
        { "http://user@host", user },     { "http://user:secret@host:81", user },
    };
    for (const auto& row : refused) {
        const TCommandLine line = Parse({ "--site", row.address });
        EXPECT_EQ(line.Action, TCommandLine::TAction::Refuse) << row.address;
        EXPECT_EQ(line.Text, Refusal("--site \"" + std::string(row.address) + row.why));
    }

    EXPECT_EQ(Parse({ "--site", "http://a", "--site=http://b" }).Text,
              Refusal("--site is given more than once"));
    EXPECT_EQ(Parse({ "--dir", "/", "--dir", "/" }).Text, Refusal("--dir is given more than once"));
}

TEST_F(CommandLine, ParallelTakesOneToSixteenNumbersInFlight) {
    EXPECT_EQ(Parse({}).Parallel, 6);
    EXPECT_EQ(Parse({ "--parallel", "1" }).Parallel, 1);
    EXPECT_EQ(Parse({ "--parallel=16" }).Parallel, 16);
    for (const char* bad : { "0", "17", "-1", "+2", "x", "", "4 ", "0x4", "100" })
        EXPECT_EQ(Parse({ "--parallel", bad }).Text,
                  Refusal(QStringLiteral("--parallel \"%1\": give a number from 1 to 16")
                              .arg(bad)
                              .toStdString()))
            << bad;
    EXPECT_EQ(Parse({ "--parallel", "2", "--parallel", "3" }).Text,
              Refusal("--parallel is given more than once"));
}

TEST_F(CommandLine, DirMustBeAWritableFolderAndBecomesAbsolute) {
    const QString pictures = Folder("pictures");
    const TCommandLine absolute = Parse({ "--dir", pictures });
    EXPECT_EQ(absolute.Action, TCommandLine::TAction::Run) << absolute.Text;
    EXPECT_EQ(absolute.PictureDirectory, pictures.toStdString() + "/");
    EXPECT_EQ(absolute.SiteAddress, BuiltIn);

    // Relative to the current directory at start; a trailing slash is one.
    const QString old = QDir::currentPath();
    QDir::setCurrent(m_dir.path());
    const TCommandLine relative = Parse({ "--dir", "pictures/" });
    QDir::setCurrent(old);
    EXPECT_EQ(relative.PictureDirectory,
              QDir(m_dir.path()).absolutePath().toStdString() + "/pictures/");
    EXPECT_EQ(Parse({ "--dir", "/" }).PictureDirectory, "/");

    const std::string missing = m_dir.filePath("missing").toStdString();
    EXPECT_EQ(Parse({ "--dir", QString::fromStdString(missing) }).Text,
              Refusal("--dir \"" + missing + "\": no such folder"));
    EXPECT_EQ(Parse({ "--dir", "" }).Text, Refusal("--dir \"\": no such folder"));

    QFile file(m_dir.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const TCommandLine notFolder = Parse({ "--dir", file.fileName() });
    EXPECT_EQ(notFolder.Action, TCommandLine::TAction::Refuse);
    EXPECT_EQ(notFolder.Text,
              Refusal("--dir \"" + file.fileName().toStdString() + "\" is not a folder"));

    const QString readOnly = Folder("read-only", 0555);
    TCommandLine unwritable;
    {
        WithoutFileOverride unprivileged;
        unwritable = Parse({ "--dir", readOnly });
    }
    EXPECT_EQ(unwritable.Action, TCommandLine::TAction::Refuse);
    EXPECT_EQ(unwritable.ExitStatus(), 2);
    EXPECT_EQ(unwritable.Text, Refusal("--dir \"" + readOnly.toStdString() +
                                       "\": cannot save pictures there (Permission denied)"));
}

TEST_F(CommandLine, HelpVersionAndStrayArguments) {
    const TCommandLine help = Parse({ "--help" });
    EXPECT_EQ(help.Action, TCommandLine::TAction::Help);
    EXPECT_EQ(help.ExitStatus(), 0);
    for (const char* part :
         { "Usage:", "--site <URL>", "--dir <DIR>", "--version", BuiltIn.c_str() })
        EXPECT_NE(help.Text.find(part), std::string::npos) << part << " in\n" << help.Text;
    EXPECT_EQ(Parse({ "-h" }).Action, TCommandLine::TAction::Help);
    EXPECT_EQ(Parse({ "--help-all" }).Action, TCommandLine::TAction::Help);

    QCoreApplication::setApplicationVersion(QStringLiteral("4.5.6"));
    const TCommandLine version = Parse({ "--version" });
    EXPECT_EQ(version.Action, TCommandLine::TAction::Version);
    EXPECT_EQ(version.Text, "wallpapers 4.5.6\n");

    // Help wins over a bad value, as the user asked how to give a good one.
    EXPECT_EQ(Parse({ "--site", "nonsense", "--help" }).Action, TCommandLine::TAction::Help);

    EXPECT_EQ(Parse({ "--colour", "red" }).Text, Refusal("Unknown option 'colour'."));
    EXPECT_EQ(Parse({ "--site" }).Text, Refusal("Missing value after '--site'."));
    const TCommandLine stray = Parse({ "200", "205" });
    EXPECT_EQ(stray.Action, TCommandLine::TAction::Refuse);
    EXPECT_EQ(stray.Text, Refusal("unexpected argument \"200\""));
}

namespace {

// The real program in a directory of the test's as its current directory.
// A window, once made, saves "log.log" there when the program ends, so no
// such file means that no window was made.
struct StartOutcome : ProgramRun {
    bool logWritten { true };
};

StartOutcome RunProgram(const QStringList& arguments, bool withoutFileOverride = false) {
    QTemporaryDir current;
    StartOutcome outcome;
    static_cast<ProgramRun&>(outcome) = RunProgramToEnd(
        QStringLiteral(WALLPAPER_PROGRAM), arguments, current.path(),
        withoutFileOverride ? &WithoutFileOverride::DropForChild : std::function<void()>());
    outcome.logWritten = QFile::exists(current.filePath("log.log"));
    return outcome;
}

} // namespace

TEST_F(CommandLine, TheProgramRefusesABadStartBeforeAnyWindow) {
    const StartOutcome badSite = RunProgram({ "--site", "ftp://host" });
    EXPECT_EQ(badSite.exitCode, 2);
    EXPECT_EQ(badSite.err, Refusal("--site \"ftp://host\" is not a site address; give "
                                   "http(s)://host or http(s)://host:port"));
    EXPECT_EQ(badSite.out, "");
    EXPECT_FALSE(badSite.logWritten);

    const std::string missing = m_dir.filePath("missing").toStdString();
    const StartOutcome missingDir = RunProgram({ "--dir", QString::fromStdString(missing) });
    EXPECT_EQ(missingDir.exitCode, 2);
    EXPECT_EQ(missingDir.err, Refusal("--dir \"" + missing + "\": no such folder"));
    EXPECT_FALSE(missingDir.logWritten);

    const QString readOnly = Folder("read-only", 0555);
    const StartOutcome unwritable = RunProgram({ "--dir", readOnly }, true);
    EXPECT_EQ(unwritable.exitCode, 2);
    EXPECT_EQ(unwritable.err, Refusal("--dir \"" + readOnly.toStdString() +
                                      "\": cannot save pictures there (Permission denied)"));
    EXPECT_FALSE(unwritable.logWritten);

    const StartOutcome version = RunProgram({ "--version" });
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "wallpapers " WALLPAPER_VERSION "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_FALSE(version.logWritten);

    const StartOutcome help = RunProgram({ "--help" });
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--site <URL>"), std::string::npos) << help.out;
    EXPECT_FALSE(help.logWritten);
}

// Without any display, and with Qt's own options given as well, the answers
// come before Qt's windowing would fail to start.
TEST_F(CommandLine, HelpVersionAndRefusalsNeedNoDisplay) {
    struct Row {
        QStringList arguments;
        int exitCode;
        std::string out; // what standard output starts with
        std::string err;
    };
    const Row rows[] = {
        { { "--help" }, 0, "Usage: ", "" },
        { { "--version" }, 0, "wallpapers " WALLPAPER_VERSION "\n", "" },
        { { "-platform", "xcb", "-style=fusion", "-reverse", "--version" },
          0,
          "wallpapers " WALLPAPER_VERSION "\n",
          "" },
        { { "--bogus" }, 2, "", Refusal("Unknown option 'bogus'.") },
        { { "-display", ":9", "--parallel", "0" },
          2,
          "",
          Refusal("--parallel \"0\": give a number from 1 to 16") },
    };
    const auto noDisplay = [] {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "", 1);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const ProgramRun run = RunProgramToEnd(QStringLiteral(WALLPAPER_PROGRAM), row.arguments,
                                               m_dir.path(), noDisplay);
        EXPECT_EQ(run.exitCode, row.exitCode);
        EXPECT_EQ(run.out.substr(0, row.out.size()), row.out);
        EXPECT_EQ(run.err, row.err);
    }
}
