// The korvenda command line, run as a separate process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "tests/support/fixture.h"

namespace krv {
namespace {

using test::TempDir;

struct Result {
    int status = -1;
    std::string output;
};

// Runs korvenda in dir with the shell command's arguments, stdin from input_file (or /dev/null).
Result korvenda(const TempDir& dir, const std::string& arguments, const std::string& input = "") {
    std::string input_path = (dir / "cli-input.txt").string();
    test::write_bytes(input_path, input);
    std::string command = "cd '" + dir.path().string() + "' && '" KORVENDA_BINARY "' " + arguments +
                          " < '" + input_path + "' 2>&1";
    Result r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return r;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) r.output.append(buffer.data(), n);
    int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

TEST(CommandLine, AHeadlessRunPrintsEachScreenAndEndsWhenTheKeysRunOut) {
    TempDir dir;
    test::init_dir(dir.path());
    Result r = korvenda(dir, "--keys - KRV03000", "15{ENTER}");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("--- KRV03000 waiting at 23,45\n"), 0u) << r.output;
    EXPECT_NE(r.output.find("--- KRV03000 pausing 3 s\n"), std::string::npos);
    EXPECT_NE(r.output.find("REQUESTED OPTION NOT AVAILABLE"), std::string::npos);
    EXPECT_TRUE(r.output.ends_with("\nkeys ran out in KRV03000\n")) << r.output;
    // a screen for each of the three keys, the pause and the menu again; then the closing line
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 5 * 26 + 1);
}

TEST(CommandLine, AHeadlessRunThatEndsByItselfExitsWithItsReturnCode) {
    TempDir dir;
    Result r = korvenda(dir, "--keys - KRV01000", "99{ENTER}");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("keys ran out"), std::string::npos);
}

TEST(CommandLine, WithoutATerminalTheSuiteRefusesToStart) {
    TempDir dir;
    Result r = korvenda(dir, "KRV03000");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << r.output;
    EXPECT_NE(r.output.find("korvenda: "), std::string::npos);
}

TEST(CommandLine, ASecondKorvendaOnTheSameDirectoryIsRefused) {
    TempDir dir;
    int fd = ::open((dir / "KORVENDA.LCK").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    Result r = korvenda(dir, "--keys - KRV03000", "");
    ::close(fd);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.output.find("already running"), std::string::npos) << r.output;
}

TEST(CommandLine, UnknownProgramsAndWordsAreRefused) {
    TempDir dir;
    Result unknown = korvenda(dir, "KRV09999");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("there is no program KRV09999"), std::string::npos);
    Result badscript = korvenda(dir, "--keys - KRV03000", "{NOSUCHKEY}");
    EXPECT_EQ(badscript.status, 64);
    Result usage = korvenda(dir, "dump");
    EXPECT_EQ(usage.status, 64);
    EXPECT_NE(usage.output.find("usage: korvenda"), std::string::npos);
}

}  // namespace
}  // namespace krv
