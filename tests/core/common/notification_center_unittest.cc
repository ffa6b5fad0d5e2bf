/*
 * Pins down how NotificationCenter ties each event id to a fixed payload and walks its observers.
 * Static assertions, built on requires-expressions, settle which argument and callback types
 * compile. The run-time tests then register callbacks under an owner address, post an event, and
 * compare a shared log with the expected sequence of calls. Delivery is synchronous, so the log is
 * complete as soon as Notify returns. Much of the code changes the registrations, or posts again,
 * from inside a running callback, where the order of steps decides the result.
 */
#include "core/common/notification_center.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bind.h"
#include "base/memory/weak_ptr.h"
#include "gtest/gtest.h"

namespace im {
namespace common {
namespace {

using Log = std::vector<std::string>;

// Whether event `kId` can be posted with arguments of these types.
template <int kId, typename... Args>
constexpr bool kCanNotify = requires(NotificationCenter& center,
                                     Args&&... args) {
  // A call that doesn't compile makes the constant false instead of stopping the build, which is
  // what lets the assertions below state that a payload is rejected. Nothing is posted, since the
  // expression is never evaluated.
  center.template Notify<kId>(std::forward<Args>(args)...);
};

// The same, with the event given as the first argument.
template <auto kEvent, typename... Args>
constexpr bool kCanNotifyEvent = requires(NotificationCenter& center,
                                          Args&&... args) {
  // The event is an `auto` template parameter so that it keeps its own type. As an `int` it would
  // be a bare number, and this overload takes the event as an ordinary argument, from whose type
  // the payload has to be found.
  center.Notify(kEvent, std::forward<Args>(args)...);
};

// Whether a callback of type `Callback` can be registered for event `kId`.
template <int kId, typename Callback>
constexpr bool kCanAddObserver = requires(NotificationCenter& center,
                                          Callback callback) {
  // The null owner only fills the parameter; the call is type-checked and never run.
  center.template AddObserver<kId>(nullptr, callback);
};

// The payload of every event is checked when the code is compiled.
static_assert(kCanNotify<kNotifyConnectionStatusChanged, bool>);
// The rejected forms in turn: a missing argument, one too many, one that doesn't convert, and an
// id with no declared payload.
static_assert(!kCanNotify<kNotifyConnectionStatusChanged>);
static_assert(!kCanNotify<kNotifyConnectionStatusChanged, bool, bool>);
static_assert(!kCanNotify<kNotifyConnectionStatusChanged, std::string>);
static_assert(!kCanNotify<12345, bool>);
// The type of a four-character literal with its terminator. Arguments need only convert to the
// payload types, so a literal can be posted where observers receive a string.
static_assert(kCanNotify<kNotifyReceiveS2CPacket,
                         const char (&)[5],
                         im::basic::YRCopyOnWriteBuffer>);
// A unique_ptr given as an rvalue converts to the shared_ptr that observers take, so a poster can
// hand over a message it alone holds.
static_assert(kCanNotify<kNotifyUpdateLastMessage,
                         ConversationKey,
                         MessageSource,
                         std::unique_ptr<Message>>);
static_assert(kCanNotify<kNotifyUpdateLastMessage,
                         ConversationKey&,
                         MessageSource,
                         std::shared_ptr<Message>&>);
// An integer doesn't convert implicitly to an enumeration, so a raw source number is refused.
static_assert(!kCanNotify<kNotifyUpdateLastMessage,
                          ConversationKey,
                          int,
                          std::shared_ptr<Message>>);
// The right types in the wrong order are refused too.
static_assert(!kCanNotify<kNotifyUpdateLastMessage,
                          MessageSource,
                          ConversationKey,
                          std::shared_ptr<Message>>);
static_assert(
    !kCanNotify<kNotifyUpdateGroupUnreadInfo, std::vector<C2CUnreadInfo>>);
static_assert(kCanNotifyEvent<kNotifyStopMessageLongPolling, std::string>);
static_assert(!kCanNotifyEvent<kNotifyStopMessageLongPolling, int>);
static_assert(!kCanNotifyEvent<kNotifyStopMessageLongPolling>);
static_assert(kCanNotifyEvent<kNotifyUpdateUserReceiveMessageOption,
                              std::map<std::string, UserMessageReceiveOption>>);
static_assert(!kCanNotifyEvent<kNotifyUpdateUserReceiveMessageOption,
                               std::map<std::string, int>>);
// Though its type identifies the event, the constant still compares as a plain number.
static_assert(kNotifyUpdateUserReceiveMessageOption == 10020);
static_assert(kCanAddObserver<kNotifyConnectionStatusChanged,
                              imbase::RepeatingCallback<void(bool)>>);
// Callbacks are matched more strictly than posted arguments: bool would convert to int, yet a
// callback taking int is refused.
static_assert(!kCanAddObserver<kNotifyConnectionStatusChanged,
                               imbase::RepeatingCallback<void(int)>>);
// Taking the string by value instead of by const reference is enough to be refused, so an observer
// can't add a copy to a by-reference event unnoticed.
static_assert(
    !kCanAddObserver<kNotifyUpdateUserInfo,
                     imbase::RepeatingCallback<
                         void(std::string, const std::vector<UserInfoItem>&)>>);
static_assert(!kCanAddObserver<12345, imbase::RepeatingCallback<void(bool)>>);

// A registering component: its callbacks are bound to weak pointers of it.
class Listener {
 public:
  // The log is borrowed and must outlive the listener.
  Listener(std::string name, Log* log) : name_(std::move(name)), log_(log) {}

