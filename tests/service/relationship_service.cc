/*
 * Answers a client's profile, friend, friend group, black list, application and receive option
 * commands from maps kept in memory, keyed by user id. Core does the work and the outer class only
 * forwards to it. Each command takes the same path: Serve parses and records the request, calls
 * the Core method bound to it, sends the reply, then hands out the notices the method queued. Core
 * methods take the one lock themselves and work through helpers whose names end in Locked, which
 * expect it held. Requests name users by tiny id, which LoginService turns into the user ids of
 * the maps and back. Lists change together with a per-owner version that clients get in the
 * replies.
 */
#include "tests/service/relationship_service.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "relationship.pb.h"
#include "tests/service/message_records.h"

namespace jov_stand_in {

namespace {

// A profile tag containing this text moves the profile's custom sequence; a tag without it moves
// the standard one.
constexpr char kProfileCustomTag[] = "Tag_Profile_Custom_";
// UpdateFriend stores an item under its own tag only if the tag contains this text.
constexpr char kFriendCustomTag[] = "Tag_SNS_Custom_";
// Read from the profile of the user being added: its text decides whether AddFriend refuses,
// accepts at once or leaves an application.
constexpr char kAllowTypeTag[] = "Tag_Profile_IM_AllowType";
constexpr char kRemarkTag[] = "Tag_SNS_IM_Remark";
constexpr char kGroupTag[] = "Tag_SNS_IM_Group";
constexpr char kAddTimeTag[] = "Tag_SNS_IM_AddTime";
constexpr char kAddSourceTag[] = "Tag_SNS_IM_AddSource";
constexpr char kAddWordingTag[] = "Tag_SNS_IM_AddWording";

// True when the part occurs anywhere in the text, not only at its start.
bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// A profile field: a number or a text.
struct Field {
  // Decides which of the two values counts: readers send the number when it is set and the text
  // otherwise, so exactly one value goes out for a tag.
  bool is_number = false;
  uint64_t number = 0;
  std::string text;
};

// A user's fields by tag, with two counters a client compares with its own copy. Both start at 1,
// so a client that holds nothing and sends 0 differs even from a profile without fields and is
// sent an entry for it.
struct Profile {
  std::map<std::string, Field> fields;
  uint64_t standard_sequence = 1;
  uint64_t custom_sequence = 1;
};

// One direction of a friendship: what the owner of the list keeps about the other user. The other
// user's view, if there is one, is a separate entry in their own list, with its own remark and
// groups.
struct FriendEntry {
  std::string remark;
  // A friend can be in several groups. A name here makes the group exist for the owner even if it
  // was not made by AddGroup; see GroupNamesLocked.
  std::set<std::string> groups;
  uint64_t add_time = 0;
  std::string add_source;
  std::string add_wording;
  std::map<std::string, Field> custom;
};

// What the applicant asked for, held until the target answers or one of the two deletes it. On
// agreement Respond copies the remark, group, source and wording into the applicant's new friend
// entry.
struct Application {
  std::string remark;
  std::string group;
  std::string source;
  std::string wording;
  // The add type of the request. "Add_Type_Both" makes Respond create the target's entry as well,
  // even when the target merely agrees.
  std::string type;
  uint64_t time = 0;
};

// Application type words.
constexpr char kComeInWord[] = "Pendency_Type_ComeIn";
constexpr char kSendOutWord[] = "Pendency_Type_SendOut";
// Accepted by DeleteApplication alone, where it stands for both directions; the entries
// GetApplications lists carry one of the other two words.
constexpr char kBothWord[] = "Pendency_Type_Both";

// Friendship notice change types.
constexpr uint64_t kFriendsAdded = 1;
constexpr uint64_t kFriendsDeleted = 2;
// Has no plain list of tiny ids: ApplicationNoticeLocked fills in a full entry with nick name,
// source, wording and time.
constexpr uint64_t kApplicationsAdded = 3;
constexpr uint64_t kApplicationsDeleted = 4;
constexpr uint64_t kBlackListAdded = 5;
constexpr uint64_t kBlackListDeleted = 6;
// Goes out with the change type alone; ReportApplicationsRead adds no users to it.
constexpr uint64_t kApplicationsRead = 7;

// A notice's sender: the service, no user.
constexpr uint64_t kServiceTinyId = 0;

void AddText(jov::standin::SnsItem* item,
             const std::string& tag,
             const std::string& text) {
  item->set_tag(tag);
  item->set_text(text);
}

}  // namespace

// Holds the state and the command handlers. The lock is a plain std::mutex, which a thread must
// not take twice: a command method or Locked helper may call other Locked helpers, but not the
// public queries or set-up methods, which lock for themselves.
class RelationshipService::Core : public ScriptedHandlers {
 public:
  using ScriptedHandlers::ScriptedHandlers;

  // Binds each command to its request type, to a collector that picks out the tiny ids to record,
  // and to the method that answers. A new command needs one more Serve call here; its request type
  // must have own_tiny_id(), which Serve reads for the record.
  void Install() {
    using namespace jov::standin;
    // For requests whose record lists no tiny ids. Being generic, the lambda fits each request
    // type it is passed with.
    auto none = [](const auto&, std::vector<uint64_t>*) {};
    // For requests that carry their users in a repeated tiny_ids field; order and duplicates are
    // kept.
    auto listed = [](const auto& body, std::vector<uint64_t>* ids) {
      ids->assign(body.tiny_ids().begin(), body.tiny_ids().end());
    };
    Serve<PortraitSetRequest>(kPortraitSetCommand, none, &Core::SetProfile);
    Serve<PortraitGetAllRequest>(
        kPortraitGetAllCommand,
        [](const auto& body, std::vector<uint64_t>* ids) {
          for (const auto& held : body.users())
            ids->push_back(held.tiny_id());
        },
        &Core::GetProfiles);
    Serve<FriendAddRequest>(
        kFriendAddCommand,
        [](const auto& body, std::vector<uint64_t>* ids) {
          ids->push_back(body.user().tiny_id());
        },
        &Core::AddFriend);
    Serve<FriendResponseRequest>(
        kFriendResponseCommand,
        [](const auto& body, std::vector<uint64_t>* ids) {
          ids->push_back(body.answer().tiny_id());
        },
        &Core::Respond);
    // Deleting and checking share one request type. Its type text is read differently by each:
    // Delete looks for "Delete_Type_Both", Check for a one-way word.
    Serve<FriendListRequest>(kFriendDeleteCommand, listed, &Core::Delete);
    Serve<FriendListRequest>(kFriendCheckCommand, listed, &Core::Check);
    Serve<FriendGetRequest>(kFriendGetCommand, none, &Core::GetFriendList);
    Serve<FriendGetSpecifiedRequest>(kFriendGetSpecifiedCommand, listed,
                                     &Core::GetFriendsInfo);
    Serve<FriendUpdateRequest>(
        kFriendUpdateCommand,
        [](const auto& body, std::vector<uint64_t>* ids) {
          // The accessor ends in an underscore because protobuf appends one to field names that
          // are C++ keywords.
          ids->push_back(body.friend_().tiny_id());
        },
        &Core::UpdateFriend);
    Serve<GroupGetRequest>(kGroupGetCommand, none, &Core::GetGroups);
    Serve<GroupAddRequest>(kGroupAddCommand, listed, &Core::AddGroup);
    Serve<GroupDeleteRequest>(kGroupDeleteCommand, none, &Core::DeleteGroups);
    Serve<GroupUpdateRequest>(
        kGroupUpdateCommand,
        [](const auto& body, std::vector<uint64_t>* ids) {
          for (const auto& move : body.moves())
            ids->push_back(move.tiny_id());
        },
        &Core::UpdateGroup);
    Serve<BlackListGetRequest>(kBlackListGetCommand, none, &Core::GetBlackList);
    Serve<FriendIDsRequest>(kBlackListAddCommand, listed, &Core::Block);
    Serve<FriendIDsRequest>(kBlackListDeleteCommand, listed, &Core::Unblock);
    Serve<PendencyGetRequest>(kPendencyGetCommand, none,
                              &Core::GetApplications);
    Serve<PendencyReportRequest>(kPendencyReportCommand, none,
                                 &Core::ReportApplicationsRead);
    Serve<PendencyDeleteRequest>(
        kPendencyDeleteCommand,
        [](const auto& body, std::vector<uint64_t>* ids) {
          ids->push_back(body.tiny_id());
        },
        &Core::DeleteApplication);
    Serve<PeerMuteGetRequest>(kPeerMuteGetCommand, none,
                              &Core::GetReceiveOptions);
    Serve<PeerMuteSetRequest>(kPeerMuteSetCommand, listed,
                              &Core::SetReceiveOptions);
  }

