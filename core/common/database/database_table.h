#ifndef CORE_COMMON_DATABASE_DATABASE_TABLE_H_
#define CORE_COMMON_DATABASE_DATABASE_TABLE_H_

#include <string>
#include <vector>

#include "base/memory/scoped_refptr.h"
#include "core/common/database/sqlite_store.h"

// The tables of the two per-user databases, their creation, their column
// upgrades and the migration of a store of the older single-file format.
//
// The im database ("im.db") holds session, idcache, userinfo, groupinfo,
// groupmemberinfo and userconfig; the message database ("msg_0.db") holds
// message. Every table but userconfig starts with an autoincrement id. The
// schema version is not stored: the column upgrades look at the columns that
// exist. The rows of the message database carry a version of their own
// (kMessageRowsVersion), for the upgrades that change rows once.

namespace im {
namespace common {

// ---- Table names ----
inline constexpr char conversation_table_name[] = "session";
inline constexpr char id_table_name[] = "idcache";
inline constexpr char userinfo_table_name[] = "userinfo";
inline constexpr char groupinfo_table_name[] = "groupinfo";
inline constexpr char groupmember_table_name[] = "groupmemberinfo";
inline constexpr char userconfig_table_name[] = "userconfig";
inline constexpr char message_table_name[] = "message";

// ---- session: one row per conversation ----
inline constexpr char conversation_type[] = "type";
inline constexpr char conversation_sid[] = "sid";
inline constexpr char conversation_msg_unread[] = "msg_unread";
inline constexpr char conversation_active_time[] = "active_time";
inline constexpr char conversation_content[] = "content";
inline constexpr char conversation_group_latest_seq[] = "group_latest_seq";
inline constexpr char conversation_group_read_seq[] = "group_readed_seq";
inline constexpr char conversation_group_revoke_time[] = "group_revoke_time";
inline constexpr char conversation_c2c_read_time[] = "c2c_readed_time";
inline constexpr char conversation_c2c_receipt_time[] = "c2c_receipt_time";
inline constexpr char conversation_group_name[] = "group_name";

// ---- idcache: user id to tiny id ----
inline constexpr char id_userid[] = "user_id";
inline constexpr char id_tinyid[] = "tiny_id";

// ---- userinfo: user profiles and friendship data ----
inline constexpr char userinfo_user_id[] = "user_id";
inline constexpr char userinfo_tiny_id[] = "tiny_id";
inline constexpr char userinfo_nick_name[] = "nick_name";
inline constexpr char userinfo_face_url[] = "face_url";
inline constexpr char userinfo_gender[] = "gender";
inline constexpr char userinfo_birthday[] = "birthday";
inline constexpr char userinfo_language[] = "language";
inline constexpr char userinfo_location[] = "location";
inline constexpr char userinfo_signature[] = "signature";
inline constexpr char userinfo_level[] = "level";
inline constexpr char userinfo_role[] = "role";
inline constexpr char userinfo_allow_type[] = "allow_type";
inline constexpr char userinfo_relation_type[] = "relation_type";
inline constexpr char userinfo_remark[] = "remark";
inline constexpr char userinfo_add_time[] = "add_time";
inline constexpr char userinfo_add_source[] = "add_source";
inline constexpr char userinfo_add_wording[] = "add_wording";
inline constexpr char userinfo_standard_sequence[] = "standard_sequence";
inline constexpr char userinfo_custom_sequence[] = "custom_sequence";
inline constexpr char userinfo_friend_groups[] = "friend_groups";
inline constexpr char userinfo_custom_user_info[] = "custom_user_info";
inline constexpr char userinfo_custom_friend_info[] = "custom_friend_info";
inline constexpr char userinfo_last_update_time[] = "last_update_time";

// ---- groupinfo: joined groups and the user's own membership ----
inline constexpr char groupinfo_group_id[] = "group_id";
inline constexpr char groupinfo_group_name[] = "group_name";
inline constexpr char groupinfo_group_type[] = "group_type";
inline constexpr char groupinfo_face_url[] = "face_url";
inline constexpr char groupinfo_notification[] = "notification";
inline constexpr char groupinfo_introduction[] = "introduction";
inline constexpr char groupinfo_create_time[] = "create_time";
inline constexpr char groupinfo_owner_userid[] = "owner_userid";
inline constexpr char groupinfo_owner_tinyid[] = "owner_tinyid";
inline constexpr char groupinfo_member_count[] = "member_count";
inline constexpr char groupinfo_max_member_count[] = "max_member_count";
inline constexpr char groupinfo_online_member_count[] = "online_member_count";
inline constexpr char groupinfo_add_option[] = "add_option";
inline constexpr char groupinfo_is_shutup_all[] = "is_shutup_all";
inline constexpr char groupinfo_visible[] = "member_visible";
inline constexpr char groupinfo_searchable[] = "group_searchable";
inline constexpr char groupinfo_info_sequence[] = "groupinfo_sequence";
inline constexpr char groupinfo_info_timestamp[] = "groupinfo_timestamp";
inline constexpr char groupinfo_next_message_sequence[] =
    "next_message_sequence";
inline constexpr char groupinfo_last_message_timestamp[] =
    "last_message_timestamp";
inline constexpr char groupinfo_message_revoke_timestamp[] =
    "message_revoke_timestamp";
inline constexpr char groupinfo_custom_info[] = "custom_info";
inline constexpr char groupinfo_name_card[] = "self_name_card";
inline constexpr char groupinfo_join_time[] = "self_join_time";
inline constexpr char groupinfo_self_role[] = "self_role";
inline constexpr char groupinfo_message_recv_option[] =
    "self_message_recv_option";
inline constexpr char groupinfo_message_read_sequence[] =
    "self_message_read_sequence";
inline constexpr char groupinfo_last_update_time[] = "last_update_time";
inline constexpr char groupinfo_ignored_unread_sequence[] =
    "ignored_unread_sequence";

// ---- groupmemberinfo: members of groups ----
inline constexpr char groupmember_group_id[] = "group_id";
inline constexpr char groupmember_user_id[] = "user_id";
inline constexpr char groupmember_tiny_id[] = "tiny_id";
inline constexpr char groupmember_remark[] = "remark";
inline constexpr char groupmember_name_card[] = "name_card";
inline constexpr char groupmember_nick_name[] = "nick_name";
inline constexpr char groupmember_face_url[] = "face_url";
inline constexpr char groupmember_join_time[] = "join_time";
inline constexpr char groupmember_shutup_time[] = "shutup_time";
inline constexpr char groupmember_role[] = "role";
inline constexpr char groupmember_message_recv_option[] = "message_recv_option";
inline constexpr char groupmember_message_read_sequence[] =
    "message_read_sequence";
inline constexpr char groupmember_custom_info[] = "custom_info";
inline constexpr char groupmember_last_update_time[] = "last_update_time";

// ---- userconfig: key and value settings of the user ----
inline constexpr char userconfig_key[] = "key";
inline constexpr char userconfig_value[] = "value";

// ---- message: one row per message ----
inline constexpr char message_type[] = "type";
inline constexpr char message_sid[] = "sid";
inline constexpr char message_time[] = "time";
inline constexpr char message_is_self[] = "is_self";
inline constexpr char message_is_read[] = "is_read";
inline constexpr char message_status[] = "status";
inline constexpr char message_seq[] = "seq";
inline constexpr char message_rand[] = "rand";
inline constexpr char message_flag[] = "flag";
inline constexpr char message_sender[] = "sender";
inline constexpr char message_content[] = "content";
inline constexpr char message_client_time[] = "client_time";
inline constexpr char message_element_types[] = "element_types";
inline constexpr char message_element_descriptions[] = "element_descriptions";

// ---- Creation statements ----
inline constexpr char session_create_table[] =
    "CREATE TABLE IF NOT EXISTS session("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "type INTEGER, "
    "sid VARCHAR(255), "
    "msg_unread INTEGER, "
    "active_time INTEGER, "
    "content BLOB, "
    "group_latest_seq UNSIGNED BIG INT, "
    "group_readed_seq UNSIGNED BIG INT, "
    "group_revoke_time UNSIGNED BIG INT, "
    "c2c_readed_time UNSIGNED BIG INT, "
    "c2c_receipt_time UNSIGNED BIG INT, "
    "group_name VARCHAR(255), "
    "UNIQUE(type, sid));";

// The conversation list pages by `active_time` (highest first, below a
// given key); without an index every page would scan and sort the whole
// table, so that listing every conversation grew with the square of their
// number.
inline constexpr char session_active_time_create_index[] =
    "CREATE INDEX IF NOT EXISTS session_active_time ON session(active_time);";

inline constexpr char id_create_table[] =
    "CREATE TABLE IF NOT EXISTS idcache("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "user_id VARCHAR(255), "
    "tiny_id UNSIGNED BIG INT, "
    "UNIQUE(user_id));";

inline constexpr char userinfo_create_table[] =
    "CREATE TABLE IF NOT EXISTS userinfo("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "user_id VARCHAR(255), "
    "tiny_id UNSIGNED BIG INT, "
    "nick_name VARCHAR(255), "
    "face_url VARCHAR(255), "
    "gender INTEGER(255), "
    "birthday INTEGER, "
    "language INTEGER, "
    "location VARCHAR(255), "
    "signature VARCHAR(255), "
    "level INTEGER, "
    "role INTEGER, "
    "allow_type INTEGER, "
    "relation_type INTEGER, "
    "remark VARCHAR(255), "
    "add_time UNSIGNED BIG INT, "
    "add_source VARCHAR(255), "
    "add_wording VARCHAR(255), "
    "standard_sequence UNSIGNED BIG INT, "
    "custom_sequence UNSIGNED BIG INT, "
    "friend_groups BLOB, "
    "custom_user_info BLOB, "
    "custom_friend_info BLOB, "
    "last_update_time UNSIGNED BIG INT, "
    "UNIQUE(user_id));";

inline constexpr char groupinfo_create_table[] =
    "CREATE TABLE IF NOT EXISTS groupinfo("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "group_id VARCHAR(255), "
    "group_name VARCHAR(255), "
    "group_type VARCHAR(255), "
    "face_url VARCHAR(255), "
    "notification VARCHAR(255), "
    "introduction VARCHAR(255), "
    "create_time UNSIGNED BIG INT, "
    "owner_userid VARCHAR(255), "
    "owner_tinyid UNSIGNED BIG INT, "
    "member_count UNSIGNED BIG INT, "
    "max_member_count UNSIGNED BIG INT, "
    "online_member_count UNSIGNED BIG INT, "
    "add_option INTEGER, "
    "is_shutup_all BOOLEAN, "
    "member_visible BOOLEAN, "
    "group_searchable BOOLEAN, "
    "groupinfo_sequence UNSIGNED BIG INT, "
    "groupinfo_timestamp UNSIGNED BIG INT, "
    "next_message_sequence UNSIGNED BIG INT, "
    "last_message_timestamp UNSIGNED BIG INT, "
    "message_revoke_timestamp UNSIGNED BIG INT, "
    "custom_info BLOB, "
    "self_name_card VARCHAR(255), "
    "self_join_time UNSIGNED BIG INT, "
    "self_role INTEGER, "
    "self_message_recv_option INTEGER, "
    "self_message_read_sequence UNSIGNED BIG INT, "
    "last_update_time UNSIGNED BIG INT, "
    "ignored_unread_sequence BLOB, "
    "UNIQUE(group_id));";

inline constexpr char groupmember_create_table[] =
    "CREATE TABLE IF NOT EXISTS groupmemberinfo("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "group_id VARCHAR(255), "
    "user_id VARCHAR(255), "
    "tiny_id UNSIGNED BIG INT, "
    "remark VARCHAR(255), "
    "name_card VARCHAR(255), "
    "nick_name VARCHAR(255), "
    "face_url VARCHAR(255), "
    "join_time UNSIGNED BIG INT, "
    "shutup_time UNSIGNED BIG INT, "
    "role INTEGER, "
    "message_recv_option INTEGER, "
    "message_read_sequence UNSIGNED BIG INT, "
    "custom_info BLOB, "
    "last_update_time UNSIGNED BIG INT, "
    "UNIQUE(group_id, user_id));";

inline constexpr char userconfig_create_table[] =
    "CREATE TABLE IF NOT EXISTS userconfig("
    "key VARCHAR(255) PRIMARY key, "
    "value BLOB);";

inline constexpr char message_create_table[] =
    "CREATE TABLE IF NOT EXISTS message("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "type INTEGER, "
    "sid VARCHAR(255), "
    "time INTEGER, "
    "is_self BOOLEAN, "
    "is_read BOOLEAN, "
    "status INTEGER, "
    "seq UNSIGNED BIG INT, "
    "rand UNSIGNED BIG INT, "
    "flag UNSIGNED BIG INT, "
    "sender VARCHAR(255), "
    "content BLOB, "
    "client_time INTEGER, "
    "element_types INTEGER, "
    "element_descriptions VARCHAR(8192), "
    "UNIQUE(type, sid, seq, rand, time, is_self));";

// The rows a send of the user's own leaves behind: sending (1) and send
// failed (3), few in any store. The statements that look for them name
// these statuses as literals, in this condition or as one of its two terms:
// SQLite uses a partial index only where it sees that the statement's
// condition implies the index's, which it never does for a bound value.
#define JOV_MESSAGE_SEND_ROWS_CONDITION "(status=1 or status=3)"

// Finds those rows by status, then conversation and random, without reading
// a conversation's other rows: at every open (rows left sending fail), and
// whenever the service's copy of the user's own message arrives. Partial, it
// costs the other rows nothing; its columns are in every layout the table
// ever had, and a build that does not know it keeps it up to date as any
// index.
inline constexpr char message_send_rows_create_index[] =
    "CREATE INDEX IF NOT EXISTS message_send_rows ON message(status, type, "
    "sid, rand) WHERE " JOV_MESSAGE_SEND_ROWS_CONDITION ";";

// The version of the rows of the message database, kept in the file's
// header as SQLite's user_version (4 bytes, big-endian, at offset 60), which
// builds before it left 0. Each version names what the rows of a store have
// been brought to once:
//  1. No row kept only to show a group's last message (status 7) names no
//     sender while holding an element other than a group tip or a group
//     system notice: earlier builds kept such rows for the conversation list
//     when the sender could not be named, and such a row must not be read as
//     a whole message. The current build keeps a row for display only with
//     its sender, or without one when the service itself sent the message.
inline constexpr int kMessageRowsVersion = 1;

// Removes the rows of version 1 from a store of an earlier build: rows kept
// for display only, whose real rows come with the group's messages. Element
// kinds are read from `element_types`; a row without it (of the older
// layout) may hold anything and is removed too. Nothing of any other status
// is touched. 33024 holds the bits of a group tip (type 9: bit 8) and of a
// group system notice (type 16: bit 15). No index holds the status of these
// rows: the table is read once, in its own order ("+type" keeps SQLite from
// walking the unique index, which would look up every group row apart, ten
// times slower in a large store).
inline constexpr char message_remove_display_rows_without_sender[] =
    "DELETE FROM message WHERE status=7 AND +type=2 AND (sender IS NULL OR "
    "sender='') AND (element_types IS NULL OR (element_types&~33024)!=0);";

// Runs the statements (each ending with ";") as one text. An empty list
// succeeds without touching the store.
bool ExecuteSql(const scoped_refptr<SqliteStore>& store,
                const std::vector<std::string>& statements);

// Creates the six tables of the im database (existing ones are kept) and the
// index of the conversations' order key.
bool CreateImdbTable(const scoped_refptr<SqliteStore>& store);
// Creates the message table and the index of the rows a send left (existing
// ones are kept).
bool CreateMsgdbTable(const scoped_refptr<SqliteStore>& store);

// Adds the missing columns of session and, unless `migrated_store` is set,
// of groupinfo. Existing columns are never changed; new ones are NULL in
// existing rows.
bool UpgradeImTable(const scoped_refptr<SqliteStore>& store,
                    bool migrated_store);
// Adds the missing columns of message.
bool UpgradeMessageTable(const scoped_refptr<SqliteStore>& store);
// Brings the rows of the message database, once, from the version its file
// holds up to kMessageRowsVersion (a store at it, or at a later one, is not
// touched), and records that version. The removals and the version are
// written in the store's open transaction: a crash before it commits leaves
// the store as it was, and the upgrade runs again at the next open.
bool UpgradeMessageRows(const scoped_refptr<SqliteStore>& store);

// Brings the message and session tables of an older single-file store up to
// date.
bool UpgradeMigratedTable(const scoped_refptr<SqliteStore>& store);
// Copies every session row of `from` into `to` (insert or replace, ids
// included). Rows may differ in which columns are NULL; columns that `to`
// does not have are left behind.
bool MigrateConversationData(const scoped_refptr<SqliteStore>& from,
                             const scoped_refptr<SqliteStore>& to);
// Drops the tables of the older format that exist.
bool CleanupTable(const scoped_refptr<SqliteStore>& store);

}  // namespace common
}  // namespace im

#endif  // CORE_COMMON_DATABASE_DATABASE_TABLE_H_
