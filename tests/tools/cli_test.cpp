// The korvenda command line, run as a separate process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "data/codec.h"
#include "runtime/installation.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

using test::TempDir;

// What a finished command left behind. A status of -1 means there is no exit code to compare: the
// pipe could not be opened, or the shell was ended by a signal.
struct Result {
    int status = -1;
    std::string output;
};

// Runs a shell command in dir, its output and errors together.
Result shell(const TempDir& dir, const std::string& command) {
    Result r;
    // The cd runs in the same shell as the command, so relative names in the command and its
    // redirections are resolved in dir; if the cd fails, the command is not run. popen captures
    // standard output alone, so a command whose errors are to be checked carries its own 2>&1.
    FILE* pipe = ::popen(("cd '" + dir.path().string() + "' && " + command).c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) r.output.append(buffer.data(), n);
    // pclose waits for the shell and returns a wait status, not an exit code: on Linux an exit
    // with 1 arrives as 256, and WEXITSTATUS turns it back into 1. Reading to the end of the pipe
    // first keeps a command with much output from blocking on a full pipe.
    int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Runs korvenda in dir with the shell command's arguments, stdin holding input; `redirections`
// replaces that standard input (and may send standard output elsewhere).
Result korvenda(const TempDir& dir, const std::string& arguments, const std::string& input = "",
                const std::string& redirections = "") {
    // The input file is written into dir even when redirections take its place, so a test that
    // lists or checks dir finds cli-input.txt there as well.
    test::write_bytes(dir / "cli-input.txt", input);
    // The order of the redirections matters. 2>&1 comes first and ties the errors to the pipe; a
    // later "> /dev/full" then moves standard output alone, and the error message can still be
    // read from the result.
    return shell(dir, "'" KORVENDA_BINARY "' " + arguments + " 2>&1 " +
                          (redirections.empty() ? "< cli-input.txt" : redirections));
}

TEST(CommandLine, AHeadlessRunPrintsEachScreenAndEndsWhenTheKeysRunOut) {
    TempDir dir;
    test::init_dir(dir.path());
    // "--keys -" takes the key script from standard input. The script is three keys, 1, 5 and
    // ENTER, and the run shows five screens of 26 lines, so with the closing line the output has
    // 131 newlines.
    Result r = korvenda(dir, "--keys - KRV03000", "15{ENTER}");
    EXPECT_EQ(r.status, 0) << r.output;
    // A position of 0 means that the output begins with this heading, with no message before the
    // first screen.
    EXPECT_EQ(r.output.find("--- KRV03000 waiting at 23,45\n"), 0u) << r.output;
    EXPECT_NE(r.output.find("--- KRV03000 pausing 3 s\n"), std::string::npos);
    EXPECT_NE(r.output.find("REQUESTED OPTION NOT AVAILABLE"), std::string::npos);
    EXPECT_TRUE(r.output.ends_with("\nkeys ran out in KRV03000\n")) << r.output;
    // a screen for each of the three keys, the pause and the menu again; then the closing line
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 5 * 26 + 1);
}

TEST(CommandLine, AHeadlessRunThatEndsByItselfExitsWithItsReturnCode) {
    TempDir dir;
    test::init_dir(dir.path());
    Result r = korvenda(dir, "--keys - KRV01000", "99{ENTER}");
    EXPECT_EQ(r.status, 0) << r.output;
    // A run whose keys run out also exits with 0, so the status alone would not show that option
    // 99 ended the program; the absence of the closing line does.
    EXPECT_EQ(r.output.find("keys ran out"), std::string::npos);
}

TEST(CommandLine, WithoutATerminalTheSuiteRefusesToStart) {
    TempDir dir;
    test::init_dir(dir.path());
    // Standard input is a file and standard output a pipe here, and no key script is given. The
    // refusal has its own status, 2, and is a single line with no screen drawn.
    Result r = korvenda(dir, "KRV03000");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_NE(r.output.find("korvenda: "), std::string::npos);
}