  // ---- Set-up ----

  void SetPageSize(size_t size) {
    std::lock_guard<std::mutex> hold(lock());
    // A page of 0 would never advance: GetFriendList would return no friend and the same start
    // index again. The smallest page is therefore 1.
    page_size_ = size == 0 ? 1 : size;
  }

  // Sets the page of the black list and the applications, not of the friend list. Here 0 is a
  // value of its own: the page size named in the request applies again.
  void SetListPageSize(size_t size) {
    std::lock_guard<std::mutex> hold(lock());
    list_page_size_ = size;
  }

  // Until a sink is set, NoticeLocked drops notices instead of queueing them, so a sink set later
  // hears nothing of earlier changes.
  void SetNoticeSink(NoticeSink sink) {
    std::lock_guard<std::mutex> hold(lock());
    sink_ = std::move(sink);
  }

  // Builds the request a client would send and stores it through the same helper as SetProfile, so
  // the sequences move alike. No notice is queued: a client finds out when it next compares
  // sequences.
  void SetProfileText(const std::string& user_id,
                      const std::string& tag,
                      const std::string& text) {
    std::lock_guard<std::mutex> hold(lock());
    jov::standin::PortraitSetRequest body;
    jov::standin::PortraitItem* item = body.add_items();
    item->set_tag(tag);
    item->set_text(text);
    SetProfileLocked(user_id, body);
    ChangedLocked();
  }

  // Puts the friend in the owner's list only; a mutual friendship takes a second call with the
  // users swapped. An entry already there is replaced whole, losing its groups and custom fields.
  // The list version moves, but no notice goes out.
  void AddToFriendList(const std::string& owner,
                       const std::string& other,
                       const std::string& remark) {
    std::lock_guard<std::mutex> hold(lock());
    FriendEntry entry;
    entry.remark = remark;
    entry.add_time = NowSeconds();
    entry.add_source = "AddSource_Type_Test";
    PutFriendLocked(owner, other, std::move(entry));
    ChangedLocked();
  }

  // Changes the set directly: unlike the black list commands it queues no notice and leaves the
  // owner's black list version alone.
  void SetBlocked(const std::string& owner,
                  const std::string& other,
                  bool blocked) {
    std::lock_guard<std::mutex> hold(lock());
    if (blocked)
      blocked_[owner].insert(other);
    else
      blocked_[owner].erase(other);
    ChangedLocked();
  }

  // Makes the next |times| GetProfiles replies name these tiny ids as ones to ask for again,
  // whichever users those requests are about. A new call replaces the former list and count, and 0
  // ends it.
  void AskAgain(std::vector<uint64_t> tiny_ids, int times) {
    std::lock_guard<std::mutex> hold(lock());
    ask_again_ = std::move(tiny_ids);
    ask_again_times_ = times;
  }

  // ---- Queries ----

  std::optional<std::string> ProfileText(const std::string& user_id,
                                         const std::string& tag) const {
    std::lock_guard<std::mutex> hold(lock());
    auto profile = profiles_.find(user_id);
    if (profile == profiles_.end())
      return std::nullopt;
    auto field = profile->second.fields.find(tag);
    // A field that holds a number counts as having no text, so the caller gets nullopt and not an
    // empty string.
    if (field == profile->second.fields.end() || field->second.is_number)
      return std::nullopt;
    return field->second.text;
  }

  std::pair<uint64_t, uint64_t> ProfileSequences(
      const std::string& user_id) const {
    std::lock_guard<std::mutex> hold(lock());
    auto profile = profiles_.find(user_id);
    // The same pair a new Profile starts with, so whether an empty profile has been created inside
    // the map makes no difference to the caller.
    if (profile == profiles_.end())
      return {1, 1};
    return {profile->second.standard_sequence, profile->second.custom_sequence};
  }

  // Returns a copy of the owner's side of the friendship, so the result stays valid after the lock
  // is released. Custom fields are split by kind into two maps; the time, source and wording of
  // the adding are left out.
  std::optional<Friend> FriendOf(const std::string& owner,
                                 const std::string& other) const {
    std::lock_guard<std::mutex> hold(lock());
    const FriendEntry* entry = FindFriendLocked(owner, other);
    if (!entry)
      return std::nullopt;
    Friend found;
    found.remark = entry->remark;
    found.groups.assign(entry->groups.begin(), entry->groups.end());
    for (const auto& [tag, field] : entry->custom) {
      if (field.is_number)
        found.custom_numbers[tag] = field.number;
      else
        found.custom_texts[tag] = field.text;
    }
    return found;
  }

  // In order of user id, as the map keeps them, not in the order they were added.
  std::vector<std::string> FriendsOf(const std::string& owner) const {
    std::lock_guard<std::mutex> hold(lock());
    std::vector<std::string> friends;
    auto list = lists_.find(owner);
    if (list != lists_.end()) {
      for (const auto& [user_id, entry] : list->second)
        friends.push_back(user_id);
    }
    return friends;
  }

  // Direction matters: an application from A to B is not found when asked for as B to A.
  bool HasApplication(const std::string& from, const std::string& to) const {
    std::lock_guard<std::mutex> hold(lock());
    return applications_.count({from, to}) != 0;
  }

  bool IsBlocked(const std::string& owner, const std::string& other) const {
    std::lock_guard<std::mutex> hold(lock());
    return IsBlockedLocked(owner, other);
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> hold(lock());
    return calls_;
  }

  std::vector<std::string> BlackListOf(const std::string& owner) const {
    std::lock_guard<std::mutex> hold(lock());
    auto list = blocked_.find(owner);
    if (list == blocked_.end())
      return {};
    return std::vector<std::string>(list->second.begin(), list->second.end());
  }

  // Includes groups without members, as an empty list, because the names come from
  // GroupNamesLocked and not from the friends alone.
  std::map<std::string, std::vector<std::string>> FriendGroupsOf(
      const std::string& owner) const {
    std::lock_guard<std::mutex> hold(lock());
    std::map<std::string, std::vector<std::string>> groups;
    for (const std::string& name : GroupNamesLocked(owner))
      groups[name] = MembersLocked(owner, name);
    return groups;
  }

  // Answers one more than the stored option. A peer without an entry gives 1, a stored 1 gives 2
  // and a stored 2 gives 3; a 0 is never stored, since SetReceiveOptions erases the entry instead.
  uint32_t ReceiveOptionOf(const std::string& owner,
                           const std::string& peer) const {
    std::lock_guard<std::mutex> hold(lock());
    auto options = mute_options_.find(owner);
    if (options == mute_options_.end())
      return 1;
    auto found = options->second.find(peer);
    return found == options->second.end() ? 1 : found->second + 1;
  }

  // Counts notices the sink has already been called with, not those still queued.
  size_t notices_sent() const {
    std::lock_guard<std::mutex> hold(lock());
    return notices_sent_;
  }

 private:
  // Builds a reply that carries nothing but a code and a text, in the shape the command's client
  // expects: the two receive option commands nest the result in a message of its own, the others
  // have it at the top level.
  std::string ResultHeadBody(const std::string& command,
                             int32_t code,
                             const std::string& text) const override {
    if (command == kPeerMuteGetCommand || command == kPeerMuteSetCommand) {
      jov::standin::PeerMuteSetReply reply;
      reply.mutable_result()->set_code(static_cast<uint32_t>(code));
      reply.mutable_result()->set_message(text);
      return reply.SerializeAsString();
    }
    jov::standin::SnsErrorOnly reply;
    // The inner cast keeps a negative code within 32 bits: -1 becomes 4294967295. Cast straight to
    // 64 bits it would be sign-extended to 18446744073709551615.
    reply.set_error_code(static_cast<uint64_t>(static_cast<uint32_t>(code)));
    reply.set_error_message(text);
    return reply.SerializeAsString();
  }

