#include "tests/support/fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

#include "data/files.h"
#include "runtime/change_lock.h"
#include "runtime/postgres.h"
#include "runtime/record_engine.h"
#include "tools/commands.h"

namespace krv::test {

TempDir::TempDir() {
    std::random_device rd;
    for (;;) {
        const std::string name = std::to_string(rd()) + std::to_string(rd());
        auto candidate = std::filesystem::temp_directory_path() / ("korvenda-test-" + name);
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            if (const char* server = std::getenv(TEST_DATABASE_VARIABLE)) make_database_installation(server, name);
            return;
        }
    }
}

// The directory's files in a schema of their own on the test server, named in its KORVENDA.CFG.
void TempDir::make_database_installation(const std::string& server, const std::string& name) {
    schema_ = "krv_" + name;
    server_ = server;
    std::string error;
    std::unique_ptr<postgres::Connection> connection = postgres::Connection::open(server_, error);
    ASSERT_TRUE(connection) << error;
    ASSERT_EQ(connection->execute(("CREATE SCHEMA " + schema_).c_str()).status(), status::ok);
    write_bytes(path_ / "KORVENDA.CFG", "database = " + database_url(server_, schema_) + "\n");
}

std::string database_url(const std::string& server, const std::string& schema) {
    return server + (server.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (schema_.empty()) return;
    std::string error;
    if (std::unique_ptr<postgres::Connection> connection = postgres::Connection::open(server_, error))
        (void)connection->execute(("DROP SCHEMA " + schema_ + " CASCADE").c_str()).status();
}

std::vector<Key> keys(std::string_view script) {
    std::vector<Key> parsed;
    std::string error;
    if (!parse_key_script(script, parsed, error)) ADD_FAILURE() << "bad key script: " << error;
    return parsed;
}

std::string text_at(const std::string& screen, int line, int column, int length) {
    std::size_t start = 0;
    for (int l = 1; l < line; ++l) {
        std::size_t end = screen.find('\n', start);
        if (end == std::string::npos) return {};
        start = end + 1;
    }
    auto skip = [&](std::size_t i, int characters) {
        for (; characters > 0 && i < screen.size(); --characters) do
                ++i;
            while (i < screen.size() && (static_cast<unsigned char>(screen[i]) & 0xC0) == 0x80);
        return i;
    };
    std::size_t from = skip(start, column - 1);
    return screen.substr(from, skip(from, length) - from);
}

const VirtualTerminal::Snapshot* Run::find(std::string_view text) const {
    for (auto it = snapshots.rbegin(); it != snapshots.rend(); ++it)
        if (it->screen.find(text) != std::string::npos) return &*it;
    return nullptr;
}

std::string Run::line(const VirtualTerminal::Snapshot& s, int n) {
    std::istringstream in(s.screen);
    std::string text;
    for (int i = 0; i < n && std::getline(in, text); ++i) {
    }
    return text;
}

Run run_program(const std::filesystem::path& dir, std::string_view program, std::string_view keys,
                const RunOptions& options) {
    VirtualTerminal term(test::keys(keys));
    // No program holds a change, and so the installation's change lock, across a wait.
    term.on_snapshot = [](const VirtualTerminal::Snapshot& s) {
        if (change_lock_held()) ADD_FAILURE() << s.heading() << ": a change is held across this wait";
    };
    TestClock clock(options.date, options.time);
    Session session(dir, term, clock, options.programs ? *options.programs : suite_programs());
    Run run;
    try {
        run.return_code = session.run(program);
    } catch (const KeysRanOut&) {
        run.keys_ran_out = true;
    }
    run.last_program = term.program();
    run.snapshots = term.snapshots();
    run.bells = term.bells();
    run.final_screen = term.screen_text();
    return run;
}

void init_dir(const std::filesystem::path& dir) {
    std::ostringstream err;
    ASSERT_EQ(init_installation(dir, DEFAULT_PASSWORD, err), 0) << err.str();
}

std::vector<std::string> dump(const std::filesystem::path& file) {
    std::ostringstream out, err;
    EXPECT_EQ(dump_file(file, out, err), 0) << err.str();
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void load(const std::filesystem::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    std::istringstream in(text);
    std::ostringstream err;
    ASSERT_EQ(load_file(file, in, err), 0) << err.str();
}

namespace {

// A sequential data file of an installation on a database: a table, whose records back to back
// are the bytes the file would hold.
const FileLayout* sequential_in_a_database(const std::filesystem::path& file) {
    const FileLayout* layout = find_file_layout(file.filename().string());
    if (!layout || layout->organisation != Organisation::sequential) return nullptr;
    return engine::database_of(engine::directory_of(file)) ? layout : nullptr;
}

}  // namespace

std::string read_bytes(const std::filesystem::path& file) {
    if (const FileLayout* layout = sequential_in_a_database(file)) {
        SequentialFile records = make_sequential_file(file, *layout);
        std::string bytes, record;
        if (!records.open(OpenMode::input).ok()) return bytes;
        while (records.read_next(record).ok()) bytes += record;
        std::ignore = records.close();
        return bytes;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const std::filesystem::path& file, std::string_view bytes) {
    if (const FileLayout* layout = sequential_in_a_database(file)) {
        SequentialFile records = make_sequential_file(file, *layout);
        ASSERT_EQ(records.open(OpenMode::output), status::ok) << file;
        ASSERT_EQ(records.write_all(bytes), status::ok) << file << ": not whole records";
        ASSERT_EQ(records.close(), status::ok) << file;
        return;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void make_full_printer(const std::filesystem::path& path) {
    ASSERT_EQ(::mknod(path.c_str(), S_IFCHR | 0660, makedev(1, 7)), 0) << path << ": " << std::strerror(errno);
}

int with_file_size_limit(std::uint64_t limit, const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &r);
        ::_exit(body());
    }
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace krv::test