// The files held alone (as a posting run holds them): a menu still starts, a program that uses
// the files does not.
TEST(CommandLine, AProgramIsRefusedWhileTheFilesAreHeldAlone) {
    TempDir dir;
    test::init_dir(dir.path());
    InstallationShare posting(dir.path(), "desk9");
    ASSERT_EQ(posting.try_take(Use::alone), InstallationShare::Outcome::taken);
    Result menu = korvenda(dir, "--keys - KRV03000", "");
    Result entry = korvenda(dir, "--keys - KRV03004", "");
    posting.release();
    EXPECT_EQ(menu.status, 0) << menu.output;
    EXPECT_EQ(entry.status, 3);
    EXPECT_NE(entry.output.find("ANOTHER PROGRAM NEEDS THE FILES ALONE"), std::string::npos) << entry.output;
}

// A misspelt setting is not ignored without a word: the warning comes before the first screen.
TEST(CommandLine, ASettingThatIsNoneOfTheSuitesIsAWarningAtStart) {
    TempDir dir;
    test::init_dir(dir.path());
    test::write_bytes(dir / "KORVENDA.CFG", "print-qeue = front-desk\n" + test::read_bytes(dir / "KORVENDA.CFG"));
    Result r = korvenda(dir, "--keys - KRV01000", "");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("korvenda: warning: KORVENDA.CFG line 1: \"print-qeue\" is no setting of the suite; it is "
                            "ignored\n--- KRV01000 waiting at "),
              0u)
        << r.output;
}

TEST(CommandLine, UnknownProgramsAndWordsAreRefused) {
    TempDir dir;
    Result unknown = korvenda(dir, "KRV09999");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("there is no program KRV09999"), std::string::npos);
    Result badscript = korvenda(dir, "--keys - KRV03000", "{NOSUCHKEY}");
    EXPECT_EQ(badscript.status, 64);
}

// A command line that cannot be understood: one line saying what is wrong, where help is, 64.
TEST(CommandLine, AUsageErrorSaysWhatIsWrongInOneLine) {
    TempDir dir;
    test::init_dir(dir.path());
    struct Case {
        const char* arguments;
        const char* wrong;
    };
    for (const Case& c : {
             Case{"dump", "dump needs FILE"},
             Case{"dump A B", "\"B\" is one argument too many for dump"},
             Case{"restore x.tar", "restore needs FILE DIR"},
             Case{"backup --bogus x.tar", "there is no option --bogus"},
             Case{"backup x.tar -q", "there is no option -q"},
             Case{"backup x.tar --wait", "--wait needs a value"},
             Case{"backup x.tar --wait=soon", "--wait takes a number of seconds from 0 to 999999, not \"soon\""},
             Case{"backup x.tar --with-lpt1 --with-lpt1", "--with-lpt1 is given twice"},
             Case{"pdf out.pdf --last 0", "--last takes a number of reports from 1 to 999999, not \"0\""},
             Case{"print x", "print takes a number of reports from 1 to 999999, not \"x\""},
             Case{"who --last 1", "--last is no option of who"},
             Case{"KRV03000 --password", "--password is no option of a program"},
             Case{"KRV03000 KRV03002", "\"KRV03002\" is one argument too many for a program"},
             Case{"--keys keys.txt", "--keys SCRIPT needs the PROGRAM to run after it"},
             Case{"-C", "-C needs a directory"},
             Case{"--version extra", "--version takes no arguments"},
         }) {
        Result r = korvenda(dir, c.arguments);
        EXPECT_EQ(r.status, 64) << c.arguments;
        EXPECT_EQ(r.output, "korvenda: " + std::string(c.wrong) + "\nTry 'korvenda --help'\n") << c.arguments;
    }
}