  // Serves |command|: its body is recorded with the tiny ids |collect|
  // finds in it, then answered with what |answer| makes of it for the
  // ticket's holder.
  template <typename Body, typename Collect>
  void Serve(const char* command,
             Collect collect,
             std::string (Core::*answer)(const std::string& holder,
                                         const Body& body)) {
    // The work is split over two handlers. The first parses and records the request, and returns
    // false for a body that does not parse, leaving no record of it; the second produces the
    // reply. Both capture |this|, so the Core must be alive whenever they run.
    Register(
        command,
        [this, collect](const Request& request,
                        const LoginService::TicketHolder& holder) {
          Body body;
          if (!body.ParseFromString(request.body))
            return false;
          // The user id comes from the ticket and the own tiny id from the body, so a test can
          // check what the client claimed. The answers go by the ticket's user.
          Call call{request.command,
                    holder.user_id,
                    body.own_tiny_id(),
                    {},
                    request.body};
          // Fills the record before it is moved into the list below. Only local data is touched,
          // so the lock is not needed yet.
          collect(body, &call.tiny_ids);
          std::lock_guard<std::mutex> hold(lock());
          calls_.push_back(std::move(call));
          ChangedLocked();
          return true;
        },
        [this, answer](const Request& request, Responder& responder,
                       const LoginService::TicketHolder& holder) {
          Body body;
          body.ParseFromString(request.body);
          // The method locks and unlocks by itself, and SendNotices locks again, so the lock must
          // not be held here. Replying first puts the requester's answer ahead of the notices that
          // its own request caused.
          responder.Reply((this->*answer)(holder.user_id, body));
          SendNotices();
        });
  }

  // ---- Notices ----

  // Queues a notice of |sub_type| with |content| for |user_id|: from the
  // service, or, given |from|, sent by that user to |user_id|.
  void NoticeLocked(const std::string& user_id,
                    uint32_t sub_type,
                    const google::protobuf::MessageLite& content,
                    const std::string& from = std::string()) {
    // Leaves before the counter moves, so notices that have no receiver use up no numbers.
    if (!sink_)
      return;
    C2CAddress address;
    address.sender_tiny_id = kServiceTinyId;
    if (!from.empty()) {
      address.sender_tiny_id = login()->KnownTinyIdOf(from);
      address.sender_user_id = from;
    }
    address.receiver_tiny_id = login()->KnownTinyIdOf(user_id);
    address.receiver_user_id = user_id;
    RecordNumbers numbers;
    numbers.sub_type = sub_type;
    // One counter serves all users and gives both the sequence and the random: the first notice
    // has 1 and 1, the next 2 and 2, whoever they are for. Two notices made in the same second
    // thus still differ.
    numbers.sequence = ++notice_number_;
    numbers.random = notice_number_;
    numbers.server_time = static_cast<uint32_t>(NowSeconds());
    numbers.client_time = numbers.server_time;
    MessageRecord record = MakeC2CRecord(address, numbers);
    SetNotice(&record, sub_type, content);
    // Only queued, since the lock is held here. Serve calls SendNotices once the command's method
    // has returned.
    outbox_.emplace_back(user_id, std::move(record));
  }

  // A friendship change of |type| naming |tiny_ids| in list |field| of the
  // notice (2 friends added, 3 deleted, 5 applications deleted, 6 blocked,
  // 7 unblocked).
  void FriendshipNoticeLocked(const std::string& user_id,
                              uint64_t type,
                              const std::vector<std::string>& others) {
    jov::standin::FriendshipNotice notice;
    notice.set_change_type(type);
    // Stays null for a change type that has no list of tiny ids in the switch; the notice then
    // carries its type alone and |others| is ignored.
    jov::standin::TinyIDList* list = nullptr;
    switch (type) {
      case kFriendsAdded:
        list = notice.mutable_friends_added();
        break;
      case kFriendsDeleted:
        list = notice.mutable_friends_deleted();
        break;
      case kApplicationsDeleted:
        list = notice.mutable_applications_deleted();
        break;
      case kBlackListAdded:
        list = notice.mutable_black_list_added();
        break;
      case kBlackListDeleted:
        list = notice.mutable_black_list_deleted();
        break;
      default:
        break;
    }
    for (const std::string& other : others) {
      if (list)
        list->add_tiny_ids(login()->KnownTinyIdOf(other));
    }
    NoticeLocked(user_id, kSubTypeFriendshipChange, notice);
  }

  // |user_id| learns of the application |from| made to |to|, the entry
  // naming the other user: the target from the applicant (the entry names
  // the notice's sender: it came in), the applicant's devices from the
  // service (the entry names the target: it went out).
  void ApplicationNoticeLocked(const std::string& user_id,
                               const std::string& from,
                               const std::string& to,
                               const Application& application) {
    // For an application from A to B, B's notice names A and is sent by A, while A's notice names
    // B and comes from the service.
    const std::string& other = user_id == from ? to : from;
    jov::standin::FriendshipNotice notice;
    notice.set_change_type(kApplicationsAdded);
    auto* entry = notice.mutable_applications_added()->add_applications();
    entry->set_tiny_id(login()->KnownTinyIdOf(other));
    // Empty when that user has set no nick name.
    entry->set_nick_name(ProfileTextLocked(other, "Tag_Profile_IM_Nick"));
    entry->set_add_source(application.source);
    entry->set_add_wording(application.wording);
    entry->set_add_time(application.time);
    NoticeLocked(user_id, kSubTypeFriendshipChange, notice,
                 user_id == to ? from : std::string());
  }

  // Sends what was queued, outside the lock.
  void SendNotices() {
    // The sink is copied and the queue swapped out under the lock, then used without it, so the
    // sink may call back into this service. The swap leaves the queue empty, which keeps a second
    // call from delivering the same notices again.
    NoticeSink sink;
    std::vector<std::pair<std::string, MessageRecord>> outbox;
    {
      std::lock_guard<std::mutex> hold(lock());
      sink = sink_;
      outbox.swap(outbox_);
    }
    // Reached with notices in hand only if the sink was removed after they were queued; they are
    // dropped.
    if (!sink)
      return;
    for (const auto& [user_id, record] : outbox)
      sink(user_id, record);
    // Counted after the last call of the sink has returned. A test that waits for notices_sent()
    // to reach a number can therefore rely on the sink having seen that many.
    std::lock_guard<std::mutex> hold(lock());
    notices_sent_ += outbox.size();
    ChangedLocked();
  }

  // ---- State, under the lock ----

  Profile& ProfileLocked(const std::string& user_id) {
    // Creates an empty profile with both sequences at 1 when the user has none. Lookups that must
    // not add to the map use find instead.
    return profiles_[user_id];
  }

  // Unlike ProfileText it does not tell a missing user or tag from an empty text: each gives an
  // empty string, which suits the optional nick name of an application.
  std::string ProfileTextLocked(const std::string& user_id,
                                const std::string& tag) const {
    auto profile = profiles_.find(user_id);
    if (profile == profiles_.end())
      return std::string();
    auto field = profile->second.fields.find(tag);
    return field == profile->second.fields.end() ? std::string()
                                                 : field->second.text;
  }

  // The groups |owner| made, and those a friend of theirs is in.
  std::set<std::string> GroupNamesLocked(const std::string& owner) const {
    // Both sources are needed. A group made by AddGroup may have no members yet, and AddFriend,
    // Respond and UpdateFriend can put a friend into a group that was never made. The set removes
    // the names found in both.
    std::set<std::string> names;
    auto made = group_names_.find(owner);
    if (made != group_names_.end())
      names = made->second;
    auto list = lists_.find(owner);
    if (list != lists_.end()) {
      for (const auto& [user_id, entry] : list->second)
        names.insert(entry.groups.begin(), entry.groups.end());
    }
    return names;
  }

  // In order of user id. A name that is no group, or a group nobody is in, gives an empty list
  // alike.
  std::vector<std::string> MembersLocked(const std::string& owner,
                                         const std::string& name) const {
    std::vector<std::string> members;
    auto list = lists_.find(owner);
    if (list == lists_.end())
      return members;
    for (const auto& [user_id, entry] : list->second) {
      if (entry.groups.count(name))
        members.push_back(user_id);
    }
    return members;
  }

