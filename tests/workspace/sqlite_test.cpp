/*
 * Tests the thin SQLite wrapper on in-memory databases. Typed column readers fail rather than
 * convert between storage classes. Bound parameters stay data. A Transaction guard rolls back
 * unless committed, even after a refused commit. Failures to prepare, execute or open come back as
 * values.
 */
#include "workspace/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace halvane_lib::workspace::sql;

namespace {

// Each call opens a separate, empty database, since every ":memory:" open is private to its
// connection.
Connection memory() {
  auto connection = Connection::open(":memory:");
  EXPECT_TRUE(connection);
  return std::move(*connection);
}

TEST(Sqlite, ColumnReadersRefuseEveryOtherStorageClass) {
  Connection db = memory();
  // One row holds one value of each storage class: text, integer, real, NULL and blob.
  auto row = db.prepare("SELECT 'text', 42, 1.5, NULL, x'00'");
  ASSERT_TRUE(row && row->next_row());
  EXPECT_EQ(row->text(0).value(), "text");
  EXPECT_EQ(row->integer(1).value(), 42);
  // optional_real widens an integer to double and maps NULL to an empty value, while text and
  // integer refuse NULL.
  EXPECT_EQ(row->optional_real(1).value(), 42.0);
  EXPECT_EQ(row->optional_real(2).value(), 1.5);
  EXPECT_FALSE(row->optional_real(3).value());
  EXPECT_FALSE(row->optional_text(3).value());
  const struct {
    const char* label;
    bool failed;
  } refusals[] = {
      {"integer as text", !row->text(1)},        {"null as text", !row->text(3)},
      {"text as integer", !row->integer(0)},     {"real as integer", !row->integer(2)},
      {"null as integer", !row->integer(3)},     {"text as real", !row->optional_real(0)},
      {"blob as real", !row->optional_real(4)},  {"blob as text", !row->optional_text(4)},
      {"no such column", !row->text(9)},
  };
  for (const auto& r : refusals) EXPECT_TRUE(r.failed) << r.label;
}

TEST(Sqlite, BoundParametersAreDataNeverSql) {
  Connection db = memory();
  ASSERT_TRUE(db.execute("CREATE TABLE t(v TEXT)"));
  auto insert = db.prepare("INSERT INTO t VALUES(?1)");
  ASSERT_TRUE(insert);
  // The string closes a quote and appends a statement. Bound through ?1, it is stored word for
  // word and the table survives.
  const std::string hostile = "x'); DROP TABLE t; --";
  ASSERT_TRUE(insert->bind(1, hostile));
  ASSERT_TRUE(insert->run());
  auto back = db.prepare("SELECT v FROM t");
  ASSERT_TRUE(back && back->next_row());
  EXPECT_EQ(back->text(0).value(), hostile);
  EXPECT_FALSE(back->next_row());  // exactly one row: no row is a failure
}

TEST(Sqlite, ATransactionRollsBackUnlessCommittedAlsoAfterAFailedCommit) {
  Connection db = memory();
  ASSERT_TRUE(db.execute("CREATE TABLE t(v INTEGER)"));
  auto count = [&] {
    auto row = db.prepare("SELECT count(*) FROM t");
    EXPECT_TRUE(row && row->next_row());
    return row->integer(0).value();
  };
  {
    // The guard leaves scope without a commit, so the insert is rolled back.
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES(1)"));
  }
  EXPECT_EQ(count(), 0);
  EXPECT_TRUE(db.autocommit());

  // The hook refuses every commit, so commit() reports failure, and the guard must still leave the
  // connection outside a transaction.
  sqlite3_commit_hook(db.handle(), [](void*) { return 1; }, nullptr);
  {
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES(2)"));
    EXPECT_FALSE(transaction->commit());
  }
  EXPECT_TRUE(db.autocommit());
  EXPECT_EQ(count(), 0);

  sqlite3_commit_hook(db.handle(), nullptr, nullptr);
  {
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES(3)"));
    EXPECT_TRUE(transaction->commit());
  }
  EXPECT_EQ(count(), 1);
}

TEST(Sqlite, FailuresAreValues) {
  Connection db = memory();
  EXPECT_FALSE(db.prepare("SELEC nothing"));
  EXPECT_FALSE(db.execute("INSERT INTO missing VALUES(1)"));
  // A path with an embedded NUL cannot be passed on as a C string, so open refuses it.
  EXPECT_FALSE(Connection::open(std::string("/tmp/a\0b", 8)));
  EXPECT_FALSE(Connection::open("/nonexistent-dir/for/sure/db.sqlite3"));
}

}  // namespace
