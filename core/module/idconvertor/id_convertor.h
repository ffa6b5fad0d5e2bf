#ifndef CORE_MODULE_IDCONVERTOR_ID_CONVERTOR_H_
#define CORE_MODULE_IDCONVERTOR_ID_CONVERTOR_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/callback.h"
#include "base/memory/scoped_refptr.h"
#include "base/memory/weak_ptr.h"
#include "base/no_destructor.h"
#include "base/sequence_checker.h"
#include "core/basic/yr_copy_on_write_buffer.h"
#include "core/common/ticket.h"
#include "core/module/idconvertor/id_storage.h"

namespace im {

// Converts between user ids (the names every interface uses) and tiny ids
// (the numbers on the wire), in sets. It answers from its cache first
// (memory, then table `idcache`, see IDStorage) and asks the service only
// for the ids the cache does not know, over "openim.pbtinyidtouserid" and
// "openim.pbuseridtotinyid", at most kMaxIDsPerRequest ids per request, one
// request after another. What the service answers for ids it was asked
// about is cached; pairs it was not asked about are ignored.
//
// The completion runs exactly once, on the logic thread, possibly before
// the call returns, with the pairs that could be resolved: an id that stays
// unresolved is absent from the map, and a caller that needs every id
// checks the map and chooses its own error (usually 6011). A caller that
// must tell an id the service does not know from one it could not ask
// about (a request that failed or timed out) asks for the ids a successful
// answer left out as well (GetUserIDByTinyIDReportingUnknown). Invalid ids
// (tiny ids up to 9999, empty user ids) are never looked up. Nothing is
// asked of the service while the network is reported disconnected or no
// user is logged in; a failed request ends the conversion with what was
// resolved so far. Concurrent conversions are independent.
//
// Whoever waits for users the service could not be asked about hears when
// it answers again: the first answer after a conversion that could not ask
// about all its ids (whoever asked, in either direction) posts
// kNotifyIDServiceAnswersAgain once, on the logic thread, after the
// answer's pairs are cached. What the convertor knows of the service is the
// login's: each login starts with the service taken as available, and a
// conversion that the end of its login cut short (a logout, kick-out,
// switch of user or Uninit) says nothing of the service.
//
// Process-wide, never destroyed; logic thread only.
class IDConvertor : public imbase::SupportsWeakPtr<IDConvertor> {
 public:
  using GetUserIDCallback =
      imbase::OnceCallback<void(const std::map<uint64_t, std::string>&)>;
  using GetTinyIDCallback =
      imbase::OnceCallback<void(const std::map<std::string, uint64_t>&)>;
  // The pairs resolved, and the ids that a successful answer of the service
  // left out: ids it does not know. An id in neither could not be asked
  // about: its request failed or timed out, the network was reported down,
  // or no user was logged in.
  using GetUserIDReportingUnknownCallback =
      imbase::OnceCallback<void(const std::map<uint64_t, std::string>& ids,
                                const std::set<uint64_t>& unknown)>;

  static constexpr char kTinyIDToUserIDCommand[] = "openim.pbtinyidtouserid";
  static constexpr char kUserIDToTinyIDCommand[] = "openim.pbuseridtotinyid";
  // Ids one request asks the service for.
  static constexpr size_t kMaxIDsPerRequest = 100;

  static IDConvertor* GetInstance();

  IDConvertor(const IDConvertor&) = delete;
  IDConvertor& operator=(const IDConvertor&) = delete;

  // The callback must not be null.
  void GetUserIDByTinyID(std::set<uint64_t> tiny_ids,
                         GetUserIDCallback callback);
  void GetTinyIDByUserID(std::set<std::string> user_ids,
                         GetTinyIDCallback callback);
  void GetUserIDByTinyIDReportingUnknown(
      std::set<uint64_t> tiny_ids,
      GetUserIDReportingUnknownCallback callback);