  // Stores the items and moves each sequence at most once per call, however many tags of its kind
  // there are: two standard items and one custom item take 1/1 to 2/2. A kind with no item keeps
  // its sequence. Storing the value a field already had moves it too.
  void SetProfileLocked(const std::string& user_id,
                        const jov::standin::PortraitSetRequest& body) {
    Profile& profile = ProfileLocked(user_id);
    bool standard = false;
    bool custom = false;
    for (const auto& item : body.items()) {
      Field field;
      field.is_number = item.has_number();
      field.number = item.number();
      field.text = item.text();
      // Replaces the whole field, so a tag can change from number to text. If a request names a
      // tag twice, the last item stays.
      profile.fields[item.tag()] = field;
      (Contains(item.tag(), kProfileCustomTag) ? custom : standard) = true;
    }
    if (standard)
      ++profile.standard_sequence;
    if (custom)
      ++profile.custom_sequence;
  }

  // Looks in the owner's list only and returns null if the other user is not in it. The pointer
  // leads into the map: use it under the lock, and not after the entry has been removed.
  const FriendEntry* FindFriendLocked(const std::string& owner,
                                      const std::string& other) const {
    auto list = lists_.find(owner);
    if (list == lists_.end())
      return nullptr;
    auto entry = list->second.find(other);
    return entry == list->second.end() ? nullptr : &entry->second;
  }

  // Adds the entry or replaces the one there completely, and moves the list version either way. It
  // touches one direction and queues no notice; callers do both themselves where needed.
  void PutFriendLocked(const std::string& owner,
                       const std::string& other,
                       FriendEntry entry) {
    lists_[owner][other] = std::move(entry);
    ++list_versions_[owner];
  }

  // The version moves only if there was an entry to remove.
  void RemoveFriendLocked(const std::string& owner, const std::string& other) {
    if (lists_[owner].erase(other))
      ++list_versions_[owner];
  }

  // Whether the owner blocks the other user. For the opposite question swap the arguments, as
  // AddFriend does.
  bool IsBlockedLocked(const std::string& owner,
                       const std::string& other) const {
    auto list = blocked_.find(owner);
    return list != blocked_.end() && list->second.count(other);
  }

  // Appends the user's fields to items that may already be there. GetFriendList and GetFriendsInfo
  // put friend data and profile data into one list this way, where only the tags tell them apart.
  // A user without a profile adds nothing.
  void AddProfileItems(
      const std::string& user_id,
      google::protobuf::RepeatedPtrField<jov::standin::SnsItem>* items) {
    auto profile = profiles_.find(user_id);
    if (profile == profiles_.end())
      return;
    for (const auto& [tag, field] : profile->second.fields) {
      jov::standin::SnsItem* item = items->Add();
      item->set_tag(tag);
      if (field.is_number)
        item->set_number(field.number);
      else
        item->set_text(field.text);
    }
  }

  // Writes five fixed items, even when their values are empty, and then one for each custom field.
  void AddFriendItems(
      const FriendEntry& entry,
      google::protobuf::RepeatedPtrField<jov::standin::SnsItem>* items) {
    AddText(items->Add(), kRemarkTag, entry.remark);
    // Group names go into the repeated texts, not the single text. A friend in no group still gets
    // the item, with no names in it.
    jov::standin::SnsItem* groups = items->Add();
    groups->set_tag(kGroupTag);
    for (const std::string& group : entry.groups)
      groups->add_texts(group);
    jov::standin::SnsItem* time = items->Add();
    time->set_tag(kAddTimeTag);
    time->set_number(entry.add_time);
    AddText(items->Add(), kAddSourceTag, entry.add_source);
    AddText(items->Add(), kAddWordingTag, entry.add_wording);
    for (const auto& [tag, field] : entry.custom) {
      jov::standin::SnsItem* item = items->Add();
      item->set_tag(tag);
      if (field.is_number)
        item->set_number(field.number);
      else
        item->set_text(field.text);
    }
  }

  // ---- Commands ----

  std::string SetProfile(const std::string& holder,
                         const jov::standin::PortraitSetRequest& body) {
    jov::standin::PortraitSetReply reply;
    reply.set_error_code(0);
    std::lock_guard<std::mutex> hold(lock());
    SetProfileLocked(holder, body);
    // The user's own devices, and every user who has them as a friend.
    jov::standin::FriendProfileNotice notice;
    // The notice holds only the items of this request, not the whole profile, and the same content
    // goes to each receiver.
    notice.set_kind(1);
    notice.set_tiny_id(login()->KnownTinyIdOf(holder));
    for (const auto& item : body.items()) {
      auto* changed = notice.add_items();
      changed->set_key(item.tag());
      if (item.has_number())
        changed->set_number(item.number());
      else
        changed->set_text(item.text());
    }
    NoticeLocked(holder, kSubTypeFriendProfileChange, notice);
    // Lists are kept by owner, so finding the users who have the holder as a friend means looking
    // into each list. The holder is left out here because the line above has already queued their
    // notice.
    for (const auto& [owner, list] : lists_) {
      if (owner != holder && list.count(holder))
        NoticeLocked(owner, kSubTypeFriendProfileChange, notice);
    }
    ChangedLocked();
    return reply.SerializeAsString();
  }

  // Returns only profiles the client does not hold in their present state. The requester does not
  // matter, as any user's profile may be asked for. Tiny ids without a known user are left out of
  // the reply without an error.
  std::string GetProfiles(const std::string&,
                          const jov::standin::PortraitGetAllRequest& body) {
    jov::standin::PortraitGetAllReply reply;
    reply.set_error_code(0);
    std::lock_guard<std::mutex> hold(lock());
    for (const auto& held : body.users()) {
      const std::string user_id = login()->UserIdOf(held.tiny_id());
      if (user_id.empty())
        continue;
      const Profile& profile = ProfileLocked(user_id);
      // Both sequences must match for the profile to be skipped. With 3/1 kept, a client holding
      // 3/1 gets nothing, while one holding 2/1 gets all fields, the custom ones included, and
      // both sequences to store.
      if (held.standard_sequence() == profile.standard_sequence &&
          held.custom_sequence() == profile.custom_sequence) {
        continue;
      }
      auto* entry = reply.add_profiles();
      entry->set_tiny_id(held.tiny_id());
      for (const auto& [tag, field] : profile.fields) {
        auto* item = entry->add_items();
        item->set_tag(tag);
        if (field.is_number)
          item->set_number(field.number);
        else
          item->set_text(field.text);
      }
      entry->set_standard_sequence(profile.standard_sequence);
      entry->set_custom_sequence(profile.custom_sequence);
    }
    // Uses up one of the scripted times per reply, even if that reply holds no profile. The ids
    // are added beside the profiles found and do not hold any of them back.
    if (ask_again_times_ > 0) {
      --ask_again_times_;
      for (uint64_t tiny_id : ask_again_)
        reply.add_ask_again(tiny_id);
    }
    return reply.SerializeAsString();
  }

  // The overall code is 0 even if every user was refused: the outcome stands in each user's own
  // result, in the order the caller added them.
  static std::string Results(
      const std::vector<std::tuple<uint64_t, uint64_t, std::string>>& results) {
    jov::standin::SnsResultReply reply;
    reply.set_error_code(0);
    for (const auto& [tiny_id, code, info] : results) {
      auto* result = reply.add_results();
      result->set_tiny_id(tiny_id);
      result->set_result_code(code);
      result->set_result_info(info);
    }
    return reply.SerializeAsString();
  }