// Options stand anywhere, as --opt value or --opt=value; help is also a command.
TEST(CommandLine, OptionsInAnyOrder) {
    TempDir dir;
    test::init_dir(dir.path());
    test::run_program(dir.path(), "KRV03002", "x");  // a report on LPT1
    for (const char* arguments :
         {"backup --with-lpt1 a.tar", "backup b.tar --with-lpt1", "backup --wait=5 c.tar --with-lpt1",
          "--with-lpt1 backup d.tar", "pdf --last 1 one.pdf", "pdf two.pdf --last=1", "pdf --last=1 -- three.pdf"}) {
        Result r = korvenda(dir, arguments);
        EXPECT_EQ(r.status, 0) << arguments << "\n" << r.output;
    }
    for (const char* archive : {"a.tar", "b.tar", "c.tar", "d.tar"})
        EXPECT_NE(test::read_bytes(dir / archive).find("\nfile LPT1 "), std::string::npos) << archive;
    for (const char* pdf : {"one.pdf", "two.pdf", "three.pdf"}) EXPECT_TRUE(test::file_exists(dir / pdf)) << pdf;

    const std::string help = korvenda(dir, "--help").output;
    EXPECT_TRUE(help.starts_with("usage: korvenda")) << help;
    for (const char* same : {"help", "-h", "dump --help", "-C . help"}) {
        Result r = korvenda(dir, same);
        EXPECT_EQ(r.status, 0) << same;
        EXPECT_EQ(r.output, help) << same;
    }
}

TEST(CommandLine, LoadRefusesInputItCannotReadAndDumpOutputItCannotWrite) {
    TempDir dir;
    test::init_dir(dir.path());
    const std::string bills = test::read_bytes(dir / "ARBILL.DAT");
    std::filesystem::create_directory(dir / "SOMEDIR");
    // Two ways for the input to fail: a directory can be opened but not read, and "<&-" starts the
    // program with standard input closed. Neither may be taken for an empty input, which would
    // replace the file's records with none.
    for (const char* input : {"< SOMEDIR", "<&-"}) {
        Result r = korvenda(dir, "load ARBILL.DAT", "", input);
        EXPECT_EQ(r.status, 1) << input;
        EXPECT_NE(r.output.find("cannot read the input"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("the file is unchanged"), std::string::npos) << r.output;
        // The comparison stands inside EXPECT_TRUE so that a failure prints the short message and
        // not both files in full.
        EXPECT_TRUE(test::read_bytes(dir / "ARBILL.DAT") == bills) << "ARBILL.DAT changed";
    }
    // Writes to /dev/full fail with "no space left". The dump of STATIC.DAT is just 363 bytes and
    // can fit in an output buffer, so the error may not show until the buffer is flushed at the
    // end, and must be noticed there too.
    for (const char* file : {"ARBILL.DAT", "STATIC.DAT", "ARTRANS.DAT", "INSCO.DAT", "PATIENT.DAT"}) {
        Result r = korvenda(dir, std::string("dump ") + file, "", "> /dev/full");
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_NE(r.output.find("cannot write the output"), std::string::npos) << file << r.output;
    }
}

TEST(CommandLine, FileNamesInAnyCaseNameTheSuitesFiles) {
    TempDir dir;
    test::init_dir(dir.path());
    Result loaded = korvenda(dir, "load artrans.dat", std::string(33, '0') + "\n");
    EXPECT_EQ(loaded.status, 0) << loaded.output;
    EXPECT_FALSE(test::file_exists(dir / "artrans.dat"));
    EXPECT_EQ(test::read_bytes(dir / "ARTRANS.DAT"), std::string(33, '0'));
    Result dumped = korvenda(dir, "dump patient.dat");
    EXPECT_EQ(dumped.status, 0) << dumped.output;
    EXPECT_TRUE(dumped.output.starts_with("00001 FILE HEADER RECORD")) << dumped.output;
}

// The last screen of a run that ends on a file error is the report itself.
TEST(CommandLine, ARunEndingOnAFileErrorEndsOnItsReport) {
    TempDir dir;
    test::init_dir(dir.path());
    test::remove_file(dir / "ARBILL.DAT");
    Result r = korvenda(dir, "--keys - KRV03002", "xxxx");
    EXPECT_EQ(r.status, 1) << r.output;
    std::size_t end = r.output.find("--- KRV03002 ended with return code 1\n");
    ASSERT_NE(end, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("FILE ERROR ON ARBILL.DAT  STATUS = 35  FILE NOT FOUND", end), std::string::npos)
        << r.output;
}

// The password never stands on the command line; the files are for the owner and the group.
TEST(CommandLine, InitReadsThePasswordFromStandardInputAndKeepsOthersOut) {
    TempDir dir;
    Result made = korvenda(dir, "init office --password", "SECRET1\n");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string system = test::read_bytes(dir / "office" / "STATIC.DAT");
    // The records of STATIC.DAT are 120 bytes long, so this is offset 34 of the second record. The
    // field is 8 wide and SECRET1 has 7 letters, hence the blank at the end.
    EXPECT_EQ(system.substr(120 + 34, 8), "SECRET1 ");
    EXPECT_EQ(system.find("GRANITEX"), std::string::npos);
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(dir / "office")) {
        // The mask keeps the three permission bits for others: 0640 gives 0 and passes, 0644
        // leaves 4 and fails.
        EXPECT_EQ(entry.status().permissions() & fs::perms::others_all, fs::perms::none) << entry.path();
    }
    EXPECT_EQ(fs::status(dir / "office").permissions() & fs::perms::others_all, fs::perms::none);
    // A word after --password is one argument too many and is answered as a usage error, not taken
    // as the password.
    Result old_form = korvenda(dir, "init other --password WORD");
    EXPECT_EQ(old_form.status, 64) << old_form.output;
}