  // Whether a conversion of the user logged in could not ask the service
  // about all its ids, and the service has not answered since: users left
  // unnamed then can only be named once it answers, which
  // kNotifyIDServiceAnswersAgain tells.
  bool IsServiceUnavailable() const;

  IDStorage* GetStorageForTesting() { return storage_.get(); }
  // The number of the latest-sent request of the login now current that the
  // service answered (requests are numbered from 1 as they are sent, across
  // logins); 0 when it answered none.
  uint64_t GetNewestAnsweredRequestForTesting() const;

 private:
  friend class imbase::NoDestructor<IDConvertor>;

  // One conversion in flight.
  template <typename Key, typename Mapped, typename Callback>
  struct Parameter {
    Parameter();
    ~Parameter();

    std::map<Key, Mapped> result;
    // Ids not resolved yet.
    std::set<Key> missing;
    // Ids named by a request so far, and by the request in flight.
    std::set<Key> asked;
    std::set<Key> asked_now;
    // Ids a successful answer left out.
    std::set<Key> unknown;
    // The request in flight: the login it was sent for (its ticket) and its
    // number, in the order requests are sent.
    scoped_refptr<common::Ticket> login;
    uint64_t request = 0;
    Callback callback;
  };
  using GetUserIDParameter =
      Parameter<uint64_t, std::string, GetUserIDReportingUnknownCallback>;
  using GetTinyIDParameter =
      Parameter<std::string, uint64_t, GetTinyIDCallback>;

  IDConvertor();
  virtual ~IDConvertor();

  void OnGetUserIDFromStorage(std::unique_ptr<GetUserIDParameter> parameter,
                              std::map<uint64_t, std::string>&& found,
                              std::set<uint64_t>&& missing);
  void GetUserIDFromServer(std::unique_ptr<GetUserIDParameter> parameter);
  void OnGetUserIDFromServer(std::unique_ptr<GetUserIDParameter> parameter,
                             int code,
                             const std::string& message,
                             const basic::YRCopyOnWriteBuffer& body);

  void OnGetTinyIDFromStorage(std::unique_ptr<GetTinyIDParameter> parameter,
                              std::map<std::string, uint64_t>&& found,
                              std::set<std::string>&& missing);
  void GetTinyIDFromServer(std::unique_ptr<GetTinyIDParameter> parameter);
  void OnGetTinyIDFromServer(std::unique_ptr<GetTinyIDParameter> parameter,
                             int code,
                             const std::string& message,
                             const basic::YRCopyOnWriteBuffer& body);

  // What the service has shown of itself to one login.
  struct ServiceState {
    // The login: its ticket, current while the login lasts.
    scoped_refptr<common::Ticket> login;
    // The number of the latest-sent request the service answered.
    uint64_t newest_answered_request = 0;
    // A conversion could not ask about all its ids, and the service has not
    // answered since.
    bool unavailable = false;
  };

  // How a conversion that may not have asked about all its ids ends.
  enum class Ending { kNoRequestPossible, kRequestFailed };
  // Ends a conversion. Ids it could not ask about mark the service
  // unavailable, unless the login the conversion asked for is over (the end
  // of a login cuts conversions short, which says nothing of the service),
  // or its request failed after the service answered another sent later
  // (one that timed out, say, while later ones were answered).
  template <typename Parameter>
  void NoteUnasked(const Parameter& parameter, Ending ending);
  // The service answered the request in flight of |parameter|.
  template <typename Parameter>
  void OnServiceAnswered(const Parameter& parameter);
  // The service state of |login|, the login now current (not null); a login
  // other than the one the state was gathered for starts it afresh.
  ServiceState& StateOfLogin(const scoped_refptr<common::Ticket>& login);

  std::unique_ptr<IDStorage> storage_;
  // Requests sent since the process started; the last one's number.
  uint64_t requests_sent_ = 0;
  ServiceState service_;
  SEQUENCE_CHECKER(sequence_checker_);
};

}  // namespace im

#endif  // CORE_MODULE_IDCONVERTOR_ID_CONVERTOR_H_