  // Adds the friend at once, leaves an application, or refuses, in a fixed order of checks:
  // unknown user, already in the holder's list, blocked by the other user, then the other user's
  // allow type. The first that applies decides the result.
  std::string AddFriend(const std::string& holder,
                        const jov::standin::FriendAddRequest& body) {
    const uint64_t tiny_id = body.user().tiny_id();
    const std::string other = login()->UserIdOf(tiny_id);
    std::lock_guard<std::mutex> hold(lock());
    // Called ahead of the early returns so that it covers each of them. The lock is held until the
    // method returns, so no other thread can look at half-made changes.
    ChangedLocked();
    if (other.empty())
      return Results({{tiny_id, kUnknownUserCode, "unknown user"}});
    if (FindFriendLocked(holder, other))
      return Results({{tiny_id, kAlreadyFriendCode, "already friend"}});
    if (IsBlockedLocked(other, holder))
      return Results({{tiny_id, kBlockedCode, "in black list"}});
    // Holds for a user who has set no allow type. Any text other than the two compared below also
    // ends in an application.
    std::string allow = "AllowType_Type_NeedConfirm";
    auto profile = profiles_.find(other);
    if (profile != profiles_.end()) {
      auto field = profile->second.fields.find(kAllowTypeTag);
      if (field != profile->second.fields.end())
        allow = field->second.text;
    }
    if (allow == "AllowType_Type_DenyAny")
      return Results({{tiny_id, kAddDeniedCode, "deny any"}});
    if (allow == "AllowType_Type_AllowAny") {
      FriendEntry entry;
      // Remark, group and wording are the holder's own, so they go into the holder's entry only;
      // the entry made for the other user below takes just the source.
      entry.remark = body.user().remark();
      if (!body.user().group_name().empty())
        entry.groups.insert(body.user().group_name());
      entry.add_time = NowSeconds();
      entry.add_source = body.user().add_source();
      entry.add_wording = body.user().add_wording();
      PutFriendLocked(holder, other, std::move(entry));
      FriendshipNoticeLocked(holder, kFriendsAdded, {other});
      // The other user may have the holder in their list from before. That entry is kept, with its
      // remark and groups, and no notice is sent for it.
      if (body.add_type() == "Add_Type_Both" &&
          !FindFriendLocked(other, holder)) {
        FriendEntry back;
        back.add_time = NowSeconds();
        back.add_source = body.user().add_source();
        PutFriendLocked(other, holder, std::move(back));
        FriendshipNoticeLocked(other, kFriendsAdded, {holder});
      }
      return Results({{tiny_id, 0, "OK"}});
    }
    Application application;
    application.remark = body.user().remark();
    application.group = body.user().group_name();
    application.source = body.user().add_source();
    application.wording = body.user().add_wording();
    application.type = body.add_type();
    application.time = NowSeconds();
    // Both notices read the application, so they must be made before it is moved into the map. The
    // applicant's devices are told as well as the target.
    ApplicationNoticeLocked(holder, holder, other, application);
    ApplicationNoticeLocked(other, holder, other, application);
    // There is one application per applicant and target: asking again replaces the former one with
    // the new wording and time. The same two users the other way round have a separate entry.
    applications_[{holder, other}] = std::move(application);
    // A pending application is reported as a code of its own, not as 0, so the client can tell it
    // from a friend added at once.
    return Results({{tiny_id, kApplicationPendingCode, "pending"}});
  }

  // The holder is the target here and the user in the body the applicant. Agreeing puts the holder
  // into the applicant's list, and depending on the action or the add type also the applicant into
  // the holder's.
  std::string Respond(const std::string& holder,
                      const jov::standin::FriendResponseRequest& body) {
    const uint64_t tiny_id = body.answer().tiny_id();
    const std::string applicant = login()->UserIdOf(tiny_id);
    std::lock_guard<std::mutex> hold(lock());
    ChangedLocked();
    auto found = applications_.find({applicant, holder});
    if (applicant.empty() || found == applications_.end())
      return Results({{tiny_id, kNoApplicationCode, "no application"}});
    // A copy, because the entry is erased before its values are used for the friend entries.
    const Application application = found->second;
    const std::string& action = body.answer().action();
    // Checked before anything is erased, so an action that is not understood leaves the
    // application open for another answer.
    if (action != "Response_Action_Agree" &&
        action != "Response_Action_AgreeAndAdd" &&
        action != "Response_Action_Reject") {
      return Results({{tiny_id, kNoApplicationCode, "unknown action"}});
    }
    applications_.erase(found);
    // Both sides drop the application from what they show, whether it was accepted or refused.
    // These notices are queued ahead of the ones about new friends.
    FriendshipNoticeLocked(holder, kApplicationsDeleted, {applicant});
    FriendshipNoticeLocked(applicant, kApplicationsDeleted, {holder});
    if (action == "Response_Action_Reject")
      return Results({{tiny_id, 0, "OK"}});
    FriendEntry entry;
    // The applicant's entry gets the remark and group given when applying; the holder's entry
    // further down takes its remark from this answer.
    entry.remark = application.remark;
    if (!application.group.empty())
      entry.groups.insert(application.group);
    entry.add_time = NowSeconds();
    entry.add_source = application.source;
    entry.add_wording = application.wording;
    PutFriendLocked(applicant, holder, std::move(entry));
    FriendshipNoticeLocked(applicant, kFriendsAdded, {holder});
    // Either side can make the friendship mutual: the holder by choosing AgreeAndAdd, or the
    // applicant by having applied with "Add_Type_Both".
    if (action == "Response_Action_AgreeAndAdd" ||
        application.type == "Add_Type_Both") {
      FriendEntry back;
      back.remark = body.answer().remark();
      back.add_time = NowSeconds();
      back.add_source = application.source;
      PutFriendLocked(holder, applicant, std::move(back));
      FriendshipNoticeLocked(holder, kFriendsAdded, {applicant});
    }
    return Results({{tiny_id, 0, "OK"}});
  }

  // Handles each tiny id by itself, so one refusal does not stop the others. An id given twice is
  // deleted the first time and answered kNotFriendCode the second.
  std::string Delete(const std::string& holder,
                     const jov::standin::FriendListRequest& body) {
    std::vector<std::tuple<uint64_t, uint64_t, std::string>> results;
    std::lock_guard<std::mutex> hold(lock());
    ChangedLocked();
    for (uint64_t tiny_id : body.tiny_ids()) {
      const std::string other = login()->UserIdOf(tiny_id);
      if (other.empty()) {
        results.emplace_back(tiny_id, kUnknownUserCode, "unknown user");
        continue;
      }
      if (!FindFriendLocked(holder, other)) {
        results.emplace_back(tiny_id, kNotFriendCode, "not friend");
        continue;
      }
      RemoveFriendLocked(holder, other);
      FriendshipNoticeLocked(holder, kFriendsDeleted, {other});
      // The other direction is looked at only after the holder's own entry was found and removed.
      // A user who has the holder in their list without being in the holder's gives kNotFriendCode
      // and keeps the entry.
      if (body.type() == "Delete_Type_Both" &&
          FindFriendLocked(other, holder)) {
        RemoveFriendLocked(other, holder);
        FriendshipNoticeLocked(other, kFriendsDeleted, {holder});
      }
      results.emplace_back(tiny_id, 0, "OK");
    }
    return Results(results);
  }

  // In the words, A is the holder and B the other user. Without |both_ways| the other user's list
  // is not consulted, so the answer is AWithB or NoRelation, even if the friendship is mutual.
  std::string RelationWordLocked(const std::string& holder,
                                 const std::string& other,
                                 bool both_ways) const {
    const bool mine = FindFriendLocked(holder, other) != nullptr;
    const bool theirs = both_ways && FindFriendLocked(other, holder);
    if (mine && theirs)
      return "CheckResult_Type_BothWay";
    if (mine)
      return "CheckResult_Type_AWithB";
    if (theirs)
      return "CheckResult_Type_BWithA";
    return "CheckResult_Type_NoRelation";
  }

  std::string Check(const std::string& holder,
                    const jov::standin::FriendListRequest& body) {
    jov::standin::FriendCheckReply reply;
    reply.set_error_code(0);
    // Compared letter by letter with this spelling. Any other type, an empty one included, is
    // checked both ways.
    const bool both_ways = body.type() != "CheckResult_Type_Singal";
    std::lock_guard<std::mutex> hold(lock());
    for (uint64_t tiny_id : body.tiny_ids()) {
      // Added before the user is looked up, so an unknown user still gets a result and the reply
      // has as many results as the request has ids.
      auto* result = reply.add_results();
      result->set_tiny_id(tiny_id);
      const std::string other = login()->UserIdOf(tiny_id);
      if (other.empty()) {
        result->set_result_code(kUnknownUserCode);
        result->set_result_info("unknown user");
        continue;
      }
      result->set_relation(RelationWordLocked(holder, other, both_ways));
      result->set_result_code(0);
      result->set_result_info("OK");
    }
    return reply.SerializeAsString();
  }