  // Each call makes a new callback, so one listener can be registered several times. The weak
  // pointer doesn't keep the listener alive; once it is destroyed, running the callback does
  // nothing.
  NotificationCallback<kNotifyConnectionStatusChanged> OnConnection() {
    return imbase::BindRepeating(&Listener::LogConnection,
                                 weak_factory_.GetWeakPtr());
  }

  NotificationCallback<kNotifyReceiveNotifyMessage> OnNotice() {
    return imbase::BindRepeating(&Listener::LogNotice,
                                 weak_factory_.GetWeakPtr());
  }

  const std::string& name() const { return name_; }
  const std::vector<std::shared_ptr<Message>>& messages() const {
    return messages_;
  }

 private:
  void LogConnection(bool connected) {
    log_->push_back(name_ + (connected ? ":on" : ":off"));
  }

  // Logs the source as its number, as in "b:4", and keeps the message so that a test can compare
  // its address with the posted one.
  void LogNotice(MessageSource source, std::shared_ptr<Message> message) {
    log_->push_back(name_ + ":" + std::to_string(static_cast<int32_t>(source)));
    messages_.push_back(std::move(message));
  }

  const std::string name_;
  Log* const log_;
  std::vector<std::shared_ptr<Message>> messages_;
  // Declared last so that it is destroyed first: weak pointers are invalidated before the members
  // the callbacks use are gone.
  imbase::WeakPtrFactory<Listener> weak_factory_{this};
};

// Each test gets a fresh center and log, so registrations don't carry over as they would in the
// shared instance. Callbacks hold the log by raw pointer, which is valid because the fixture
// outlives the test body.
class NotificationCenterTest : public testing::Test {
 protected:
  // A callback for event 10001 that logs `text`.
  NotificationCallback<kNotifyConnectionStatusChanged> LogText(
      std::string text) {
    // The callback owns its copy of the text. The unused bool is there because the signature has
    // to match the event's.
    return imbase::BindRepeating(
        [](Log* log, const std::string& text, bool) { log->push_back(text); },
        &log_, std::move(text));
  }

