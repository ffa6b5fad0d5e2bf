#ifndef TESTS_SERVICE_FULL_STAND_IN_H_
#define TESTS_SERVICE_FULL_STAND_IN_H_

#include <stdint.h>

#include "tests/service/big_data_service.h"
#include "tests/service/config_service.h"
#include "tests/service/conversation_service.h"
#include "tests/service/group_service.h"
#include "tests/service/id_service.h"
#include "tests/service/login_service.h"
#include "tests/service/message_fetch_service.h"
#include "tests/service/message_service.h"
#include "tests/service/object_storage_server.h"
#include "tests/service/push_registration_service.h"
#include "tests/service/read_revoke_service.h"
#include "tests/service/relationship_service.h"
#include "tests/service/stand_in_service.h"
#include "tests/service/upload_signature_service.h"

namespace jov_stand_in {

// Every side of the stand-in service, wired together: logins, id
// conversion, the server configuration, offline push registrations,
// groups, relationships, messages with their reads, revokes and fetches,
// conversation lists, upload signatures over a loopback object storage and
// big-data applies. Group and relationship notices travel as message
// pushes; the conversation lists follow the messages and the read reports.
// The program jov_stand_in runs it; a test that wants the whole service can
// too, and reaches each side to script or observe it.
class FullStandIn {
 public:
  struct Options {
    StandInService::Options service;
    LoginService::Options login;
  };

  explicit FullStandIn(Options options = Options());
  ~FullStandIn();
  FullStandIn(const FullStandIn&) = delete;
  FullStandIn& operator=(const FullStandIn&) = delete;

  // Starts the service, the object storage and the big-data endpoint;
  // false when one cannot be started (the others are stopped again).
  bool Start();
  // Stops all three, the service first: its handlers use the others.
  // Idempotent.
  void Stop();

  StandInService& service() { return service_; }
  LoginService& login() { return login_; }
  GroupService& groups() { return groups_; }
  RelationshipService& relationships() { return relationships_; }
  MessageService& messages() { return messages_; }
  ReadRevokeService& reads_and_revokes() { return reads_and_revokes_; }
  MessageFetchService& fetches() { return fetches_; }
  ConversationService& conversations() { return conversations_; }
  ObjectStorageServer& storage() { return storage_; }
  BigDataService& big_data() { return big_data_; }

 private:
  StandInService service_;
  LoginService login_;
  IdService ids_;
  ConfigService config_;
  PushRegistrationService push_registrations_;
  GroupService groups_;
  GroupServiceMembership members_;
  RelationshipService relationships_;
  MessageService messages_;
  ReadRevokeService reads_and_revokes_;
  MessageFetchService fetches_;
  ConversationService conversations_;
  ObjectStorageServer storage_;
  UploadSignatureService signatures_;
  BigDataService big_data_;
};

}  // namespace jov_stand_in

#endif  // TESTS_SERVICE_FULL_STAND_IN_H_