  // Returns one page of the list, from the start index on. With 5 friends and a page of 2, start 0
  // gives next 2, start 2 gives next 4, and start 4 gives the last friend, complete 1 and next 0.
  std::string GetFriendList(const std::string& holder,
                            const jov::standin::FriendGetRequest& body) {
    jov::standin::FriendGetReply reply;
    reply.set_error_code(0);
    std::lock_guard<std::mutex> hold(lock());
    const auto& list = lists_[holder];
    const uint64_t start = body.start_index();
    uint64_t index = 0;
    // The order is that of the user ids, so an index means the same friend from page to page as
    // long as the list does not change in between.
    for (const auto& [user_id, entry] : list) {
      if (index++ < start)
        continue;
      if (static_cast<size_t>(reply.friends_size()) >= page_size_)
        break;
      auto* friend_entry = reply.add_friends();
      friend_entry->set_tiny_id(login()->KnownTinyIdOf(user_id));
      AddFriendItems(entry, friend_entry->mutable_items());
      AddProfileItems(user_id, friend_entry->mutable_items());
    }
    const uint64_t next = start + reply.friends_size();
    // A start index at or beyond the end, as with an empty list, gives an empty page that counts
    // as complete.
    const bool complete = next >= list.size();
    reply.set_complete(complete ? 1 : 0);
    reply.set_next_start_index(complete ? 0 : next);
    // The list's version, which moves with every change made to the list or to an entry in it. It
    // lets a client see that the list changed between two requests.
    reply.set_first_echo(list_versions_[holder]);
    reply.set_second_echo(list.size());
    return reply.SerializeAsString();
  }

  // Gives one entry per tiny id asked for, in that order. A known user who is no friend still gets
  // a relation and their profile items; only the friend items are missing.
  std::string GetFriendsInfo(
      const std::string& holder,
      const jov::standin::FriendGetSpecifiedRequest& body) {
    jov::standin::FriendGetSpecifiedReply reply;
    reply.set_error_code(0);
    std::lock_guard<std::mutex> hold(lock());
    for (uint64_t tiny_id : body.tiny_ids()) {
      auto* entry = reply.add_entries();
      entry->set_tiny_id(tiny_id);
      const std::string other = login()->UserIdOf(tiny_id);
      if (other.empty()) {
        entry->set_result_code(kUnknownUserCode);
        entry->set_result_info("unknown user");
        continue;
      }
      entry->set_result_code(0);
      entry->set_result_info("OK");
      entry->set_relation(RelationWordLocked(holder, other, true));
      if (const FriendEntry* mine = FindFriendLocked(holder, other))
        AddFriendItems(*mine, entry->mutable_items());
      AddProfileItems(other, entry->mutable_items());
    }
    return reply.SerializeAsString();
  }

  // Changes only what the items name and leaves the rest of the entry as it was. Tags that are
  // neither the remark, the group nor custom are ignored without an error.
  std::string UpdateFriend(const std::string& holder,
                           const jov::standin::FriendUpdateRequest& body) {
    const uint64_t tiny_id = body.friend_().tiny_id();
    const std::string other = login()->UserIdOf(tiny_id);
    std::lock_guard<std::mutex> hold(lock());
    ChangedLocked();
    auto list = lists_.find(holder);
    if (other.empty() || list == lists_.end() || !list->second.count(other))
      return Results({{tiny_id, kNotFriendCode, "not friend"}});
    FriendEntry& entry = list->second[other];
    for (const auto& item : body.friend_().items()) {
      if (item.tag() == kRemarkTag) {
        entry.remark = item.text();
      } else if (item.tag() == kGroupTag) {
        // Replaces the full set of groups: an item without texts takes the friend out of all of
        // them. To change one membership there is UpdateGroup.
        entry.groups =
            std::set<std::string>(item.texts().begin(), item.texts().end());
      } else if (Contains(item.tag(), kFriendCustomTag)) {
        Field field;
        field.is_number = item.has_number();
        field.number = item.number();
        field.text = item.text();
        entry.custom[item.tag()] = field;
      }
    }
    // Moves once per request, not once per item.
    ++list_versions_[holder];
    return Results({{tiny_id, 0, ""}});
  }

  // ---- Friend groups ----

  static std::string SnsError(uint64_t code, const std::string& text) {
    jov::standin::SnsErrorOnly reply;
    reply.set_error_code(code);
    reply.set_error_message(text);
    return reply.SerializeAsString();
  }

  // Without names in the request all groups are returned, in name order. Names that are asked for
  // come back in the order given, and those the holder does not have are left out.
  std::string GetGroups(const std::string& holder,
                        const jov::standin::GroupGetRequest& body) {
    jov::standin::GroupGetReply reply;
    reply.set_error_code(0);
    std::lock_guard<std::mutex> hold(lock());
    const std::set<std::string> names = GroupNamesLocked(holder);
    std::vector<std::string> asked(body.names().begin(), body.names().end());
    if (asked.empty())
      asked.assign(names.begin(), names.end());
    for (const std::string& name : asked) {
      if (!names.count(name))
        continue;
      auto* group = reply.add_groups();
      group->set_name(name);
      for (const std::string& member : MembersLocked(holder, name))
        group->add_member_tiny_ids(login()->KnownTinyIdOf(member));
    }
    return reply.SerializeAsString();
  }

  // Puts the friend of |tiny_id| into group |name| (or takes them out); the
  // result code.
  uint64_t MoveLocked(const std::string& holder,
                      const std::string& name,
                      uint64_t tiny_id,
                      bool add) {
    // Works for groups that were never made too, as it touches only the friend's entry; callers
    // check or create the name first.
    const std::string other = login()->UserIdOf(tiny_id);
    if (other.empty())
      return kUnknownUserCode;
    auto list = lists_.find(holder);
    if (list == lists_.end() || !list->second.count(other))
      return kNotFriendCode;
    std::set<std::string>& groups = list->second[other].groups;
    if (add)
      groups.insert(name);
    else
      groups.erase(name);
    // Moves for each accepted call, also when the friend was already in the group, or already out
    // of it. Both cases count as success.
    ++list_versions_[holder];
    return 0;
  }

  // Makes the group and puts friends into it. A refused request is answered with an overall error;
  // once the group is made the overall code is 0 and each friend has a result.
  std::string AddGroup(const std::string& holder,
                       const jov::standin::GroupAddRequest& body) {
    std::lock_guard<std::mutex> hold(lock());
    ChangedLocked();
    if (body.name().empty())
      return SnsError(kNoGroupCode, "no group name");
    // Also true for a name that exists only because a friend's entry mentions it.
    if (GroupNamesLocked(holder).count(body.name()))
      return SnsError(kGroupExistsCode, "group exists");
    // Comes before the moves and does not depend on them: if all friends are refused, the group
    // exists without members.
    group_names_[holder].insert(body.name());
    std::vector<std::tuple<uint64_t, uint64_t, std::string>> results;
    for (uint64_t tiny_id : body.tiny_ids()) {
      const uint64_t code = MoveLocked(holder, body.name(), tiny_id, true);
      results.emplace_back(tiny_id, code, code ? "refused" : "OK");
    }
    return Results(results);
  }

  // Removes the names from the made groups and from every friend's entry. Both are needed, because
  // GroupNamesLocked would go on listing a group found in either place. The friends themselves
  // stay in the list, and an unknown name is passed over as success.
  std::string DeleteGroups(const std::string& holder,
                           const jov::standin::GroupDeleteRequest& body) {
    std::lock_guard<std::mutex> hold(lock());
    ChangedLocked();
    for (const std::string& name : body.names()) {
      group_names_[holder].erase(name);
      for (auto& [user_id, entry] : lists_[holder])
        entry.groups.erase(name);
    }
    ++list_versions_[holder];
    return SnsError(0, "");
  }

