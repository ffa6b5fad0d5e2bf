/*
 * Builds the sides over one service and one login side, then joins them: group and relationship
 * notices go out through the message side, and the conversation lists follow its messages and the
 * read reports.
 */
#include "tests/service/full_stand_in.h"

#include <string>
#include <utility>

namespace jov_stand_in {

FullStandIn::FullStandIn(Options options)
    : service_(std::move(options.service)),
      login_(&service_, std::move(options.login)),
      ids_(&service_, &login_),
      config_(&service_, &login_),
      push_registrations_(&service_, &login_),
      groups_(&service_, &login_),
      members_(&groups_),
      relationships_(&service_, &login_),
      messages_(&service_, &login_, &members_),
      reads_and_revokes_(&service_, &login_, &messages_, &members_),
      fetches_(&service_, &login_, &messages_, &members_),
      conversations_(&service_, &login_),
      signatures_(&service_, &storage_),
      big_data_(&service_) {
  // Notices of the group and relationship sides reach users as pushes.
  MessageService* messages = &messages_;
  // Holds a plain pointer to messages_, so the senders that copy this lambda may run only while
  // that member lives.
  auto push = [messages](const std::string& user_id,
                         const jov::standin::MessageRecord& record) {
    messages->PushTo(user_id, record);
  };
  groups_.SetNoticeSender(push);
  relationships_.SetNoticeSink(push);
  conversations_.FollowMessages(&messages_);
  conversations_.FollowReads(&reads_and_revokes_);
}

FullStandIn::~FullStandIn() {
  Stop();
}

bool FullStandIn::Start() {
  if (!service_.Start())
    return false;
  // When storage_ fails, big_data_ is not tried at all; Stop() then runs over all three, started
  // or not.
  if (!storage_.Start() || !big_data_.Start()) {
    Stop();
    return false;
  }
  return true;
}

void FullStandIn::Stop() {
  service_.Stop();
  big_data_.Stop();
  storage_.Stop();
}

}  // namespace jov_stand_in
