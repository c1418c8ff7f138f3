#pragma once
// The base of the tests that look at the database engine itself (its tables, its server):
// skipped when no test server is named (KORVENDA_TEST_DATABASE); sql_ reaches the schema that
// holds dir's data files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/postgres.h"
#include "tests/support/fixture.h"

namespace krv::test {

class OnTestServer : public ::testing::Test {
protected:
    void SetUp() override {
        const char* server = std::getenv(TEST_DATABASE_VARIABLE);
        if (!server) GTEST_SKIP() << "no test server (" << TEST_DATABASE_VARIABLE << ")";
        std::string error;
        sql_ = postgres::Connection::open(database_url(server, dir.schema()), error);
        ASSERT_TRUE(sql_) << error;
    }

    TempDir dir;
    std::unique_ptr<postgres::Connection> sql_;
};

}  // namespace krv::test