TEST(CommandLine, AHeadlessRunWhoseScreensCannotBeWrittenFails) {
    TempDir dir;
    test::init_dir(dir.path());
    test::write_bytes(dir / "keys.txt", "15{ENTER}");
    // The redirection given here replaces the usual standard input, so the keys come from a file.
    // The screens go to /dev/full while the error message still reaches the pipe.
    Result r = korvenda(dir, "--keys keys.txt KRV03000", "", "> /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot write the screens"), std::string::npos) << r.output;
}

// KORVENDA.CFG is read only as a regular file of bounded size: a link to /dev/zero would read
// without end, a named pipe would hang the start. The suite says what is wrong and starts
// nothing.
TEST(CommandLine, ASettingsFileThatIsNoSoundRegularFileIsRefused) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* said;
    };
    const Case cases[] = {
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, "is a symbolic link"},
        {"a named pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0660), 0); }, "is not a regular file"},
        {"too large", [](const fs::path& f) { test::write_bytes(f, std::string(100000, '#')); }, "is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test::init_dir(dir.path());
        std::filesystem::remove(dir / "KORVENDA.CFG");
        c.make(dir / "KORVENDA.CFG");
        Result r = korvenda(dir, "--keys - KRV03000", "{ESC}");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(std::string("KORVENDA.CFG in ") + dir.path().string() + " " + c.said),
                  std::string::npos)
            << r.output;
    }
}

// The locks of the installation are taken only on its own files: a symbolic link planted at
// KORVENDA.LCK or KORVENDA.RUN (by another member of the office group, a second user id) makes
// nothing where it points (a program runs without the shares then, as in a directory it cannot
// write), and a backup does not start on it.
TEST(CommandLine, NoLockIsMadeOrTakenThroughASymbolicLink) {
    namespace fs = std::filesystem;
    for (const char* name : {"KORVENDA.LCK", "KORVENDA.RUN"}) {
        SCOPED_TRACE(name);
        TempDir dir, elsewhere;
        test::init_dir(dir.path());
        fs::remove_all(dir / name);
        const fs::path target = elsewhere / "target";
        if (std::string_view(name) == "KORVENDA.RUN") fs::create_directory(target);
        fs::create_symlink(target, dir / name);
        ASSERT_EQ(::lchown((dir / name).c_str(), 4242, 4242), 0);
        // No program starts without its lock, and what is wrong is said.
        Result entry = korvenda(dir, "--keys - KRV03004", "{ESC}");
        if (std::string_view(name) == "KORVENDA.LCK") {
            EXPECT_EQ(entry.status, 1);
            EXPECT_NE(entry.output.find("its KORVENDA.LCK is a symbolic link"), std::string::npos) << entry.output;
        } else {
            EXPECT_EQ(entry.status, 3);
            EXPECT_NE(entry.output.find("KORVENDA.RUN IS A SYMBOLIC LINK"), std::string::npos) << entry.output;
        }
        Result saved = korvenda(dir, "backup ../nightly.tar");
        if (std::string_view(name) == "KORVENDA.LCK") {
            EXPECT_EQ(saved.status, 1);
            EXPECT_NE(saved.output.find("KORVENDA.LCK: it is a symbolic link"), std::string::npos) << saved.output;
        }
        EXPECT_TRUE(std::string_view(name) == "KORVENDA.RUN" ? fs::is_empty(target) : !test::file_exists(target));
    }
}

