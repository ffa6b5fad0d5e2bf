#ifndef CORE_INCLUDE_IM_RELATIONSHIP_H_
#define CORE_INCLUDE_IM_RELATIONSHIP_H_

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/include/im_def.h"

// Users, friends and friendship: profiles, friend records, tagged profile
// fields and the parameters and results of the relationship operations.

namespace im {

// One profile field as it travels to and from the service, named by its
// profile tag ("Tag_Profile_IM_Nick", "Tag_SNS_IM_Remark", custom tags...).
class UserInfoItem {
 public:
  // Which value field is meaningful.
  enum ValueType : int32_t {
    kValueTypeNumber = 1,
    kValueTypeString = 2,
    kValueTypeStringList = 3,
  };

  UserInfoItem();
  UserInfoItem(const UserInfoItem& other);
  UserInfoItem& operator=(const UserInfoItem& other);
  virtual ~UserInfoItem();

  // "<key>:<value>"; a string list prints every entry followed by a blank,
  // an item of any other value type prints nothing after the colon.
  std::string ToString() const;

  std::string user_id;  // Set where the item travels without its user.
  uint64_t tiny_id = 0;
  std::string key;
  int32_t value_type = 0;
  uint64_t value_number = 0;
  std::string value_string;
  std::vector<std::string> value_string_list;
};

// A user's profile.
class UserInfo {
 public:
  UserInfo();
  UserInfo(const UserInfo& other);
  UserInfo& operator=(const UserInfo& other);
  virtual ~UserInfo();

  // Applies one profile field by its tag: the first matching standard tag,
  // else a custom field when the key contains "Tag_Profile_Custom_". The
  // ids, the sequences and `last_update_time` never come from items.
  void SetUserInfoItem(const UserInfoItem& item);
  // Applies each item in list order.
  void SetUserInfoItem(const std::vector<UserInfoItem>& items);

  std::string ToString() const;

  std::string user_id;
  uint64_t tiny_id = 0;
  std::string nick_name;
  std::string face_url;
  Gender gender = Gender{};
  uint32_t birthday = 0;
  uint32_t language = 0;
  std::string location;
  std::string signature;
  uint32_t level = 0;
  uint32_t role = 0;
  FriendAllowType allow_type = FriendAllowType::kAllowAny;
  uint64_t standard_sequence = 0;
  uint64_t custom_sequence = 0;
  // Custom profile fields keyed by their whole tag.
  std::map<std::string, uint64_t> custom_info_number;
  std::map<std::string, std::string> custom_info_string;
  // Server-synchronised milliseconds of the last fetch.
  uint64_t last_update_time = 0;
};

// A friend: the profile plus the friendship fields.
class FriendInfo : public UserInfo {
 public:
  FriendInfo();
  FriendInfo(const FriendInfo& other);
  FriendInfo& operator=(const FriendInfo& other);
  ~FriendInfo() override;

  // Applies the first matching friend tag (or a custom friend field when the
  // key contains "Tag_SNS_Custom_"), then, in every case, the same item as a
  // profile field. Hides the profile's operations of the same name.
  void SetUserInfoItem(const UserInfoItem& item);
  void SetUserInfoItem(const std::vector<UserInfoItem>& items);

  // Replaces the whole profile part; the friend fields stay.
  void SetUserInfo(const UserInfo& user_info);

  std::string ToString() const;

  std::string remark;
  uint64_t add_time = 0;
  std::string add_source;
  std::string add_wording;
  RelationType relation_type = RelationType::kNone;
  std::set<std::string> friend_groups;
  std::map<std::string, uint64_t> friend_custom_info_number;
  std::map<std::string, std::string> friend_custom_info_string;
};

// One user's entry in the answer to a friend-information query.
class FriendInfoGetResult {
 public:
  FriendInfoGetResult();
  FriendInfoGetResult(const FriendInfoGetResult& other);
  FriendInfoGetResult& operator=(const FriendInfoGetResult& other);
  virtual ~FriendInfoGetResult();

  std::string user_id;
  RelationType relation_type = RelationType::kNone;
  int32_t result_code = 0;
  std::string result_info;
  FriendInfo friend_info;
};

// A named group of friends.
class FriendGroup {
 public:
  FriendGroup();
  FriendGroup(const FriendGroup& other);
  FriendGroup& operator=(const FriendGroup& other);
  virtual ~FriendGroup();

  std::string ToString() const;

  std::string group_name;
  uint64_t user_count = 0;
  std::vector<std::string> user_id_list;
  std::vector<uint64_t> tiny_id_list;
};

// A friend request.
class AddFriendParam {
 public:
  AddFriendParam();
  AddFriendParam(const AddFriendParam& other);
  AddFriendParam& operator=(const AddFriendParam& other);
  virtual ~AddFriendParam();

  std::string ToString() const;

  std::string user_id;
  uint64_t tiny_id = 0;
  std::string remark;
  std::string group_name;
  std::string add_wording;
  std::string add_source;
  FriendType add_type = FriendType{};
};

// The answer to a friend application. `response_type`: 1 agree, 2 agree and
// add back, 3 reject.
class FriendResponse {
 public:
  FriendResponse();
  FriendResponse(const FriendResponse& other);
  FriendResponse& operator=(const FriendResponse& other);
  virtual ~FriendResponse();

  std::string user_id;
  uint64_t tiny_id = 0;
  std::string remark;
  int32_t response_type = 0;
};

// One pending friend application.
class FriendApplication {
 public:
  FriendApplication();
  FriendApplication(const FriendApplication& other);
  FriendApplication& operator=(const FriendApplication& other);
  virtual ~FriendApplication();

  std::string ToString() const;

  std::string user_id;
  uint64_t tiny_id = 0;
  std::string nick_name;
  std::string face_url;
  uint64_t add_time = 0;
  std::string add_source;
  std::string add_wording;
  FriendApplicationType application_type = FriendApplicationType{};
};

// One user's result of a friend, black-list or friend-group change.
class FriendOperationResult {
 public:
  FriendOperationResult();
  FriendOperationResult(const FriendOperationResult& other);
  FriendOperationResult& operator=(const FriendOperationResult& other);
  virtual ~FriendOperationResult();

  std::string ToString() const;

  std::string user_id;
  uint64_t tiny_id = 0;
  uint64_t result_code = 0;
  std::string result_info;
};

// One user's result of a relation check.
class FriendCheckResult {
 public:
  FriendCheckResult();
  FriendCheckResult(const FriendCheckResult& other);
  FriendCheckResult& operator=(const FriendCheckResult& other);
  virtual ~FriendCheckResult();

  std::string ToString() const;

  std::string user_id;
  uint64_t tiny_id = 0;
  uint64_t result_code = 0;
  std::string result_info;
  RelationType relation_type = RelationType::kNone;
};

// A search of the locally stored friends. Fields: 1 user id, 2 nickname,
// 4 remark, combined by bitwise or.
class FriendSearchParam {
 public:
  FriendSearchParam();
  FriendSearchParam(const FriendSearchParam& other);
  FriendSearchParam& operator=(const FriendSearchParam& other);
  virtual ~FriendSearchParam();

  std::vector<std::string> keyword_list;
  std::vector<uint32_t> search_field_list;
};

}  // namespace im

#endif  // CORE_INCLUDE_IM_RELATIONSHIP_H_
