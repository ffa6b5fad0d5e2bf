/*
 * Compares, blank for blank, the SQL text that the builder functions make from Value dictionaries
 * and lists, and the list of values they hand back for binding. Two families are covered: the
 * placeholder form, whose extra text is one more condition and which binds a list or dictionary as
 * none, and the tail form, whose extra text follows the condition as it is and which refuses such
 * values. An empty statement means the input was refused. Most tests walk a table of cases and
 * give each case a fresh bound list, because the builders append to it. SQLite itself runs only in
 * the last test, for the like pattern.
 */
#include "core/common/database/sql_builder.h"

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/core/common/database/test_values.h"

namespace im {
namespace common {
namespace {

using imbase::Value;
using test::D;
using test::L;

using Maker = std::function<Value()>;

// A function, so that the tables can name it as a Maker without a lambda. As a condition, kind
// none means "no condition" and is accepted; as insert or set values it is refused.
Value None() {
  return Value();
}

// ---- Insert ----

struct InsertCase {
  const char* name;
  // A maker, not a Value: a builder may move strings out of a temporary, so each call gets values
  // of its own.
  Maker values;
  // True gives "insert or replace", false "insert or ignore".
  bool replace;
  const char* sql;  // Empty: refused.
  Maker bound;      // Checked only when the statement is built.
};

// Columns stand in sorted key order, whatever order the row was written in, and the bound values
// follow the columns. The bound list holds one inner list for each row, even for a single
// dictionary: D("a", 1, "b", "x") gives L(L(1, "x")).
TEST(SqlBuilderTest, InsertStatements) {
  const InsertCase cases[] = {
      {"one row", [] { return D("a", 1, "b", "x"); }, false,
       "insert or ignore into t (a, b) values (?, ?);",
       [] { return L(L(1, "x")); }},
      {"keys come out sorted", [] { return D("b", "x", "a", 1); }, true,
       "insert or replace into t (a, b) values (?, ?);",
       [] { return L(L(1, "x")); }},
      {"three rows, one statement",
       [] {
         // The text has placeholders for one row only. The three inner lists make the store run
         // that one statement three times, which is why rows whose keys differ from each other are
         // refused.
         return L(D("a", 1, "b", "x"), D("a", 2, "b", "y"),
                  D("a", 3, "b", "z"));
       },
       true, "insert or replace into t (a, b) values (?, ?);",
       [] { return L(L(1, "x"), L(2, "y"), L(3, "z")); }},
      {"single column", [] { return L(D("k", 7u)); }, false,
       "insert or ignore into t (k) values (?);", [] { return L(L(7u)); }},
      {"rows with other keys",
       [] { return L(D("a", 1, "b", 2), D("a", 1, "c", 2)); }, false, "",
       nullptr},
      {"rows with fewer keys", [] { return L(D("a", 1, "b", 2), D("a", 1)); },
       false, "", nullptr},
      {"empty list", [] { return L(); }, false, "", nullptr},
      {"empty dictionary", [] { return D(); }, false, "", nullptr},
      {"rows without keys", [] { return L(D(), D()); }, false, "", nullptr},
      {"item that is no dictionary", [] { return L(D("a", 1), 5); }, false, "",
       nullptr},
      {"scalar", [] { return Value(5); }, false, "", nullptr},
      {"none", None, false, "", nullptr},
      {"column that is no plain name", [] { return D("a) values (1);--", 1); },
       false, "", nullptr},
      {"column with a blank", [] { return D("a b", 1); }, false, "", nullptr},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    Value bound(Value::Type::kList);
    EXPECT_EQ(c.sql, CreateAdvanceInsertSql("t", c.values(), c.replace, bound));
    // Refused cases carry a null maker, and calling an empty std::function throws, so the bound
    // list is compared only when a statement is expected.
    if (*c.sql)
      EXPECT_EQ(c.bound(), bound);
  }
}

// SQL cannot bind a table name, so the name goes into the text itself. The cases cover an empty
// name, punctuation, a blank, a leading digit and a schema prefix.
TEST(SqlBuilderTest, InsertRefusesTableThatIsNoPlainName) {
  for (const char* table : {"", "t; drop table x", "t t", "1t", "t.x"}) {
    SCOPED_TRACE(table);
    Value bound(Value::Type::kList);
    EXPECT_EQ("", CreateAdvanceInsertSql(table, D("a", 1), false, bound));
  }
}

TEST(SqlBuilderTest, InsertCopiesFromConstAndMovesFromTemporary) {
  Value row = D("s", "text");
  // One list serves both calls, which shows that a second call adds its row after the first
  // instead of replacing it.
  Value bound(Value::Type::kList);
  CreateAdvanceInsertSql("t", row, false, bound);
  // Passing the named variable copies, so the caller's string is still whole here; only the
  // std::move below empties it.
  EXPECT_EQ("text", *row.FindStringKey("s"));
  CreateAdvanceInsertSql("t", std::move(row), false, bound);
  EXPECT_EQ("", *row.FindStringKey("s"));  // Moved out, kind kept.
  EXPECT_EQ(L(L("text"), L("text")), bound);
}

TEST(SqlBuilderTest, BoundOfKindNoneBecomesAList) {
  Value bound;
  EXPECT_EQ("insert or ignore into t (a) values (?);",
            CreateAdvanceInsertSql("t", D("a", 1), false, bound));
  EXPECT_EQ(L(L(1)), bound);

  // A bound value that already holds a number is refused, not turned into a list.
  Value not_a_list(3);
  EXPECT_EQ("", CreateAdvanceInsertSql("t", D("a", 1), false, not_a_list));
}

// ---- Operators ----

TEST(SqlBuilderTest, ConditionOperation) {
  // The operator word at the end of a key picks the operator and the rest is the column:
  // "timeless_and_equal" is "time" plus "less_and_equal", hence "time <= ". In "aless_countless"
  // the first "less" ends at character 5 of 15, so no word counts and the whole key is compared
  // with ==.
  const struct {
    const char* key;
    // Ends in a blank and has no placeholder yet. In full clauses this shows as two blanks in the
    // placeholder form, "type ==  ? ", and one in the tail form, "type == ?".
    const char* expected;
  } cases[] = {
      {"type", "type == "},
      {"timegreate", "time > "},
      {"timegreate_and_equal", "time >= "},
      {"timeless", "time < "},
      {"timeless_and_equal", "time <= "},
      {"statusunequal", "status != "},
      {"namelike", "name like "},
      // A word counts only when its first occurrence ends the key; a key
      // whose word also stands earlier is compared whole.
      {"lessless", "lessless == "},
      {"aless_countless", "aless_countless == "},
      {"greategreate", "greategreate == "},
      {"likeslike", "likeslike == "},
      {"unequal_countunequal", "unequal_countunequal == "},
      {"less_and_equal_sizeless_and_equal",
       "less_and_equal_sizeless_and_equal == "},
      // "greate" first ends inside the key, so the longer word is tried.
      {"greate_and_equal_x", "greate_and_equal_x == "},
      {"agreate_and_equal", "a >= "},
      {"aless_and_equal", "a <= "},
      {"lessx", "lessx == "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.expected, CreateConditionOperation(c.key));
  }
}

// ---- Placeholder-form conditions ----

struct ConditionCase {
  const char* name;
  Maker condition;
  // Raw SQL joined to the condition with "and"; empty for none.
  const char* extra;
  const char* clause;
  // A flat list, unlike the nested rows of an insert: one value for each placeholder, in the order
  // they stand in the clause.
  Maker bound;
};

// "and" binds tighter than "or", so groups need no parentheses among themselves, but an extra
// condition after several groups does. Without them "seq > 0" would restrict only the last group,
// and a row with sid x and type 1 would match whatever its seq. One group needs none. An empty
// dictionary or kind none gives no clause and is no refusal, while an empty list is refused, as
// the bad conditions below show.
TEST(SqlBuilderTest, Conditions) {
  const ConditionCase cases[] = {
      {"operator word", [] { return D("statusunequal", 7); }, "",
       " where status !=  ? ", [] { return L(7); }},
      {"operator word that also stands earlier in the key",
       [] { return D("aless_countless", 3); }, "",
       " where aless_countless ==  ? ", [] { return L(3); }},
      {"terms sorted and joined by and",
       [] { return D("type", 1, "sid", "x"); }, "",
       " where sid ==  ?  and type ==  ? ", [] { return L("x", 1); }},
      {"groups joined by or",
       [] { return L(D("type", 1, "sid", "x"), D("type", 2, "sid", "y")); }, "",
       " where sid ==  ?  and type ==  ?  or sid ==  ?  and type ==  ? ",
       [] { return L("x", 1, "y", 2); }},
      {"extra restricts every group",
       [] { return L(D("type", 1, "sid", "x"), D("type", 2, "sid", "y")); },
       "seq > 0",
       " where (sid ==  ?  and type ==  ?  or sid ==  ?  and type ==  ? ) and "
       "seq > 0",
       [] { return L("x", 1, "y", 2); }},
      {"one group with extra", [] { return D("type", 1); }, "seq > 0",
       " where type ==  ?  and seq > 0", [] { return L(1); }},
      {"one-item list with extra", [] { return L(D("type", 1)); }, "seq > 0",
       " where type ==  ?  and seq > 0", [] { return L(1); }},
      {"empty dictionary with extra", [] { return D(); }, "seq > 0",
       " where seq > 0", [] { return L(); }},
      {"empty dictionary", [] { return D(); }, "", "", [] { return L(); }},
      {"none", None, "", "", [] { return L(); }},
      {"none with extra", None, "seq > 0", " where seq > 0",
       [] { return L(); }},
  };
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Value bound(Value::Type::kList);
    EXPECT_EQ(c.clause, CreateCondition(c.condition(), c.extra, bound));
    EXPECT_EQ(c.bound(), bound);
  }
}

// Conditions that must never turn into a statement without a where clause.
const struct {
  const char* name;
  // Called eight times for each case, once for each builder.
  Maker condition;
} kBadConditions[] = {
    {"item that is no dictionary", [] { return L(D("a", 1), 5); }},
    {"item that is a list", [] { return L(L(D("a", 1))); }},
    {"empty list", [] { return L(); }},
    {"empty dictionary in a list", [] { return L(D("a", 1), D()); }},
    {"scalar", [] { return Value("a = 1"); }},
    {"column that is no plain name", [] { return D("a = 1 or 1", 1); }},
    {"operator word without column", [] { return D("like", "x"); }},
};

TEST(SqlBuilderTest, BadConditionsAreRefusedByEveryBuilder) {
  for (const auto& c : kBadConditions) {
    SCOPED_TRACE(c.name);
    Value bound(Value::Type::kList);
    // For CreateCondition alone an empty string is also the answer to an empty dictionary. The
    // statement builders below have to tell the two apart: a refused condition taken for a missing
    // one would yield "delete from t;", which empties the table.
    EXPECT_EQ("", CreateCondition(c.condition(), "", bound));
    EXPECT_EQ("", CreateAdvanceDeleteSql("t", c.condition(), "", bound));
    // The table and set values are good, so an empty result can only come from the condition.
    EXPECT_EQ("",
              CreateAdvanceUpdateSql("t", D("a", 1), c.condition(), "", bound));
    EXPECT_EQ("", CreateAdvanceSelectSql("t", c.condition(), {}, "", bound));
    EXPECT_EQ("", CreateSqlCondition(c.condition(), "", bound));
    EXPECT_EQ("", CreateDeleteSql("t", c.condition(), "", bound));
    EXPECT_EQ("", CreateUpdateSql("t", D("a", 1), c.condition(), "", bound));
    EXPECT_EQ("", CreateSelectSql("t", c.condition(), {}, "", bound));
  }
}

// ---- Placeholder-form statements ----

TEST(SqlBuilderTest, UpdateStatements) {
  {
    Value bound(Value::Type::kList);
    EXPECT_EQ("update session set msg_unread = ?  where type ==  ? ;",
              CreateAdvanceUpdateSql("session", D("msg_unread", 0),
                                     D("type", 1), "", bound));
    EXPECT_EQ(L(0, 1), bound);  // Set values first.
  }
  {
    Value bound(Value::Type::kList);
    EXPECT_EQ(
        "update message set seq = ? , status = ?  where (rand ==  ?  or rand "
        "==  ? ) and time > 5;",
        CreateAdvanceUpdateSql("message", D("status", 2, "seq", 9),
                               L(D("rand", 1), D("rand", 2)), "time > 5",
                               bound));
    // Set values come first in column order, seq 9 and status 2, then one rand for each group, 1
    // and 2. The extra condition is plain text and binds nothing.
    EXPECT_EQ(L(9, 2, 1, 2), bound);
  }
  {
    // Moves the set values.
    Value values = D("content", "abc");
    Value bound(Value::Type::kList);
    CreateAdvanceUpdateSql("message", std::move(values), Value(), "", bound);
    EXPECT_EQ(L("abc"), bound);
    EXPECT_EQ("", *values.FindStringKey("content"));
  }
}

TEST(SqlBuilderTest, UpdateRefusals) {
  // The condition D("id", 1) is good throughout, so the set values cause each refusal. A list of
  // rows, fine for an insert, is refused here, since an update takes one set of values.
  const struct {
    const char* name;
    Maker values;
  } cases[] = {
      {"empty dictionary", [] { return D(); }},
      {"list", [] { return L(D("a", 1)); }},
      {"none", None},
      {"column that is no plain name", [] { return D("a = 1, b", 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value bound(Value::Type::kList);
    EXPECT_EQ("",
              CreateAdvanceUpdateSql("t", c.values(), D("id", 1), "", bound));
    EXPECT_EQ("", CreateUpdateSql("t", c.values(), D("id", 1), "", bound));
  }
}

// A list or dictionary given as one value never enters the flat bound list
// as a list: the store would run each such item as a row of its own.
TEST(SqlBuilderTest, ListOrDictionaryValueIsBoundAsNone) {
  const struct {
    const char* name;
    Maker value;
  } cases[] = {
      {"list", [] { return L(7, 8); }},
      {"empty list", [] { return L(); }},
      {"dictionary", [] { return D("x", 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Value bound(Value::Type::kList);
      EXPECT_EQ("update t set a = ? , b = ?  where id ==  ? ;",
                CreateAdvanceUpdateSql("t", D("a", c.value(), "b", 2),
                                       D("id", 1), "", bound));
      // None keeps the place of the value it replaces: three placeholders, three values. Dropping
      // it would shift the rest, putting 2 into a and 1 into b and leaving the id without a value.
      EXPECT_EQ(L(Value(), 2, 1), bound);
    }
    {
      // Moved set values must get the same replacement as the copied ones above.
      Value values = D("a", c.value());
      Value bound(Value::Type::kList);
      CreateAdvanceUpdateSql("t", std::move(values), Value(), "", bound);
      EXPECT_EQ(L(Value()), bound);
    }
    {
      Value bound(Value::Type::kList);
      EXPECT_EQ(
          "delete from t where a ==  ?  and b ==  ? ;",
          CreateAdvanceDeleteSql("t", D("a", c.value(), "b", 3), "", bound));
      // In SQL a comparison with NULL is never true, so this delete matches no row instead of too
      // many.
      EXPECT_EQ(L(Value(), 3), bound);
    }
    {
      Value bound(Value::Type::kList);
      EXPECT_EQ(" where a ==  ?  or b ==  ? ",
                CreateCondition(L(D("a", 4), D("b", c.value())), "", bound));
      // Only the second group is lost to NULL; rows where a is 4 still match.
      EXPECT_EQ(L(4, Value()), bound);
    }
  }
}

TEST(SqlBuilderTest, DeleteAndSelectStatements) {
  {
    Value bound(Value::Type::kList);
    EXPECT_EQ(
        "delete from message where sid ==  ?  and type ==  ? ;",
        CreateAdvanceDeleteSql("message", D("type", 1, "sid", "u"), "", bound));
    EXPECT_EQ(L("u", 1), bound);
  }
  {
    Value bound(Value::Type::kList);
    // Kind none is the explicit way to address the whole table, unlike the refused conditions
    // above.
    EXPECT_EQ("delete from message;",
              CreateAdvanceDeleteSql("message", Value(), "", bound));
  }
  {
    Value bound(Value::Type::kList);
    // Selected columns go into the text as given, joined by " , ". Expressions and aliases
    // therefore pass, where a condition's column must be a plain name.
    EXPECT_EQ(
        "select max(client_time) as newest_client_time , max(time) as "
        "newest_server_time from message where status !=  ? ;",
        CreateAdvanceSelectSql("message", D("statusunequal", 7),
                               {"max(client_time) as newest_client_time",
                                "max(time) as newest_server_time"},
                               "", bound));
    EXPECT_EQ(L(7), bound);
  }
  {
    Value bound(Value::Type::kList);
    // An empty column list selects *. A list of one-key dictionaries looks up several ids in one
    // statement.
    EXPECT_EQ("select * from idcache where tiny_id ==  ?  or tiny_id ==  ? ;",
              CreateAdvanceSelectSql(
                  "idcache",
                  L(D("tiny_id", test::U64(5)), D("tiny_id", test::U64(6))), {},
                  "", bound));
    EXPECT_EQ(L(test::U64(5), test::U64(6)), bound);
  }
  {
    // The placeholder form checks no kind: an unbindable value is bound as
    // none, which binds NULL in the store.
    Value bound(Value::Type::kList);
    EXPECT_EQ("select * from t where a ==  ? ;",
              CreateAdvanceSelectSql("t", D("a", L()), {}, "", bound));
    EXPECT_EQ(L(Value()), bound);
  }
}

// ---- Tail form ----

TEST(SqlBuilderTest, TailFormStatements) {
  {
    Value bound(Value::Type::kList);
    // The tail is no condition, so it follows without "where" or "and", even when there is no
    // condition before it.
    EXPECT_EQ("select * from session order by active_time desc limit 0,20;",
              CreateSelectSql("session", Value(), {},
                              "order by active_time desc limit 0,20", bound));
    EXPECT_EQ(L(), bound);
  }
  {
    Value bound(Value::Type::kList);
    // No parentheses here, unlike the placeholder form with an extra condition: "order by" applies
    // to the whole result, not to the last group.
    EXPECT_EQ(
        " where sid == ? and type == ? or sid == ? and type == ? order by "
        "active_time desc",
        CreateSqlCondition(
            L(D("type", 1, "sid", "x"), D("type", 2, "sid", "y")),
            "order by active_time desc", bound));
    EXPECT_EQ(L("x", 1, "y", 2), bound);
  }
  {
    Value bound(Value::Type::kList);
    EXPECT_EQ("update session set msg_unread = ? where type == ?;",
              CreateUpdateSql("session", D("msg_unread", 0), D("type", 1), "",
                              bound));
    EXPECT_EQ(L(0, 1), bound);
  }
  {
    Value bound(Value::Type::kList);
    EXPECT_EQ("delete from session where sid == ? and type == ?;",
              CreateDeleteSql("session", D("type", 1, "sid", "x"), "", bound));
    EXPECT_EQ(L("x", 1), bound);
  }
  {
    Value bound(Value::Type::kList);
    // The key splits into the column active_time and the word "greate".
    EXPECT_EQ("select sum(msg_unread) from session where active_time > ?;",
              CreateSelectSql("session", D("active_timegreate", 3),
                              {"sum(msg_unread)"}, "", bound));
    EXPECT_EQ(L(3), bound);
  }
}

TEST(SqlBuilderTest, TailFormRefusesUnbindableValues) {
  Value bound(Value::Type::kList);
  EXPECT_EQ("", CreateSqlCondition(D("a", D()), "", bound));
  EXPECT_EQ("", CreateSqlCondition(L(D("a", L())), "", bound));
  // Kind none is refused as a value here too, while the placeholder form would bind it as NULL.
  EXPECT_EQ("", CreateSelectSql("t", D("a", Value()), {}, "", bound));
  EXPECT_EQ("", CreateUpdateSql("t", D("a", L()), D("id", 1), "", bound));
  EXPECT_EQ("", CreateDeleteSql("t", D("a", D()), "", bound));
}

// A bindable value is appended to the list and answered with "?". A null pointer, none, a
// dictionary or a list gives an empty string and must leave the list untouched, or later values
// would no longer line up with their placeholders.
TEST(SqlBuilderTest, GetSqlFormatString) {
  Value bound(Value::Type::kList);
  EXPECT_EQ("", GetSqlFormatString(nullptr, bound));
  EXPECT_EQ("", GetSqlFormatString(std::make_unique<Value>(), bound));
  EXPECT_EQ("", GetSqlFormatString(std::make_unique<Value>(D()), bound));
  EXPECT_EQ("", GetSqlFormatString(std::make_unique<Value>(L()), bound));
  EXPECT_EQ(L(), bound);
  EXPECT_EQ("?", GetSqlFormatString(std::make_unique<Value>(true), bound));
  EXPECT_EQ("?", GetSqlFormatString(std::make_unique<Value>(2.5), bound));
  EXPECT_EQ("?", GetSqlFormatString(
                     std::make_unique<Value>(Value::BlobStorage{1, 2}), bound));
  EXPECT_EQ(L(true, 2.5, test::Blob({1, 2})), bound);
}

// The contains pattern with the escape clause, run by SQLite itself: the
// wildcard characters and the escape character of a keyword match only
// themselves, and any text containing the keyword matches.
TEST(SqlBuilderTest, ContainsPatternMatchesLiterally) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // SQLite's like has no escape character unless the statement names one, so a pattern from
  // MakeLikeContainsPattern has its meaning only together with this clause.
  const std::string sql =
      std::string("select ? like ?") + kLikeEscapeClause + ";";
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr),
            SQLITE_OK);
  struct Case {
    const char* text;
    const char* keyword;
    // The false cases are those that a raw wildcard would match: in "0%" an unescaped % would
    // accept "500 off", and in "a_b" an unescaped _ would accept "axb". The empty keyword matches
    // any text, and like ignores the case of ASCII letters, so "mixed" finds "Mixed".
    bool matches;
  } cases[] = {
      {"50% off", "0%", true},     {"500 off", "0%", false},
      {"a_b", "a_b", true},        {"axb", "a_b", false},
      {"back\\slash", "k\\s", true}, {"backslash", "k\\s", false},
      {"c:\\%_", "\\%_", true},   {"c:\\x", "\\%", false},
      {"anything", "", true},      {"Mixed", "mixed", true},
  };
  for (const Case& c : cases) {
    const std::string pattern = MakeLikeContainsPattern(c.keyword);
    // A statement that has been stepped must be reset before it takes new bindings; otherwise the
    // bind calls fail and the old values stay.
    sqlite3_reset(statement);
    sqlite3_bind_text(statement, 1, c.text, -1, SQLITE_TRANSIENT);
    // SQLITE_TRANSIENT makes SQLite copy the text, so the binding does not depend on the pattern
    // string, which dies at the end of each pass.
    sqlite3_bind_text(statement, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
    // A select without a table yields exactly one row, here holding 1 or 0.
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), c.matches ? 1 : 0)
        << c.text << " / " << c.keyword;
  }
  // Finalized first, because sqlite3_close refuses to close a connection that still has a prepared
  // statement.
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

}  // namespace
}  // namespace common
}  // namespace im