TEST(CommandLine, WhoFailsWhenItsListCannotBeWritten) {
    TempDir dir;
    test::init_dir(dir.path());
    Result r = korvenda(dir, "who", "", "> /dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("korvenda who: cannot write the list"), std::string::npos) << r.output;
}

// A file size limit is met like a full disk, in the database files as in the plain ones.
TEST(CommandLine, AFileSizeLimitIsReportedAsADiskFull) {
    TempDir dir;
    test::init_dir(dir.path());
    std::string charts, transactions;
    for (int i = 1; i <= 20000; ++i) {
        // The chart numbers ascend without duplicates, and i % 99999 + 1 keeps the second number
        // within five digits and above zero: 1 gives 2, 20000 gives 20001.
        charts += encode_unsigned(i, 6) + encode_unsigned(i % 99999 + 1, 5) + "\n";
        transactions += encode_unsigned(i, 33) + "\n";
    }
    const std::string before = test::read_bytes(dir / "PATCHART.DAT");
    for (auto [file, lines] : {std::pair{"PATCHART.DAT", charts}, {"ARTRANS.DAT", transactions}}) {
        test::write_bytes(dir / "lines.txt", lines);
        // The limit is set in the shell that starts korvenda, so it does not touch lines.txt,
        // written before by the test itself. 100 blocks are at most 102400 bytes, while the
        // records come to 220000 and 660000. Passing the limit raises SIGXFSZ, which ends a
        // process by default, so status 1 also shows that the program outlives the signal.
        Result r = shell(dir, std::string("ulimit -f 100; '" KORVENDA_BINARY "' load ") + file + " < lines.txt 2>&1");
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_NE(r.output.find("status 34"), std::string::npos) << file << ": " << r.output;
    }
    EXPECT_TRUE(test::read_bytes(dir / "PATCHART.DAT") == before);
}

// The work files of an output that a kill stopped are gone at the next start.
TEST(CommandLine, WorkFilesLeftByAStoppedRunAreRemovedAtTheNextStart) {
    TempDir dir;
    test::init_dir(dir.path());
    for (const char* work : {".ARBILL.DAT.new", ".STATIC.DAT.new", ".ARNEWMST.DAT.new"})
        test::write_bytes(dir / work, "half");
    Result r = korvenda(dir, "--keys - KRV03000", "");
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* work : {".ARBILL.DAT.new", ".STATIC.DAT.new", ".ARNEWMST.DAT.new"})
        EXPECT_FALSE(test::file_exists(dir / work)) << work;
}

