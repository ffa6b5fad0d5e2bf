#ifndef CORE_COMMON_DATABASE_SQL_BUILDER_H_
#define CORE_COMMON_DATABASE_SQL_BUILDER_H_

#include <memory>
#include <string>
#include <vector>

#include "base/values.h"

namespace im {
namespace common {

// Statement builders of the storages. A storage describes an insert, update,
// delete or select with value trees; the builders turn them into statement
// text plus the list of values to bind, in placeholder order. Values never
// reach the statement text.
//
// Table names, column keys, field lists and the extra text are pasted into the
// statement: they must come from the library's constants, never from outside
// input. Table names and column keys are checked to be plain identifiers
// (letters, digits and "_", not starting with a digit); anything else is
// refused.
//
// A condition is:
//  - a dictionary: one group, the AND of one term per entry;
//  - a list of dictionaries: one group per dictionary, joined by OR;
//  - a value of kind none: no condition.
// A key is a column name, optionally followed (without separator) by one of
// the operator words "greate", "greate_and_equal", "less", "less_and_equal",
// "unequal" or "like"; without a word the column is compared with "==".
// Anything else (a list item that is not a dictionary or has no entry, an
// empty list, a scalar, a bad column name) is refused: the builders never turn
// a bad condition into a statement without a where clause.
//
// A refusing builder logs why and returns empty text; running an empty
// statement fails in the store.
//
// `bound` must be a list (a value of kind none is turned into an empty list);
// the builders append to it. The forms taking `const Value&` copy the values
// into `bound`; the forms taking `Value&&` move them and leave the input with
// emptied values.

// Placeholder form.

// "insert or replace into " (replace) or "insert or ignore into " the table
// with the keys of the rows as columns and one "?" per column. `values` is one
// dictionary or a list of dictionaries with equal keys; each row's values are
// appended to `bound` as one inner list, in column order.
std::string CreateAdvanceInsertSql(const std::string& table,
                                   const imbase::Value& values,
                                   bool replace,
                                   imbase::Value& bound);
std::string CreateAdvanceInsertSql(const std::string& table,
                                   imbase::Value&& values,
                                   bool replace,
                                   imbase::Value& bound);

// "update " table " set " key " = ? " ... and the condition. The set values
// precede the condition values in `bound`. An empty dictionary is refused.
std::string CreateAdvanceUpdateSql(const std::string& table,
                                   const imbase::Value& values,
                                   const imbase::Value& condition,
                                   const std::string& extra,
                                   imbase::Value& bound);
std::string CreateAdvanceUpdateSql(const std::string& table,
                                   imbase::Value&& values,
                                   const imbase::Value& condition,
                                   const std::string& extra,
                                   imbase::Value& bound);

std::string CreateAdvanceDeleteSql(const std::string& table,
                                   const imbase::Value& condition,
                                   const std::string& extra,
                                   imbase::Value& bound);

// "select * from " table, or "select " the fields joined by " , " " from "
// table, then the condition.
std::string CreateAdvanceSelectSql(const std::string& table,
                                   const imbase::Value& condition,
                                   const std::vector<std::string>& fields,
                                   const std::string& extra,
                                   imbase::Value& bound);

// The where clause of the placeholder form: " where " + the groups joined by
// " or " and, when `extra` is not empty, " and " + `extra`; when there are
// several groups and an extra condition, the groups are parenthesised so that
// `extra` restricts all of them. With no group, " where " + `extra`, or empty
// text without `extra`. Empty text also when the condition is refused.
std::string CreateCondition(const imbase::Value& condition,
                            const std::string& extra,
                            imbase::Value& bound);

// The column and the operator of a condition key: "status != " for the key
// statusunequal, "type == " for the key type.
std::string CreateConditionOperation(const std::string& key);

// Tail form (the conversation storage): `extra` is a tail appended after the
// where clause (an ordering and a limit), and every value's kind is checked
// while building.

std::string CreateUpdateSql(const std::string& table,
                            const imbase::Value& values,
                            const imbase::Value& condition,
                            const std::string& extra,
                            imbase::Value& bound);

std::string CreateDeleteSql(const std::string& table,
                            const imbase::Value& condition,
                            const std::string& extra,
                            imbase::Value& bound);

std::string CreateSelectSql(const std::string& table,
                            const imbase::Value& condition,
                            const std::vector<std::string>& fields,
                            const std::string& extra,
                            imbase::Value& bound);

// " where " + the groups joined by " or " when there is a group, then " " +
// `extra` when `extra` is not empty. Empty text when the condition is refused.
std::string CreateSqlCondition(const imbase::Value& condition,
                               const std::string& extra,
                               imbase::Value& bound);

// "?" after appending a copy of a bindable scalar to `bound`; empty text for
// a null pointer or a value of kind none, dictionary or list.
std::string GetSqlFormatString(const std::unique_ptr<imbase::Value>& value,
                               imbase::Value& bound);

// A LIKE pattern that matches |text| literally anywhere in a column, for a
// term written "<column> like ?" followed by kLikeEscapeClause: "%", "_"
// and the escape character (a backslash) are escaped in it, so that each
// character of the text matches only itself.
std::string MakeLikeContainsPattern(const std::string& text);
inline constexpr char kLikeEscapeClause[] = " escape '\\'";

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_DATABASE_SQL_BUILDER_H_