  // Renames the group if a different new name is given, then moves friends in or out. A request
  // refused over a name changes nothing.
  std::string UpdateGroup(const std::string& holder,
                          const jov::standin::GroupUpdateRequest& body) {
    std::lock_guard<std::mutex> hold(lock());
    ChangedLocked();
    const std::set<std::string> names = GroupNamesLocked(holder);
    if (!names.count(body.name()))
      return SnsError(kNoGroupCode, "no such group");
    std::string name = body.name();
    if (body.has_new_name() && body.new_name() != name) {
      // Renaming onto an existing group is refused; otherwise the members of both would end up in
      // one group.
      if (names.count(body.new_name()))
        return SnsError(kGroupExistsCode, "group exists");
      group_names_[holder].erase(name);
      // A group known only from friends' entries becomes a made one here, and so keeps existing
      // when its last member leaves.
      group_names_[holder].insert(body.new_name());
      for (auto& [user_id, entry] : lists_[holder]) {
        // Only friends who were in the old group are put into the new one.
        if (entry.groups.erase(name))
          entry.groups.insert(body.new_name());
      }
      // The moves below must go to the new name. Under the old one, adding a friend would bring
      // the former group back.
      name = body.new_name();
    }
    jov::standin::GroupUpdateReply reply;
    reply.set_error_code(0);
    for (const auto& move : body.moves()) {
      // Any other update type takes the friend out.
      const bool add = move.update_type() == "Update_Type_Add";
      const uint64_t code = MoveLocked(holder, name, move.tiny_id(), add);
      auto* result = reply.add_results();
      result->set_tiny_id(move.tiny_id());
      result->set_result_code(code);
      result->set_result_info(code ? "refused" : "OK");
    }
    // Comes on top of the steps MoveLocked makes: a request with two accepted moves raises the
    // version by 3 in all.
    ++list_versions_[holder];
    return reply.SerializeAsString();
  }

  // ---- Black list ----

  size_t PageSizeLocked(uint64_t asked) const {
    // A size set by the test wins over the one in the request. Without either the page is 1, since
    // a page of 0 would return the same start index forever.
    if (list_page_size_ != 0)
      return list_page_size_;
    return asked == 0 ? 1 : static_cast<size_t>(asked);
  }

  // Pages like GetFriendList, but has no flag for the end: a next start index of 0 says so. With 3
  // blocked users and a page of 2, start 0 gives next 2, and start 2 gives the third user and next
  // 0.
  std::string GetBlackList(const std::string& holder,
                           const jov::standin::BlackListGetRequest& body) {
    jov::standin::BlackListGetReply reply;
    reply.set_error_code(0);
    std::lock_guard<std::mutex> hold(lock());
    const std::set<std::string>& blocked = blocked_[holder];
    const size_t page = PageSizeLocked(body.page_size());
    uint64_t index = 0;
    for (const std::string& user_id : blocked) {
      if (index++ < body.start_index())
        continue;
      if (static_cast<size_t>(reply.blocked_size()) >= page)
        break;
      reply.add_blocked()->set_tiny_id(login()->KnownTinyIdOf(user_id));
    }
    const uint64_t next = body.start_index() + reply.blocked_size();
    reply.set_next_start_index(next >= blocked.size() ? 0 : next);
    reply.set_sequence(black_versions_[holder]);
    return reply.SerializeAsString();
  }

  // Shared by Block and Unblock. Each tiny id gets its own result, and the friend lists are left
  // alone: a blocked friend stays a friend.
  std::string ChangeBlackList(const std::string& holder,
                              const jov::standin::FriendIDsRequest& body,
                              bool block) {
    std::vector<std::tuple<uint64_t, uint64_t, std::string>> results;
    std::vector<std::string> changed;
    std::lock_guard<std::mutex> hold(lock());
    ChangedLocked();
    for (uint64_t tiny_id : body.tiny_ids()) {
      const std::string other = login()->UserIdOf(tiny_id);
      if (other.empty()) {
        results.emplace_back(tiny_id, kUnknownUserCode, "unknown user");
        continue;
      }
      if (other == holder) {
        results.emplace_back(tiny_id, kBlockSelfCode, "self");
        continue;
      }
      if (block)
        blocked_[holder].insert(other);
      else
        blocked_[holder].erase(other);
      // Collects every accepted user, including one who was already in the wanted state, so the
      // notice names all those the request succeeded for.
      changed.push_back(other);
      results.emplace_back(tiny_id, 0, "OK");
    }
    // One version step and one notice cover the whole request. If all users were refused there is
    // neither.
    if (!changed.empty()) {
      ++black_versions_[holder];
      FriendshipNoticeLocked(
          holder, block ? kBlackListAdded : kBlackListDeleted, changed);
    }
    return Results(results);
  }

  std::string Block(const std::string& holder,
                    const jov::standin::FriendIDsRequest& body) {
    return ChangeBlackList(holder, body, true);
  }

  std::string Unblock(const std::string& holder,
                      const jov::standin::FriendIDsRequest& body) {
    return ChangeBlackList(holder, body, false);
  }

  // ---- Friend applications ----

  std::string GetApplications(const std::string& holder,
                              const jov::standin::PendencyGetRequest& body) {
    jov::standin::PendencyGetReply reply;
    reply.set_error_code(0);
    std::lock_guard<std::mutex> hold(lock());
    // (other, came in), in the order of the map.
    std::vector<std::pair<const Application*, std::pair<std::string, bool>>>
        found;
    uint64_t unread = 0;
    // 0 until the holder reports a time, so applications of any later time count as unread.
    const uint64_t read_time = read_times_[holder];
    // Gathers all applications of the holder before paging, since the unread count and the end of
    // the list need the full set. The collected pointers lead into the map and hold because the
    // lock is kept until the method returns.
    for (const auto& [key, application] : applications_) {
      const auto& [from, to] = key;
      if (to == holder) {
        found.push_back({&application, {from, true}});
        // Only applications that came in can be unread, and one made in the very second of the
        // read time counts as read. With a read time of 100, those of 100 and 101 give an unread
        // count of 1.
        if (application.time > read_time)
          ++unread;
      } else if (from == holder) {
        found.push_back({&application, {to, false}});
      }
    }
    const size_t page = PageSizeLocked(body.page_size());
    uint64_t index = 0;
    for (const auto& [application, who] : found) {
      if (index++ < body.start_index())
        continue;
      if (static_cast<size_t>(reply.pendencies_size()) >= page)
        break;
      auto* entry = reply.add_pendencies();
      entry->set_tiny_id(login()->KnownTinyIdOf(who.first));
      entry->set_add_time(application->time);
      entry->set_add_source(application->source);
      entry->set_add_wording(application->wording);
      entry->set_nick_name(ProfileTextLocked(who.first, "Tag_Profile_IM_Nick"));
      // Written from the holder's view: the same application is listed as come in for the target
      // and as sent out for the applicant.
      entry->set_pendency_type(who.second ? kComeInWord : kSendOutWord);
    }
    const uint64_t next = body.start_index() + reply.pendencies_size();
    // As in the black list, 0 means there is no further page.
    reply.set_next_start_index(next >= found.size() ? 0 : next);
    reply.set_unread_count(unread);
    reply.set_sequence(found.size());
    return reply.SerializeAsString();
  }

  // Moves only the time that GetApplications counts unread applications against; the applications
  // stay until they are answered or deleted. The time is taken as sent.
  std::string ReportApplicationsRead(
      const std::string& holder,
      const jov::standin::PendencyReportRequest& body) {
    std::lock_guard<std::mutex> hold(lock());
    ChangedLocked();
    read_times_[holder] = body.read_time();
    jov::standin::FriendshipNotice notice;
    notice.set_change_type(kApplicationsRead);
    NoticeLocked(holder, kSubTypeFriendshipChange, notice);
    return SnsError(0, "");
  }

  // The type word picks the direction from the holder's view: come in erases what the other user
  // sent, send out what the holder sent, both erases either. A word that is none of these erases
  // nothing and ends in kNoApplicationCode.
  std::string DeleteApplication(
      const std::string& holder,
      const jov::standin::PendencyDeleteRequest& body) {
    const std::string other = login()->UserIdOf(body.tiny_id());
    std::lock_guard<std::mutex> hold(lock());
    ChangedLocked();
    if (other.empty())
      return SnsError(kUnknownUserCode, "unknown user");
    const std::string& type = body.pendency_type();
    size_t erased = 0;
    if (type == kComeInWord || type == kBothWord)
      erased += applications_.erase({other, holder});
    if (type == kSendOutWord || type == kBothWord)
      erased += applications_.erase({holder, other});
    if (erased == 0)
      return SnsError(kNoApplicationCode, "no application");
    // One notice, even if both directions were erased, and for the holder only; Respond, by
    // contrast, tells both users.
    FriendshipNoticeLocked(holder, kApplicationsDeleted, {other});
    return SnsError(0, "");
  }