TEST(CommandLine, AFolderThatIsNoInstallationIsRefusedAndNothingIsCreated) {
    TempDir dir;
    std::filesystem::remove(dir / "KORVENDA.CFG");  // a test directory's database, when it names one
    for (const char* args : {"", "KRV03000", "--keys - KRV03004"}) {
        Result r = korvenda(dir, args, "{ESC}");
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_NE(r.output.find("is not an installation of the suite"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("korvenda init DIR"), std::string::npos) << r.output;
    }
    EXPECT_FALSE(test::file_exists(dir / "KORVENDA.LCK"));
    EXPECT_FALSE(test::file_exists(dir / "LPT1"));
}

TEST(CommandLine, InstallationCommandsSayWhatIsWrongAndLeaveNothingBehind) {
    TempDir dir;
    Result refused = korvenda(dir, "init new --password", "TOOLONGPASSWORD\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("the password must be"), std::string::npos) << refused.output;
    EXPECT_FALSE(test::file_exists(dir / "new"));

    Result two = korvenda(dir, "init a b");
    EXPECT_EQ(two.status, 64) << two.output;
    EXPECT_FALSE(test::file_exists(dir / "a") || test::file_exists(dir / "b"));

    test::write_bytes(dir / "plain", "a file");
    Result impossible = korvenda(dir, "init plain/inside");
    EXPECT_EQ(impossible.status, 1) << impossible.output;
    EXPECT_NE(impossible.output.find("cannot make the directory plain/inside"), std::string::npos) << impossible.output;
    EXPECT_EQ(impossible.output.find("already running"), std::string::npos);

    Result made = korvenda(dir, "demo office");
    EXPECT_EQ(made.status, 0) << made.output;
    EXPECT_NE(made.output.find("a demo installation is in"), std::string::npos) << made.output;
    // How to start it: this program by its path (it is not the korvenda on the PATH), on the
    // installation's absolute directory, quoted for the shell where it must be.
    EXPECT_TRUE(made.output.ends_with("; start the suite there with\n  " KORVENDA_BINARY " -C " +
                                      std::filesystem::canonical(dir / "office").string() + "\n"))
        << made.output;
    Result spaced = korvenda(dir, "init \"front desk\"");
    EXPECT_TRUE(spaced.output.ends_with(" -C '" + std::filesystem::canonical(dir / "front desk").string() + "'\n"))
        << spaced.output;
    Result again = korvenda(dir, "demo office");
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("korvenda demo: "), std::string::npos) << again.output;
    EXPECT_EQ(again.output.find("korvenda init"), std::string::npos) << again.output;

    // Without a directory: only into an empty current one.
    std::filesystem::create_directory(dir / "home");
    test::write_bytes(dir / "home/letter.txt", "dear patient");
    Result here = korvenda(dir, "-C home init");
    EXPECT_EQ(here.status, 1) << here.output;
    EXPECT_NE(here.output.find("korvenda init: the current directory "), std::string::npos) << here.output;
    EXPECT_NE(here.output.find("is not empty; name the directory"), std::string::npos) << here.output;
    EXPECT_EQ(korvenda(dir, "-C home demo").status, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "home"), {}), 1);
    std::filesystem::create_directory(dir / "empty");
    EXPECT_EQ(korvenda(dir, "-C empty init").status, 0);
    EXPECT_TRUE(test::file_exists(dir / "empty/STATIC.DAT"));

    Result empty = korvenda(dir, "''");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.output.find("the program name is empty"), std::string::npos) << empty.output;
    Result script = korvenda(dir, "--keys - KRV03000", "{NOSUCHKEY}");
    EXPECT_EQ(script.output.find("key script: key script"), std::string::npos) << script.output;
    EXPECT_NE(script.output.find("korvenda: key script: unknown key {NOSUCHKEY}"), std::string::npos) << script.output;
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

// The help names every command and option, and so does the manual page.
TEST(CommandLine, HelpAndManualPageNameEveryCommandAndOption) {
    TempDir dir;
    Result help = korvenda(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("usage: korvenda", 0), 0u) << help.output;
    // The manual is found from the path of this source file as it was compiled, so the test needs
    // the source tree to be in place when it runs.
    const std::string manual = test::read_bytes(std::filesystem::path(__FILE__).parent_path() /
                                                "../../docs/korvenda.1");
    for (const char* word : {"init", "demo", "dump", "load", "--keys", "backup", "restore", "print", "pdf",
                             "--with-lpt1", "--last", "--password", "-C DIR", "--help", "--version", "Alt+1"}) {
        EXPECT_NE(help.output.find(word), std::string::npos) << word;
        std::string in_roff = word;
        // Puts a backslash before each hyphen, the way roff writes it, so --keys is also looked
        // for as \-\-keys. The step of 2 passes the new backslash and its hyphen; a smaller step
        // would find the same hyphen again without end.
        for (std::size_t at = 0; (at = in_roff.find('-', at)) != std::string::npos; at += 2) in_roff.insert(at, "\\");
        if (std::string(word) == "-C DIR") in_roff = "\\-C";
        EXPECT_TRUE(manual.find(word) != std::string::npos || manual.find(in_roff) != std::string::npos) << word;
    }
    Result version = korvenda(dir, "--version");
    EXPECT_EQ(version.status, 0);
    // The first newline is also the last character, so the version is exactly one line.
    EXPECT_TRUE(version.output.starts_with("korvenda ") && version.output.find('.') != std::string::npos &&
                version.output.ends_with("\n") && version.output.find('\n') == version.output.size() - 1)
        << version.output;
    EXPECT_EQ(korvenda(dir, "--version extra").status, 64);
}