  NotificationCenter center_;
  Log log_;
};

TEST_F(NotificationCenterTest, GetInstanceIsOneCenter) {
  EXPECT_NE(nullptr, NotificationCenter::GetInstance());
  EXPECT_EQ(NotificationCenter::GetInstance(),
            NotificationCenter::GetInstance());
}

// Registering b, a, c makes the expected order differ from both the names and the declarations.
TEST_F(NotificationCenterTest, DeliversInRegistrationOrderWithTheSamePayload) {
  Listener a("a", &log_), b("b", &log_), c("c", &log_);
  center_.AddObserver<kNotifyReceiveNotifyMessage>(&b, b.OnNotice());
  center_.AddObserver<kNotifyReceiveNotifyMessage>(&a, a.OnNotice());
  center_.AddObserver<kNotifyReceiveNotifyMessage>(&c, c.OnNotice());

  auto message = std::make_shared<Message>();
  center_.Notify<kNotifyReceiveNotifyMessage>(MessageSource::kReceiveMessage,
                                              message);

  EXPECT_EQ((Log{"b:4", "a:4", "c:4"}), log_);
  for (const Listener* listener : {&a, &b, &c}) {
    ASSERT_EQ(1u, listener->messages().size()) << listener->name();
    // Comparing shared pointers compares addresses: all three listeners hold the one posted
    // object, not equal copies.
    EXPECT_EQ(message, listener->messages()[0]) << listener->name();
  }
}

TEST_F(NotificationCenterTest, OwnerRegisteredTwiceIsCalledTwiceRemovedOnce) {
  Listener a("a", &log_), b("b", &log_);
  center_.AddObserver(kNotifyConnectionStatusChanged, &a, a.OnConnection());
  center_.AddObserver(kNotifyConnectionStatusChanged, &b, b.OnConnection());
  center_.AddObserver(kNotifyConnectionStatusChanged, &a, a.OnConnection());

  center_.Notify(kNotifyConnectionStatusChanged, true);
  EXPECT_EQ((Log{"a:on", "b:on", "a:on"}), log_);

  // One removal takes out both of a's registrations, leaving one of the three.
  center_.RemoveObserver(kNotifyConnectionStatusChanged, &a);
  EXPECT_EQ(1u, center_.GetObserverCount(kNotifyConnectionStatusChanged));
  log_.clear();
  center_.Notify(kNotifyConnectionStatusChanged, false);
  EXPECT_EQ((Log{"b:off"}), log_);
}

TEST_F(NotificationCenterTest, RemovalIsPerIdAndPerOwner) {
  Listener a("a", &log_), b("b", &log_);
  center_.AddObserver<kNotifyConnectionStatusChanged>(&a, a.OnConnection());
  center_.AddObserver<kNotifyConnectionStatusChanged>(&b, b.OnConnection());
  center_.AddObserver<kNotifyReceiveNotifyMessage>(&a, a.OnNotice());

  // Another id's registrations of the owner, and unknown owners, stay.
  center_.RemoveObserver<kNotifyReceiveNotifyMessage>(&a);
  // An owner is only an address used as a key. The log's address was never registered under this
  // id, so nothing is removed.
  center_.RemoveObserver<kNotifyConnectionStatusChanged>(&log_);
  center_.Notify<kNotifyConnectionStatusChanged>(true);

  EXPECT_EQ((Log{"a:on", "b:on"}), log_);
  EXPECT_EQ(0u, center_.GetObserverCount(kNotifyReceiveNotifyMessage));
}

// The owner's two registrations stand on either side of b. Removing both from within the first
// must neither skip b nor reach the second.
TEST_F(NotificationCenterTest, CallbackRemovingItsOwnerDuringDelivery) {
  Listener b("b", &log_);
  int owner_a = 0;
  // The running callback removes every registration of its owner, then still
  // reads its own bound text: it stays valid until it returns.
  center_.AddObserver<kNotifyConnectionStatusChanged>(
      &owner_a,
      imbase::BindRepeating(
          [](NotificationCenter* center, const void* owner, Log* log,
             const std::string& text, bool) {
            // This drops the registration whose callback is running. The text read on the next
            // line is bound inside that callback, so it would dangle if removal destroyed the
            // callback at once. At 100 characters it is too long for the usual in-object string
            // storage, so it lives on the heap.
            center->RemoveObserver<kNotifyConnectionStatusChanged>(owner);
            log->push_back(text);
          },
          &center_, &owner_a, &log_, std::string(100, 'x')));
  center_.AddObserver<kNotifyConnectionStatusChanged>(&b, b.OnConnection());
  center_.AddObserver<kNotifyConnectionStatusChanged>(&owner_a,
                                                      LogText("a-later"));

  center_.Notify<kNotifyConnectionStatusChanged>(true);
  EXPECT_EQ((Log{std::string(100, 'x'), "b:on"}), log_);
  // Three registrations less the owner's two; the count is already right when the walk ends.
  EXPECT_EQ(1u, center_.GetObserverCount(kNotifyConnectionStatusChanged));

  log_.clear();
  center_.Notify<kNotifyConnectionStatusChanged>(true);
  EXPECT_EQ((Log{"b:on"}), log_);
}

// b is still ahead in the walk when it is removed, so it must be passed over while c, behind it,
// is still reached.
TEST_F(NotificationCenterTest, CallbackRemovingALaterOwnerDuringDelivery) {
  Listener b("b", &log_), c("c", &log_);
  int owner_a = 0;
  center_.AddObserver<kNotifyConnectionStatusChanged>(
      &owner_a,
      imbase::BindRepeating(
          [](NotificationCenter* center, const void* victim, bool) {
            center->RemoveObserver<kNotifyConnectionStatusChanged>(victim);
          },
          &center_, static_cast<const void*>(&b)));
  center_.AddObserver<kNotifyConnectionStatusChanged>(&b, b.OnConnection());
  center_.AddObserver<kNotifyConnectionStatusChanged>(&c, c.OnConnection());

  center_.Notify<kNotifyConnectionStatusChanged>(true);
  EXPECT_EQ((Log{"c:on"}), log_);
}

TEST_F(NotificationCenterTest, ObserverAddedDuringDeliveryIsReachedByIt) {
  Listener b("b", &log_), d("d", &log_);
  int owner_a = 0;
  bool added = false;
  center_.AddObserver<kNotifyConnectionStatusChanged>(
      &owner_a, imbase::BindRepeating(
                    [](NotificationCenter* center, Listener* late, bool* added,
                       Log* log, bool) {
                      log->push_back("a");
                      if (*added)
                        return;
                      *added = true;
                      // The new registration goes to the end, behind b, and the walk already under
                      // way continues to it. The flag keeps a later run of this callback from
                      // registering the same listener again.
                      center->AddObserver<kNotifyConnectionStatusChanged>(
                          late, late->OnConnection());
                    },
                    &center_, &d, &added, &log_));
  center_.AddObserver<kNotifyConnectionStatusChanged>(&b, b.OnConnection());

  center_.Notify<kNotifyConnectionStatusChanged>(true);
  EXPECT_EQ((Log{"a", "b:on", "d:on"}), log_);
}

// The outer walk posts true and the inner one false, so the ":on" and ":off" endings in the log
// tell which walk made a call.
TEST_F(NotificationCenterTest, EventPostedFromACallbackIsDeliveredNested) {
  int owner = 0;
  bool nested = false;
  center_.AddObserver<kNotifyConnectionStatusChanged>(
      &owner, imbase::BindRepeating(
                  [](NotificationCenter* center, bool* nested, Log* log,
                     bool connected) {
                    log->push_back(connected ? "first:on" : "first:off");
                    // Stops the recursion: the inner walk calls this callback again. The flag must
                    // be set before posting, or each inner call would post once more without end.
                    if (*nested)
                      return;
                    *nested = true;
                    center->Notify<kNotifyStopMessageLongPolling>("g1");
                    // The same id again: a whole inner walk, which removes
                    // the last registration; the outer walk skips it too.
                    center->Notify<kNotifyConnectionStatusChanged>(false);
                  },
                  &center_, &nested, &log_));
  int second = 0, third = 0;
  center_.AddObserver<kNotifyConnectionStatusChanged>(
      &second,
      imbase::BindRepeating(
          [](NotificationCenter* center, const void* victim, Log* log,
             bool connected) {
            log->push_back(connected ? "second:on" : "second:off");
            // Only the inner walk posts false, so the removal happens while the outer walk is
            // still paused at the first registration.
            if (!connected) {
              center->RemoveObserver<kNotifyConnectionStatusChanged>(victim);
            }
          },
          &center_, static_cast<const void*>(&third), &log_));
  center_.AddObserver<kNotifyConnectionStatusChanged>(&third, LogText("third"));
  center_.AddObserver<kNotifyStopMessageLongPolling>(
      &owner, imbase::BindRepeating(
                  [](Log* log, const std::string& group_id) {
                    log->push_back("stop:" + group_id);
                  },
                  &log_));

  center_.Notify<kNotifyConnectionStatusChanged>(true);
  // The inner walk runs to its end, "first:off" then "second:off", before the outer one resumes
  // with "second:on". "third" is absent because it was removed before either walk got to it.
  EXPECT_EQ(
      (Log{"first:on", "stop:g1", "first:off", "second:off", "second:on"}),
      log_);
  EXPECT_EQ(2u, center_.GetObserverCount(kNotifyConnectionStatusChanged));
}

TEST_F(NotificationCenterTest, IdWithoutRegistrationsGetsNoList) {
  int owner = 0;
  // Neither removing from an id nor posting to it may create a list as a side effect.
  center_.RemoveObserver<kNotifyUpdateLastMessageStatus>(&owner);
  center_.Notify<kNotifyUpdateLastMessageStatus>(MessageKey(),
                                                 MessageStatus::kRevoked);
  EXPECT_FALSE(center_.HasObserverList(kNotifyUpdateLastMessageStatus));

  // A list, once made, stays when it becomes empty.
  center_.AddObserver<kNotifyConnectionStatusChanged>(&owner, LogText("x"));
  center_.RemoveObserver<kNotifyConnectionStatusChanged>(&owner);
  center_.Notify<kNotifyConnectionStatusChanged>(true);
  EXPECT_TRUE(center_.HasObserverList(kNotifyConnectionStatusChanged));
  EXPECT_EQ(0u, center_.GetObserverCount(kNotifyConnectionStatusChanged));
  EXPECT_TRUE(log_.empty());
}

// Two kinds of callback that can't run are covered: one whose weak pointer is dead, and a
// default-constructed, empty one. Both are passed over, yet both still count as registrations.
TEST_F(NotificationCenterTest, CallbackOfAGoneOwnerIsSkipped) {
  auto a = std::make_unique<Listener>("a", &log_);
  Listener b("b", &log_);
  center_.AddObserver<kNotifyConnectionStatusChanged>(a.get(),
                                                      a->OnConnection());
  center_.AddObserver<kNotifyConnectionStatusChanged>(&b, b.OnConnection());
  center_.AddObserver<kNotifyConnectionStatusChanged>(
      &b, NotificationCallback<kNotifyConnectionStatusChanged>());
  a.reset();

  center_.Notify<kNotifyConnectionStatusChanged>(true);
  EXPECT_EQ((Log{"b:on"}), log_);
  // The registration stays until its owner removes it.
  EXPECT_EQ(3u, center_.GetObserverCount(kNotifyConnectionStatusChanged));
}

TEST_F(NotificationCenterTest, ByValueParametersAreCopiedForEachObserver) {
  std::vector<ConversationKey> keys;
  std::vector<const Message*> messages;
  auto observer = imbase::BindRepeating(
      [](std::vector<ConversationKey>* keys,
         std::vector<const Message*>* messages, ConversationKey key,
         MessageSource source, std::shared_ptr<Message> message) {
        keys->push_back(key);
        // Recorded as a raw address, because the shared pointer is dropped just below.
        messages->push_back(message.get());
        // Changing this observer's copy changes nobody else's.
        key.conversation_id = "changed";
        // Releases this observer's reference only. Had the center moved its pointer into the first
        // call, the second observer would record null.
        message.reset();
      },
      &keys, &messages);
  int first = 0, second = 0;
  center_.AddObserver<kNotifyUpdateLastMessage>(&first, observer);
  center_.AddObserver<kNotifyUpdateLastMessage>(&second, observer);

  // A message the poster holds alone is handed over whole and shared once.
  auto message = std::make_unique<Message>();
  auto text = std::make_unique<TextElement>();
  text->content = "hi";
  message->elements.push_back(std::move(text));
  // Taken before the post, which moves from `message` and leaves it null.
  const Message* raw = message.get();
  ConversationKey key(ConversationType::kC2C, "bob");
  std::shared_ptr<Message> delivered;
  int keeper = 0;
  // Registered last, this observer keeps the delivered message. The other two let go of theirs, so
  // without it the message would be destroyed by the time its contents are checked.
  center_.AddObserver<kNotifyUpdateLastMessage>(
      &keeper, imbase::BindRepeating(
                   [](std::shared_ptr<Message>* delivered, ConversationKey,
                      MessageSource, std::shared_ptr<Message> message) {
                     *delivered = std::move(message);
                   },
                   &delivered));

  // The unique_ptr has to become a shared_ptr once, ahead of the walk; converting it per observer
  // would leave nothing for the second. The key is passed as an lvalue and stays the poster's own.
  center_.Notify<kNotifyUpdateLastMessage>(
      key, MessageSource::kInsertLocalMessage, std::move(message));

  ASSERT_EQ(2u, keys.size());
  EXPECT_EQ("bob", keys[0].conversation_id);
  EXPECT_EQ("bob", keys[1].conversation_id);
  EXPECT_EQ("bob", key.conversation_id);
  EXPECT_EQ((std::vector<const Message*>{raw, raw}), messages);
  ASSERT_EQ(raw, delivered.get());
  ASSERT_EQ(1u, delivered->elements.size());
  EXPECT_EQ("hi",
            static_cast<TextElement*>(delivered->elements[0].get())->content);
}

// Addresses are recorded instead of values, since equal values couldn't show whether a copy was
// made.
TEST_F(NotificationCenterTest, ByReferenceParametersArePassedAsGiven) {
  std::vector<const void*> seen;
  auto observer = imbase::BindRepeating(
      [](std::vector<const void*>* seen, const std::string& user_id,
         const std::vector<UserInfoItem>& items) {
        seen->push_back(&user_id);
        seen->push_back(&items);
      },
      &seen);
  int first = 0, second = 0;
  center_.AddObserver<kNotifyUpdateUserInfo>(&first, observer);
  center_.AddObserver<kNotifyUpdateUserInfo>(&second, observer);

  // Must be a std::string, as the payload is: a literal would be converted to a temporary with a
  // different address.
  const std::string user_id = "alice";
  std::vector<UserInfoItem> items(2);
  center_.Notify<kNotifyUpdateUserInfo>(user_id, items);

  EXPECT_EQ((std::vector<const void*>{&user_id, &items, &user_id, &items}),
            seen);
}

TEST_F(NotificationCenterTest, ServerPushCarriesCommandAndBody) {
  std::vector<std::pair<std::string, std::string>> pushes;
  int owner = 0;
  center_.AddObserver<kNotifyReceiveS2CPacket>(
      &owner, imbase::BindRepeating(
                  [](std::vector<std::pair<std::string, std::string>>* pushes,
                     const std::string& command,
                     const im::basic::YRCopyOnWriteBuffer& body) {
                    // Copied here because the references are only good for the duration of the
                    // call.
                    pushes->emplace_back(
                        command, std::string(body.cdata<char>(), body.size()));
                  },
                  &pushes));

  // The zero byte in third place shows that the body is carried by length: read as a C string it
  // would end after two bytes. The array has no terminator, hence the explicit 4 wherever it is
  // used.
  const char bytes[] = {'\x08', '\x01', '\x00', '\x7f'};
  center_.Notify<kNotifyReceiveS2CPacket>(
      "OnlinePush.ReqPush", im::basic::YRCopyOnWriteBuffer(bytes, 4));

  ASSERT_EQ(1u, pushes.size());
  EXPECT_EQ("OnlinePush.ReqPush", pushes[0].first);
  EXPECT_EQ(std::string(bytes, 4), pushes[0].second);
}

}  // namespace
}  // namespace common
}  // namespace im