  // ---- Receive options ----

  std::string GetReceiveOptions(const std::string& holder,
                                const jov::standin::PeerMuteGetRequest& body) {
    jov::standin::PeerMuteGetReply reply;
    std::lock_guard<std::mutex> hold(lock());
    // 0 until the first accepted change. A client that has nothing and sends 0 then gets the
    // sequence alone, which is right as there are no options to tell it.
    const uint32_t version = mute_versions_[holder];
    reply.set_sequence(version);
    // The client is up to date, so no peers are listed. Any other sequence, older or newer, gets
    // the complete list.
    if (body.sequence() == version)
      return reply.SerializeAsString();
    for (const auto& [peer, option] : mute_options_[holder]) {
      auto* entry = reply.add_peers();
      entry->set_tiny_id(login()->KnownTinyIdOf(peer));
      entry->set_option(option);
    }
    return reply.SerializeAsString();
  }

  std::string SetReceiveOptions(const std::string& holder,
                                const jov::standin::PeerMuteSetRequest& body) {
    jov::standin::PeerMuteSetReply reply;
    std::lock_guard<std::mutex> hold(lock());
    ChangedLocked();
    // Checked before anything is stored: the options are 0, 1 and 2, and a larger one leaves the
    // entries and the version as they were.
    if (body.option() > 2) {
      reply.mutable_result()->set_code(kUnknownUserCode);
      reply.mutable_result()->set_message("invalid option");
      return reply.SerializeAsString();
    }
    std::vector<uint64_t> named;
    for (uint64_t tiny_id : body.tiny_ids()) {
      const std::string peer = login()->UserIdOf(tiny_id);
      // Unknown peers are skipped without an error and are missing from the notice as well.
      if (peer.empty())
        continue;
      named.push_back(tiny_id);
      // 0 is the default and is kept as the absence of an entry. GetReceiveOptions therefore lists
      // only the peers whose option differs from it.
      if (body.option() == 0)
        mute_options_[holder].erase(peer);
      else
        mute_options_[holder][peer] = body.option();
    }
    // Moves once for the whole request, also when none of the peers was known.
    const uint32_t version = ++mute_versions_[holder];
    reply.mutable_result()->set_code(0);
    reply.set_sequence(version);
    // One notice carries all the peers that were accepted, by tiny id, with their common option.
    // Without such a peer there is nothing to tell.
    if (!named.empty()) {
      NoticeLocked(holder, kSubTypeReceiveOptionChange,
                   MakeReceiveOption(named, body.option()));
    }
    return reply.SerializeAsString();
  }

  // Used by GetFriendList only, and at least 1 once set through SetPageSize.
  size_t page_size_ = kDefaultPageSize;
  std::map<std::string, Profile> profiles_;
  // Owner to the friends in its list.
  std::map<std::string, std::map<std::string, FriendEntry>> lists_;
  // Moved by each change to the owner's list, including groups and custom fields; sent as the
  // first echo of GetFriendList.
  std::map<std::string, uint64_t> list_versions_;
  // (applicant, target).
  std::map<std::pair<std::string, std::string>, Application> applications_;
  // Owner to the users they block. The blocked user's own data says nothing of it.
  std::map<std::string, std::set<std::string>> blocked_;
  // Moved by the black list commands and sent as the sequence of GetBlackList.
  std::map<std::string, uint64_t> black_versions_;
  // Owner to the groups they made (friends may be in others as well).
  std::map<std::string, std::set<std::string>> group_names_;
  // Owner to the time they read their applications up to.
  std::map<std::string, uint64_t> read_times_;
  // Owner to peer to option in the service's form (1 or 2).
  std::map<std::string, std::map<std::string, uint32_t>> mute_options_;
  // Compared with the client's sequence in GetReceiveOptions to decide whether the list is sent.
  std::map<std::string, uint32_t> mute_versions_;
  // 0 leaves the page size to the request; see PageSizeLocked.
  size_t list_page_size_ = 0;
  NoticeSink sink_;
  // Receiver and record of each notice that waits for SendNotices, in the order the changes were
  // made.
  std::vector<std::pair<std::string, MessageRecord>> outbox_;
  uint32_t notice_number_ = 0;
  size_t notices_sent_ = 0;
  std::vector<uint64_t> ask_again_;
  // How many more GetProfiles replies will carry the ids above.
  int ask_again_times_ = 0;
  // Every request whose body parsed, in the order of arrival, including those the command then
  // refused.
  std::vector<Call> calls_;
};

// The Core is built first and its handlers are registered in a second step, so they refer to a
// finished object. No relationship command has a handler before Install has run.
RelationshipService::RelationshipService(StandInService* service,
                                         LoginService* login)
    : core_(std::make_shared<Core>(service, login)) {
  core_->Install();
}

RelationshipService::~RelationshipService() = default;

void RelationshipService::Script(const std::string& command,
                                 const ScriptedAnswer& answer,
                                 int count) {
  core_->Script(command, answer, count);
}

void RelationshipService::SetFriendPageSize(size_t size) {
  core_->SetPageSize(size);
}

void RelationshipService::SetListPageSize(size_t size) {
  core_->SetListPageSize(size);
}

void RelationshipService::SetNoticeSink(NoticeSink sink) {
  core_->SetNoticeSink(std::move(sink));
}

void RelationshipService::SetProfileText(const std::string& user_id,
                                         const std::string& tag,
                                         const std::string& text) {
  core_->SetProfileText(user_id, tag, text);
}

void RelationshipService::AddToFriendList(const std::string& owner,
                                          const std::string& other,
                                          const std::string& remark) {
  core_->AddToFriendList(owner, other, remark);
}

void RelationshipService::SetBlocked(const std::string& owner,
                                     const std::string& other,
                                     bool blocked) {
  core_->SetBlocked(owner, other, blocked);
}

void RelationshipService::AskAgain(std::vector<uint64_t> tiny_ids, int times) {
  core_->AskAgain(std::move(tiny_ids), times);
}

std::optional<std::string> RelationshipService::ProfileText(
    const std::string& user_id,
    const std::string& tag) const {
  return core_->ProfileText(user_id, tag);
}

std::pair<uint64_t, uint64_t> RelationshipService::ProfileSequences(
    const std::string& user_id) const {
  return core_->ProfileSequences(user_id);
}

std::optional<RelationshipService::Friend> RelationshipService::FriendOf(
    const std::string& owner,
    const std::string& other) const {
  return core_->FriendOf(owner, other);
}

std::vector<std::string> RelationshipService::FriendsOf(
    const std::string& owner) const {
  return core_->FriendsOf(owner);
}

bool RelationshipService::HasApplication(const std::string& from,
                                         const std::string& to) const {
  return core_->HasApplication(from, to);
}

bool RelationshipService::IsBlocked(const std::string& owner,
                                    const std::string& other) const {
  return core_->IsBlocked(owner, other);
}

std::vector<std::string> RelationshipService::BlackListOf(
    const std::string& owner) const {
  return core_->BlackListOf(owner);
}

std::map<std::string, std::vector<std::string>>
RelationshipService::FriendGroupsOf(const std::string& owner) const {
  return core_->FriendGroupsOf(owner);
}

uint32_t RelationshipService::ReceiveOptionOf(const std::string& owner,
                                              const std::string& peer) const {
  return core_->ReceiveOptionOf(owner, peer);
}

size_t RelationshipService::notices_sent() const {
  return core_->notices_sent();
}

std::vector<RelationshipService::Call> RelationshipService::calls() const {
  return core_->calls();
}

// Filters a copy that the Core made under its lock. Moving calls out of that copy leaves the
// Core's own record whole, so the same question can be asked again.
std::vector<RelationshipService::Call> RelationshipService::calls(
    const std::string& command) const {
  std::vector<Call> found;
  for (Call& call : core_->calls()) {
    if (call.command == command)
      found.push_back(std::move(call));
  }
  return found;
}

bool RelationshipService::WaitUntil(const std::function<bool()>& condition,
                                    std::chrono::milliseconds timeout) {
  return core_->WaitUntil(condition, timeout);
}

}  // namespace jov_stand_in