// -C DIR runs any command as if started in DIR; the commands' own directory arguments are then
// taken from DIR, as git -C does.
TEST(CommandLine, DashCChoosesTheInstallationForEveryCommand) {
    TempDir dir;
    test::init_dir(dir / "office");
    const std::string in_office = korvenda(dir, "-C office dump STATIC.DAT").output;
    EXPECT_EQ(in_office, shell(dir, "cd office && '" KORVENDA_BINARY "' dump STATIC.DAT 2>&1").output);
    EXPECT_EQ(in_office.size(), 3u * 121u);

    struct Case {
        const char* arguments;
        int status;
        const char* shows;
    };
    for (const Case& c : {
             Case{"-C office --keys - KRV03000", 0, "keys ran out in KRV03000"},
             Case{"-Coffice --keys - KRV03000", 0, "keys ran out in KRV03000"},
             Case{"-C office -C .. -C office --keys - KRV03000", 0, "keys ran out in KRV03000"},
             Case{"-C office init second", 0, "a new installation"},
             Case{"-C missing dump STATIC.DAT", 1, "-C missing: No such file or directory"},
             Case{"-C", 64, "-C needs a directory"},
         }) {
        Result r = korvenda(dir, c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
        EXPECT_NE(r.output.find(c.shows), std::string::npos) << c.arguments << "\n" << r.output;
    }
    EXPECT_TRUE(test::file_exists(dir / "office/second/STATIC.DAT"));
    EXPECT_FALSE(test::file_exists(dir / "second"));
    Result lone = korvenda(dir, "-C office KRV03000");  // no terminal here, but the office was found
    EXPECT_EQ(lone.status, 2) << lone.output;
}

// The libraries the dynamic loader loaded for a command (its LD_DEBUG=libs trace), one a line.
std::string loaded_libraries(const TempDir& dir, const std::string& arguments) {
    Result r = shell(dir, "LD_DEBUG=libs KORVENDA_PRINT_QUEUE= '" KORVENDA_BINARY "' " + arguments +
                              " 2>&1 >/dev/null </dev/null | grep 'calling init:'");
    return r.output;
}

// A program starts without the print service's and the PDF library's dependencies; SQLite is the
// system's shared library, so its updates reach the suite.
TEST(CommandLine, ThePdfPrintServiceAndDatabaseLibrariesAreLoadedOnlyByWhatUsesThem) {
    TempDir dir;
    test::init_dir(dir.path());
    const std::string report = loaded_libraries(dir, "--keys - KRV03002");  // the aging report's start
    EXPECT_NE(report.find("libsqlite3.so"), std::string::npos) << report;
    EXPECT_EQ(report.find("libcups"), std::string::npos) << report;
    EXPECT_EQ(report.find("libhpdf"), std::string::npos) << report;
    if (dir.on_database())
        EXPECT_NE(report.find("libpq.so"), std::string::npos) << report;
    else
        EXPECT_EQ(report.find("libpq"), std::string::npos) << report;
    test::write_bytes(dir / "LPT1", "A REPORT\n\f");
    const std::string pdf = loaded_libraries(dir, "pdf reports.pdf");
    EXPECT_NE(pdf.find("libhpdf"), std::string::npos) << pdf;
    EXPECT_EQ(pdf.find("libcups"), std::string::npos) << pdf;
}

}  // namespace
}  // namespace krv
